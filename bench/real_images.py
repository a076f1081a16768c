"""Thins real images from Debian's packages with both rules of the plug-in and
with scikit-image's skeletonize, and tells which keep the shapes and holes.

Usage: /usr/bin/python3 bench/real_images.py --thin THIN [--plugin LIB] [--work DIR]

The images are read where the packages put them (scikit-image's test data,
matplotlib's sample data, the Adwaita icon theme) or rendered from the
DejaVu fonts at 14, 72 and 160 pixels; each becomes black and white by Otsu's
threshold (or a fixed one for drawings), dark or light side as the object.
None of them is copied into the project; an image whose package is missing
is left out with a note.

For each image the table gives the 8-connected shapes and 4-connected holes
(outside the image counts as background) before and after, the skeleton's
pixels and its redundant pixels: those that could go without changing the
counts and are not line ends (one neighbour, or two that touch side by side:
a side neighbour and the corner beside it).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage
from skimage import filters, morphology

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
import pbm  # noqa: E402  (the project's PBM reader and writer)

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def grey(path):
    image = Image.open(path)
    if image.mode in ("RGBA", "LA", "P"):
        image = image.convert("RGBA")
        white = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(white, image)
    return np.asarray(image.convert("L"), dtype=np.uint8)


def otsu(values, dark):
    t = filters.threshold_otsu(values)
    return values < t if dark else values > t


def green_vessels(path):
    """Retina vessels: dark lines in the green channel, after evening out the light."""
    g = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)[:, :, 1]
    g = g[::2, ::2]
    background = ndimage.uniform_filter(g, 25)
    return (g < background - 6) & (g > 20)


def rendered_text(size, text, bold=False):
    font = ImageFont.truetype(FONT_BOLD if bold else FONT, size)
    left, top, right, bottom = font.getbbox(text)
    canvas = Image.new("L", (right + 2, bottom + 2), 255)
    ImageDraw.Draw(canvas).text((1 - left if left < 0 else 1, 1), text, font=font, fill=0)
    return np.asarray(canvas) < 128


def icon(name):
    for root in ("/usr/share/icons/Adwaita/256x256", "/usr/share/icons/Adwaita/512x512",
                 "/usr/share/icons/hicolor/256x256"):
        for dirpath, _, files in os.walk(root):
            if name in files:
                return os.path.join(dirpath, name)
    return None


def images():
    """(name, function giving the object mask) for every image that is installed."""
    sk = lambda f: os.path.join(SKIMAGE_DATA, f)
    candidates = [
        ("text (scan)", sk("text.png"), lambda p: otsu(grey(p), True)),
        ("page (scan)", sk("page.png"), lambda p: grey(p) < filters.threshold_local(grey(p), 35, offset=10)),
        ("bw_text", sk("bw_text.png"), lambda p: grey(p) < 128),
        ("horse", sk("horse.png"), lambda p: grey(p) < 128),
        ("coins", sk("coins.png"), lambda p: otsu(grey(p), False)),
        ("camera", sk("camera.png"), lambda p: otsu(grey(p), True)),
        ("moon", sk("moon.png"), lambda p: otsu(grey(p), False)),
        ("retina vessels", sk("retina.jpg"), green_vessels),
        ("cell", sk("cell.png"), lambda p: otsu(grey(p), False)),
        ("microaneurysms", sk("microaneurysms.png"), lambda p: otsu(grey(p), True)),
        ("logo", sk("logo.png"), lambda p: otsu(grey(p), True)),
        ("phantom", sk("phantom.png"), lambda p: otsu(grey(p), False)),
        ("clock", sk("clock_motion.png"), lambda p: otsu(grey(p), True)),
        ("coffee", sk("coffee.png"), lambda p: otsu(grey(p), True)),
        ("matplotlib logo", "/usr/share/matplotlib/mpl-data/sample_data/logo2.png",
         lambda p: otsu(grey(p), True)),
        ("icon: folder", icon("folder.png"), lambda p: otsu(grey(p), True)),
        ("icon: computer", icon("computer.png"), lambda p: otsu(grey(p), True)),
    ]
    found = []
    for name, path, make in candidates:
        if path and os.path.exists(path):
            found.append((name, lambda p=path, m=make: m(p)))
        else:
            print("left out: %s (%s not installed)" % (name, path), file=sys.stderr)
    if os.path.exists(FONT):
        pangram = "The quick brown fox jumps over the lazy dog: i j k 0 8 & %"
        found.append(("text 14 px", lambda: rendered_text(14, pangram)))
        found.append(("text 72 px", lambda: rendered_text(72, "Skeleton 08 ik")))
        found.append(("text 160 px bold", lambda: rendered_text(160, "B&g8", bold=True)))
    return found


# --- Counting, with outside the image as background ----------------------------

EIGHT = np.ones((3, 3), bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def topology(mask):
    framed = np.pad(mask, 1)
    shapes = ndimage.label(framed, EIGHT)[1]
    background = ndimage.label(~framed, FOUR)[1]
    return shapes, background - 1  # the frame's background is not a hole


def simple_codes():
    """Per neighbourhood code (bit k: neighbour k of OFFSETS), whether removing
    the centre keeps the counts: one object 8-component among the neighbours
    and one background 4-component touching the centre's sides."""
    table = np.zeros(256, bool)
    for code in range(256):
        grid = np.zeros((3, 3), bool)
        for k, (dy, dx) in enumerate(OFFSETS):
            grid[1 + dy, 1 + dx] = bool(code >> k & 1)
        objects = grid.copy()
        objects[1, 1] = False
        n_objects = ndimage.label(objects, EIGHT)[1]
        background = ~grid
        background[1, 1] = False
        labels, _ = ndimage.label(background, FOUR)
        sides = {labels[y, x] for y, x in ((0, 1), (1, 0), (1, 2), (2, 1)) if labels[y, x] != 0}
        table[code] = n_objects == 1 and len(sides) == 1
    return table


