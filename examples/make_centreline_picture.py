#!/usr/bin/python3
"""Draws the README's picture of the centrelines: the bundled sample drawing
(examples/sample.pbm) in light grey; over it, in translucent blue, the lines
of `thin --prune 10 --svg --svg-widths`, each stroked with the shape's mean
width along it (isolated pixels as dots of their width); on top the same
centrelines one pixel wide in red and the junctions of `thin --graph` as
dark dots, all at twice the image's size.

    examples/make_centreline_picture.py [--thin THIN] [OUTPUT]
        (defaults: build/release/host/thin, examples/centrelines.png)

Needs Pillow (python3-pil) and rsvg-convert (librsvg2-bin).
"""
import argparse
import base64
import io
import json
import os
import re
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLE = os.path.join(HERE, "sample.pbm")
SCALE = 2
GREY, RED, DARK, BLUE = "#cdcdcd", "#dc1e1e", "#202020", "#2f6fd0"


def drawing_as_png(path):
    """The drawing as a PNG data URL: shapes light grey on white."""
    grey = Image.open(path).convert("L").point(lambda v: 205 if v < 128 else 255)
    buffer = io.BytesIO()
    grey.save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--thin", default=os.path.join(ROOT, "build", "release", "host", "thin"))
    parser.add_argument("output", nargs="?", default=os.path.join(HERE, "centrelines.png"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        svg_path, graph_path = os.path.join(work, "lines.svg"), os.path.join(work, "graph.json")
        subprocess.run([args.thin, "-q", "--prune", "10", "--svg", svg_path, "--svg-widths", "--graph", graph_path,
                        SAMPLE, os.path.join(work, "skeleton.png")], check=True)
        lines = open(svg_path).read()
        graph = json.load(open(graph_path))
        width, height = graph["width"], graph["height"]
        # The groups of polylines and dots: once as they are, with their
        # widths, in translucent blue; once one pixel wide in red on top.
        drawn = "".join(re.findall(r"<g .*?</g>", lines, re.S))
        widths = '<g opacity="0.45">%s</g>' % drawn.replace('"black"', '"%s"' % BLUE)
        centrelines = re.sub(r'stroke-width="[^"]*" ', "", drawn)
        centrelines = re.sub(r' r="[^"]*"', ' r="0.5"', centrelines).replace('"black"', '"%s"' % RED)
        groups = widths + centrelines
        junctions = "".join('<circle cx="%g" cy="%g" r="1.6" fill="%s"/>' % (n["x"] + 0.5, n["y"] + 0.5, DARK)
                            for n in graph["nodes"] if n["kind"] == "junction")
        picture = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
                   '<rect width="100%%" height="100%%" fill="white"/>'
                   '<image href="%s" width="%d" height="%d" style="image-rendering:pixelated"/>%s%s</svg>'
                   % (width * SCALE, height * SCALE, width, height, drawing_as_png(SAMPLE), width, height,
                      groups, junctions))
        picture_path = os.path.join(work, "picture.svg")
        open(picture_path, "w").write(picture)
        subprocess.run(["rsvg-convert", "-w", str(width * SCALE), "-h", str(height * SCALE), "-o", args.output,
                        picture_path], check=True)
    Image.open(args.output).convert("P", palette=Image.ADAPTIVE, colors=64).save(args.output, optimize=True)
    print("wrote " + args.output)


main()
