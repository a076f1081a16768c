#!/usr/bin/env python3
"""Draws the sample image for `make demo`: thick letters, thick strokes and
filled shapes, black on white, written as a raw PBM (P4).

    examples/make_sample.py [OUTPUT]      (default: examples/sample.pbm)

Every shape is a set of pixels defined by a distance or an inside test, so the
picture is exactly reproducible and needs nothing beyond Python itself.
"""
import math
import os
import sys

WIDTH, HEIGHT = 480, 280


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


class Stroke:
    """A polyline drawn with a round pen of the given radius."""

    def __init__(self, points, radius):
        self.segments = list(zip(points, points[1:])) or [(points[0], points[0])]
        self.radius = radius
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.box = (min(xs) - radius, min(ys) - radius, max(xs) + radius, max(ys) + radius)

    def contains(self, x, y):
        return any(segment_distance(x, y, a[0], a[1], b[0], b[1]) <= self.radius for a, b in self.segments)


class Disc:
    def __init__(self, cx, cy, r_outer, r_inner=0.0):
        self.cx, self.cy, self.r_outer, self.r_inner = cx, cy, r_outer, r_inner
        self.box = (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer)

    def contains(self, x, y):
        d = math.hypot(x - self.cx, y - self.cy)
        return self.r_inner <= d <= self.r_outer


class Polygon:
    """A filled convex polygon, corners in clockwise order on screen."""

    def __init__(self, corners):
        self.corners = corners
        xs = [p[0] for p in corners]
        ys = [p[1] for p in corners]
        self.box = (min(xs), min(ys), max(xs), max(ys))

    def contains(self, x, y):
        n = len(self.corners)
        for i in range(n):
            ax, ay = self.corners[i]
            bx, by = self.corners[(i + 1) % n]
            if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
                return False
        return True


def letters(left, top, size, radius):
    """The word THIN in a simple stroke font, `size` pixels high."""
    w = size * 0.6
    gap = size * 0.25
    strokes = []
    x = left
    # T
    strokes.append(Stroke([(x, top), (x + w, top)], radius))
    strokes.append(Stroke([(x + w / 2, top), (x + w / 2, top + size)], radius))
    x += w + gap
    # H
    strokes.append(Stroke([(x, top), (x, top + size)], radius))
    strokes.append(Stroke([(x + w, top), (x + w, top + size)], radius))
    strokes.append(Stroke([(x, top + size / 2), (x + w, top + size / 2)], radius))
    x += w + gap
    # I
    strokes.append(Stroke([(x, top), (x, top + size)], radius))
    x += gap
    # N
    strokes.append(Stroke([(x, top + size), (x, top), (x + w, top + size), (x + w, top)], radius))
    return strokes


def shapes():
    out = letters(left=30, top=30, size=90, radius=9)
    # A thick wave under the letters.
    wave = [(30 + i * 4, 180 + 22 * math.sin(i * 4 / 38.0)) for i in range(61)]
    out.append(Stroke(wave, 8))
    # A thick diagonal and a thick bent stroke.
    out.append(Stroke([(30, 260), (150, 225)], 6))
    out.append(Stroke([(300, 250), (350, 215), (420, 255)], 10))
    # Filled shapes: a rectangle, a disc, a ring and a triangle.
    out.append(Polygon([(300, 30), (380, 30), (380, 90), (300, 90)]))
    out.append(Disc(430, 70, 34))
    out.append(Disc(330, 155, 38, 20))
    out.append(Polygon([(400, 120), (460, 200), (380, 200)]))
    return out


def render(items):
    rows = []
    for y in range(HEIGHT):
        row = bytearray((WIDTH + 7) // 8)
        near = [s for s in items if s.box[1] - 1 <= y <= s.box[3] + 1]
        for x in range(WIDTH):
            if any(s.box[0] - 1 <= x <= s.box[2] + 1 and s.contains(x, y) for s in near):
                row[x // 8] |= 0x80 >> (x % 8)  # 1 is black in a PBM
        rows.append(bytes(row))
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.pbm")
    rows = render(shapes())
    with open(target, "wb") as f:
        f.write(b"P4\n# thick strokes, letters and filled shapes; made by examples/make_sample.py\n")
        f.write(b"%d %d\n" % (WIDTH, HEIGHT))
        for row in rows:
            f.write(row)
    print("wrote", target)


if __name__ == "__main__":
    main()