def line_end_codes():
    """Per neighbourhood code, whether the centre is a line end: one object
    neighbour, or two that are 4-adjacent to each other."""
    table = np.zeros(256, bool)
    for code in range(256):
        members = [OFFSETS[k] for k in range(8) if code >> k & 1]
        if len(members) == 1:
            table[code] = True
        elif len(members) == 2:
            (y0, x0), (y1, x1) = members
            table[code] = abs(y0 - y1) + abs(x0 - x1) == 1
    return table


OFFSETS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]
SIMPLE = simple_codes()
LINE_END = line_end_codes()


def redundant(mask):
    framed = np.pad(mask, 1)
    h, w = mask.shape
    code = np.zeros((h, w), np.int32)
    count = np.zeros((h, w), np.int32)
    for k, (dy, dx) in enumerate(OFFSETS):
        n = framed[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
        code |= n.astype(np.int32) << k
        count += n
    return int(np.count_nonzero(mask & (count >= 2) & ~LINE_END[code] & SIMPLE[code]))


# --- The contenders -------------------------------------------------------------

def thin(args, mask, work, extra):
    src, dst = os.path.join(work, "in.pbm"), os.path.join(work, "out.pbm")
    pbm.write(src, mask)
    command = [args.thin, "-q"] + (["--plugin", args.plugin] if args.plugin else []) + extra + [src, dst]
    subprocess.run(command, check=True)
    return pbm.read(dst)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--thin", required=True)
    parser.add_argument("--plugin")
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="real-images-")
    os.makedirs(work, exist_ok=True)

    print("| image | size | shapes, holes | preserve topology: after | pixels | redundant "
          "| own rule: after | skeletonize: after | pixels | redundant |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    kept_all = True
    for name, make in images():
        mask = make()
        before = topology(mask)
        ours = thin(args, mask, work, ["--preserve-topology"])
        own = thin(args, mask, work, [])
        sk = morphology.skeletonize(mask)
        after = topology(ours)
        kept_all &= after == before and not np.any(ours & ~mask)
        print("| %s | %d x %d | %d, %d | %d, %d | %d | %d | %d, %d | %d, %d | %d | %d |"
              % ((name, mask.shape[1], mask.shape[0]) + before + after + (int(ours.sum()), redundant(ours))
                 + topology(own) + topology(sk) + (int(sk.sum()), redundant(sk))), flush=True)
    print("\npreserve topology kept every image's shapes and holes: %s" % ("yes" if kept_all else "NO"))
    return 0 if kept_all else 1


if __name__ == "__main__":
    sys.exit(main())
