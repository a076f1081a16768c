"""Raw PBM (P4) files as NumPy bool arrays: True is a black pixel, the shape.

The one PBM reader and writer of the Python tests, the benchmarks and the
example scripts. It needs NumPy only (not the package thinning), so a script
anywhere in the tree imports it by putting this folder on its path:

    sys.path.insert(0, str(REPO / "python" / "tests"))
    import pbm
"""

import numpy as np


def write(path, image, comment=None):
    """Writes `image` (2-D, anything nonzero is black) as a raw PBM file, with
    `comment` as a comment line after the magic number when given."""
    image = np.asarray(image, bool)
    height, width = image.shape
    with open(path, "wb") as f:
        f.write(b"P4\n")
        if comment is not None:
            f.write(b"# %s\n" % comment.encode())
        f.write(b"%d %d\n" % (width, height))
        f.write(np.packbits(image, axis=1).tobytes())


def read(path):
    """A raw PBM file (comment lines allowed in the header) as a bool array."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3 and pos < len(data):
        if data[pos : pos + 1].isspace():
            pos += 1
        elif data[pos : pos + 1] == b"#":
            pos = data.find(b"\n", pos)
            pos = len(data) if pos < 0 else pos
        else:
            start = pos
            while pos < len(data) and not data[pos : pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
    if len(fields) < 3 or fields[0] != b"P4":
        raise ValueError(f"{path}: not a binary PBM file")
    width, height = int(fields[1]), int(fields[2])
    stride = (width + 7) // 8
    rows = np.frombuffer(data, np.uint8, stride * height, pos + 1).reshape(height, stride)
    return np.unpackbits(rows, axis=1, count=width).astype(bool)
