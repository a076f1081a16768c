"""Makes the benchmark images as binary PBM files (black objects on white).

Usage: make_images.py OUTDIR
  disks_2048.pbm, disks_4096.pbm, disks_8192.pbm: overlapping filled disks of
      random centre and radius (side/256 to side/64) covering about 36%;
  strokes_4096.pbm: thick random strokes and large letters.
Fixed seeds: the same files on every machine with the same numpy.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import pbm  # noqa: E402  (the project's PBM reader and writer)



def disks(side, seed):
    rng = np.random.default_rng(seed)
    image = np.zeros((side, side), bool)
    lo, hi = max(2, side // 256), max(4, side // 64)
    area = 0.0
    while area < 0.446 * side * side:
        cx, cy = rng.integers(0, side, 2)
        r = int(rng.integers(lo, hi + 1))
        area += np.pi * r * r
        y0, y1 = max(0, cy - r), min(side, cy + r + 1)
        x0, x1 = max(0, cx - r), min(side, cx + r + 1)
        yy, xx = np.ogrid[y0:y1, x0:x1]
        image[y0:y1, x0:x1] |= (yy - cy) ** 2 + (xx - cx) ** 2 <= r * r
    return image


def strokes(side, seed):
    from PIL import Image, ImageDraw, ImageFont

    rng = np.random.default_rng(seed)
    canvas = Image.new("1", (side, side), 0)
    draw = ImageDraw.Draw(canvas)
    for _ in range(60):
        # A short polyline wandering from a random start.
        point = rng.integers(0, side, 2)
        points = [tuple(int(v) for v in point)]
        for _ in range(int(rng.integers(1, 5))):
            point = np.clip(point + rng.integers(-side // 8, side // 8, 2), 0, side - 1)
            points.append(tuple(int(v) for v in point))
        draw.line(points, fill=1, width=int(rng.integers(8, 40)), joint="curve")
    font = None
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                 "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"):
        if os.path.exists(path):
            font = ImageFont.truetype(path, side // 12)
            break
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    for row in range(9):
        text = "".join(letters[int(i)] for i in rng.integers(0, len(letters), 10))
        if font is None:  # the built-in bitmap font, drawn small and scaled up
            small = Image.new("1", (side // 12, side // 110), 0)
            ImageDraw.Draw(small).text((0, 0), text, fill=1)
            canvas.paste(1, (0, row * side // 9 + side // 60), small.resize((side, side // 9)))
        else:
            draw.text((side // 40, row * side // 9 + side // 60), text, fill=1, font=font)
    return np.array(canvas, dtype=bool)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for side, seed in ((2048, 1), (4096, 2), (8192, 3)):
        path = os.path.join(out, "disks_%d.pbm" % side)
        if not os.path.exists(path):
            pbm.write(path, disks(side, seed))
    path = os.path.join(out, "strokes_4096.pbm")
    if not os.path.exists(path):
        pbm.write(path, strokes(4096, 4))


main()
