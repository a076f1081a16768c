#!/usr/bin/python3
"""Draws the README's picture of the two rules: small text and shapes that
touch the image's edge, thinned by the filter's own rule (left) and with
--preserve-topology (right); the input in light grey, the skeleton in red,
every pixel drawn as a 3 x 3 square.

    examples/make_topology_picture.py [--thin THIN] [OUTPUT]
        (defaults: build/release/host/thin, examples/topology.png)

Needs Pillow (python3-pil) and the DejaVu fonts (fonts-dejavu-core).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
import pbm  # noqa: E402  (the project's PBM reader and writer)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WIDTH, HEIGHT, SCALE = 180, 46, 3
GREY, RED, WHITE = (205, 205, 205), (220, 30, 30), (255, 255, 255)


def sample():
    """Text at 12 and 16 px, and shapes on the left, bottom and right edges."""
    canvas = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(canvas)
    draw.text((14, 2), "thin ik 8 & e", font=ImageFont.truetype(FONT, 16), fill=0)
    draw.text((14, 22), "dots: i j ; !", font=ImageFont.truetype(FONT, 12), fill=0)
    draw.rectangle((0, 10, 5, 19), fill=0)            # a blob against the left edge
    draw.rectangle((100, 36, 113, 45), fill=0)         # a ring whose floor is the bottom row
    draw.rectangle((104, 36, 109, 41), fill=255)
    draw.line((118, 45, 140, 45), fill=0)              # a line along the bottom row
    draw.rectangle((176, 20, 179, 33), fill=0)         # a bar against the right edge
    draw.rectangle((150, 30, 151, 31), fill=0)         # a 2 x 2 block
    for i in range(16):                                # a diagonal two pixels thick
        draw.point([(144 + i, 4 + i), (145 + i, 4 + i)], fill=0)
    return np.asarray(canvas) < 128


def thinned(thin, mask, extra):
    with tempfile.TemporaryDirectory() as work:
        src, dst = os.path.join(work, "in.pbm"), os.path.join(work, "out.pbm")
        pbm.write(src, mask)
        subprocess.run([thin, "-q"] + extra + [src, dst], check=True)
        return pbm.read(dst)


def panel(mask, skeleton, title):
    rgb = np.empty(mask.shape + (3,), np.uint8)
    rgb[:] = WHITE
    rgb[mask] = GREY
    rgb[skeleton] = RED
    image = Image.fromarray(rgb).resize((WIDTH * SCALE, HEIGHT * SCALE), Image.NEAREST)
    framed = Image.new("RGB", (image.width + 2, image.height + 24), WHITE)
    framed.paste(image, (1, 23))
    draw = ImageDraw.Draw(framed)
    draw.rectangle((0, 22, image.width + 1, image.height + 23), outline=(120, 120, 120))
    draw.text((2, 2), title, font=ImageFont.truetype(FONT, 15), fill=(0, 0, 0))
    return framed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--thin", default=os.path.join(ROOT, "build", "release", "host", "thin"))
    parser.add_argument("output", nargs="?", default=os.path.join(HERE, "topology.png"))
    args = parser.parse_args()
    mask = sample()
    left = panel(mask, thinned(args.thin, mask, []), "the filter's own rule")
    right = panel(mask, thinned(args.thin, mask, ["--preserve-topology"]), "--preserve-topology")
    picture = Image.new("RGB", (left.width + right.width + 12, left.height), WHITE)
    picture.paste(left, (0, 0))
    picture.paste(right, (left.width + 12, 0))
    picture.save(args.output, optimize=True)
    print("wrote " + args.output)


main()
