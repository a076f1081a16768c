"""A host of the plug-in in plain Python: ctypes calls of its C entry points
and a marshaller of its own for the settings tree. The tests hold the
extension module against it, and the overhead benchmark times it: it runs the
filter on an image already packed one bit per pixel."""

import ctypes
import struct

import numpy as np


class Node:
    def __init__(self, name="", value="", children=None):
        self.name, self.value, self.children = name, value, list(children or [])

    def find(self, name):
        return next((c for c in self.children if c.name.lower() == name.lower()), None)

    def set(self, name, value):
        child = self.find(name)
        if child is None:
            self.children.append(Node(name, str(value)))
        else:
            child.value = str(value)


def _text(s):
    data = s.encode("utf-16-le")
    return struct.pack("<i", len(data) // 2) + data


def _node_bytes(node):
    out = _text(node.name) + _text("") + _text(node.value) + struct.pack("<i", len(node.children))
    return out + b"".join(_node_bytes(c) for c in node.children)


def marshal(root):
    payload = _node_bytes(root)
    return struct.pack("<i", len(payload)) + payload


def demarshal(data):
    pos = 4

    def take_text():
        nonlocal pos
        (n,) = struct.unpack_from("<i", data, pos)
        text = data[pos + 4 : pos + 4 + 2 * n].decode("utf-16-le")
        pos += 4 + 2 * n
        return text

    def take_node():
        nonlocal pos
        name, _, value = take_text(), take_text(), take_text()
        (count,) = struct.unpack_from("<i", data, pos)
        pos += 4
        return Node(name, value, [take_node() for _ in range(count)])

    return take_node()


def bit_pin(width, height, stride, address):
    return Node("InputImage0", "", [
        Node("PinName", "Input"), Node("Width", str(width)), Node("Height", str(height)),
        Node("Stride", str(stride)), Node("Packed", "1"), Node("Interleaved", "1"),
        Node("ChannelCount", "1"), Node("PixelSize", "1"), Node("Data", str(address)),
        Node("ChannelsBitAllocation", "", [Node("Channel0", "1")]),
    ])


def pack(image):
    """The plug-in's one-bit image: non-zero is an object pixel, bit 0."""
    return np.packbits(np.asarray(image) == 0, axis=1)


def unpack(bits, width):
    return np.unpackbits(bits, axis=1, count=width) == 0


class Plugin:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.ImageFilter_CreateFilterSettings.restype = ctypes.c_void_p
        lib.ImageFilter_CreateFilterSettings.argtypes = [ctypes.c_char_p, ctypes.c_bool]
        lib.ImageFilter_ExecuteFilter.restype = ctypes.c_bool
        lib.ImageFilter_ExecuteFilter.argtypes = [ctypes.c_char_p]
        lib.ImageFilter_ReleaseBlock.argtypes = [ctypes.c_void_p]
        lib.ImageFilter_LastError.restype = ctypes.c_char_p
        lib.ImageFilter_GetRules.restype = ctypes.c_void_p
        self.lib = lib

    def rules(self):
        """The block ImageFilter_GetRules returns, as a tree."""
        block = self.lib.ImageFilter_GetRules()
        if not block:
            raise RuntimeError(self.lib.ImageFilter_LastError().decode())
        (size,) = struct.unpack("<i", ctypes.string_at(block, 4))
        tree = demarshal(ctypes.string_at(block, size + 4))
        self.lib.ImageFilter_ReleaseBlock(block)
        return tree

    def prepare(self, bits, width, limit=0, multi_core=True, preserve_topology=False, rule=None):
        """Settings for one run on `bits` (a C-ordered uint8 array of packed
        rows): a Run whose execute() makes the passes."""
        height, stride = bits.shape
        root = Node("", "", [bit_pin(width, height, stride, bits.ctypes.data)])
        root.set("FilteringIterationsLimit", limit)
        block = self.lib.ImageFilter_CreateFilterSettings(marshal(root), True)
        if not block:
            raise RuntimeError(self.lib.ImageFilter_LastError().decode())
        (size,) = struct.unpack("<i", ctypes.string_at(block, 4))
        tree = demarshal(ctypes.string_at(block, size + 4))
        self.lib.ImageFilter_ReleaseBlock(block)
        if preserve_topology:
            tree.set("Thinning!PreserveTopology", 1)
        if rule is not None:
            tree.set("Thinning!Rule", rule)
        return Run(self, tree, bits, height, stride, multi_core)

    def thin(self, image, limit=0, multi_core=True, preserve_topology=False, rule=None):
        """The skeleton of a 2-D array (non-zero is shape) as bools."""
        image = np.asarray(image)
        run = self.prepare(pack(image), image.shape[1], limit, multi_core, preserve_topology, rule)
        try:
            run.execute()
            return unpack(run.output(), image.shape[1])
        finally:
            run.release()


class Run:
    def __init__(self, plugin, tree, source, height, stride, multi_core):
        self.plugin, self.source = plugin, source
        self.output_address = int(tree.find("OutputImage0").find("Data").value)
        self.hooks = np.zeros(3, np.int32)  # total, processed, stop flag
        for i, key in enumerate(["Processing_Size", "Processing_Ptr", "nCore!KillSignal"]):
            tree.set(key, self.hooks.ctypes.data + 4 * i)
        tree.set("nCore!Enabled", 1 if multi_core else 0)
        self.block = marshal(tree)
        self.height, self.stride = height, stride

    def execute(self):
        if not self.plugin.lib.ImageFilter_ExecuteFilter(self.block):
            raise RuntimeError(self.plugin.lib.ImageFilter_LastError().decode())

    def output(self):
        data = ctypes.string_at(self.output_address, self.height * self.stride)
        return np.frombuffer(data, np.uint8).reshape(self.height, self.stride)

    def release(self):
        self.plugin.lib.ImageFilter_ReleaseBlock(self.output_address)
