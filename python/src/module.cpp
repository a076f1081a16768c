// thinning._thinning: the Python bindings. NumPy arrays are packed to the
// plug-in's one-bit image here, in C++, run through the host library's run
// (the one thin uses), and unpacked into a new bool array. Files for the
// batch go through thin's own reader, run and writer.

#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "analysis/branch_table.h"
#include "analysis/distance.h"
#include "analysis/graph_fields.h"
#include "analysis/prune.h"
#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"
#include "batch_files.h"
#include "bit_image.h"
#include "cpu/cpu_limits.h"
#include "image_io.h"
#include "parallel/row_bands.h"
#include "pixel_packing.h"
#include "plugin.h"
#include "thinning_run.h"
#include "thinning_version.h"

namespace py = pybind11;

namespace FilterSpace::Python {
namespace {

// How often a waiting call looks for Ctrl-C and lets other Python threads run.
constexpr auto kSignalSlice = std::chrono::milliseconds(20);

// The plug-in beside this extension module, loaded on first use and kept
// for the life of the process.
const thin::Plugin& LoadedPlugin() {
    static std::mutex mutex;
    static std::unique_ptr<thin::Plugin> plugin;
    const std::lock_guard lock(mutex);
    if (!plugin) {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<const void*>(&LoadedPlugin), &self) == 0 ||
            self.dli_fname == nullptr)
            throw thin::PluginError("cannot tell where the thinning extension module lives");
        plugin = thin::Plugin::Load(std::filesystem::path(self.dli_fname).parent_path() /
                                    thin::kPluginFileName);
    }
    return *plugin;
}

std::string Text(py::handle object) {
    return py::str(object).cast<std::string>();
}
std::string DtypeName(const py::dtype& dtype) {
    return Text(dtype);
}

// The array-like as a NumPy array whose elements PackObjects can read.
py::array AsReadableArray(const py::object& image) {
    py::array array;
    try {
        array = py::module_::import("numpy").attr("asarray")(image);
    } catch (py::error_already_set& e) {
        throw py::type_error("image cannot be read as an array: " + std::string(e.what()));
    }
    const py::dtype dtype = array.dtype();
    const char kind = dtype.kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error("image has dtype " + DtypeName(dtype) +
                             "; thin takes bool, integer or floating-point images");
    if (array.ndim() != 2)
        throw py::value_error("image must have 2 dimensions, not " + std::to_string(array.ndim()));
    // Zero and non-zero integers look the same in either byte order; a float's
    // sign bit does not sit in the same place.
    if (kind == 'f' && dtype.byteorder() == '>')
        array = array.attr("astype")(dtype.attr("newbyteorder")("="));
    return array;
}

StridedArray Elements(const py::array& array) {
    const char kind = array.dtype().kind();
    ElementLayout layout;
    layout.size = static_cast<std::size_t>(array.itemsize());
    if (kind == 'f')
        layout.kind =
            layout.size == sizeof(long double) ? ElementKind::LongDouble : ElementKind::Float;
    if (!Supported(layout))
        throw py::type_error("image has dtype " + DtypeName(array.dtype()) +
                             ", which thin cannot read");
    StridedArray a;
    a.base = static_cast<const std::byte*>(array.data());
    a.height = array.shape(0);
    a.width = array.shape(1);
    a.row_step = array.strides(0);
    a.column_step = array.strides(1);
    a.layout = layout;
    return a;
}

// The plug-in's limits, in 64 bits: each side a signed 32-bit count and the
// pixels no more than it counts. Zero-stride views make any shape cheap to
// pass in, so this comes before anything is allocated for the image.
void CheckSize(const StridedArray& a) {
    constexpr std::int64_t kLargestSide = std::numeric_limits<std::int32_t>::max();
    const bool fits = a.width <= kLargestSide && a.height <= kLargestSide &&
                      (a.width == 0 || a.height <= thin::kMaxPixels / a.width);
    if (!fits)
        throw py::value_error("image has " + std::to_string(a.height) + " x " +
                              std::to_string(a.width) + " pixels; thin takes at most " +
                              std::to_string(thin::kMaxPixels) + " pixels, " +
                              std::to_string(kLargestSide) + " on a side");
}

// An image argument read for the whole call: the array that NumPy made of it
// (which may be a temporary: a copy of a list, a PIL image, a byte-swapped
// float array) stays alive as long as the elements are read through `elements`,
// and its size has been checked against the plug-in's limits.
struct ImageArgument {
    py::array array;
    StridedArray elements;

    std::int32_t Width() const { return static_cast<std::int32_t>(elements.width); }
    std::int32_t Height() const { return static_cast<std::int32_t>(elements.height); }
    bool Empty() const { return elements.width == 0 || elements.height == 0; }
};

ImageArgument ReadImageArgument(const py::object& image) {
    ImageArgument argument;
    argument.array = AsReadableArray(image);
    argument.elements = Elements(argument.array);
    CheckSize(argument.elements);
    return argument;
}

using FilterSpace::kPixelsPerPackingThread;

// The threads to pack an image of `pixels` on: those asked for, or, for 0,
// the processors this process may use. Only images worth several threads
// read that count: it costs a few system calls.
std::int32_t PackingThreads(std::int64_t pixels, std::int32_t asked) {
    if (asked != 0) return asked;
    return pixels >= 2 * kPixelsPerPackingThread ? UsableProcessorCount() : 1;
}

// Only a checked image argument is packed: its sides fit the 32-bit fields.
thin::BitImage Pack(const ImageArgument& argument, std::int32_t threads) {
    const StridedArray& a = argument.elements;
    thin::BitImage packed;
    packed.width = argument.Width();
    packed.height = argument.Height();
    packed.stride = static_cast<std::int32_t>(thin::RowBytes(packed.width));
    packed.bits.resize(static_cast<std::size_t>(packed.stride) *
                       static_cast<std::size_t>(packed.height));
    FilterSpace::ForRowBands(a.height, a.width, threads, kPixelsPerPackingThread,
                             [&a, &packed](std::int64_t first, std::int64_t end) {
                                 StridedArray band = a;
                                 band.base = a.base + first * a.row_step;
                                 band.height = end - first;
                                 PackObjects(band, packed.bits.data() + first * packed.stride,
                                             packed.stride);
                             });
    return packed;
}

void Unpack(const std::uint8_t* bits, const thin::BitImage& packed, bool* out,
            std::int32_t threads) {
    FilterSpace::ForRowBands(packed.height, packed.width, threads, kPixelsPerPackingThread,
                             [bits, &packed, out](std::int64_t first, std::int64_t end) {
                                 UnpackObjects(bits + first * packed.stride, packed.stride,
                                               end - first, packed.width,
                                               out + first * packed.width);
                             });
}

// An optional non-negative integer argument: None gives `absent`; values
// above the int32 range are clamped to it.
std::int32_t CountArgument(const py::object& value, const char* name, std::int32_t absent,
                           std::int64_t least) {
    if (value.is_none()) return absent;
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer or None, not " +
                             Text(py::type::of(value).attr("__name__")));
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && v < least))
        throw py::value_error(std::string(name) + " must be at least " + std::to_string(least) +
                              ", not " + Text(number));
    if (overflow > 0 || v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// The calling thread's part while a run or an analysis goes on without
// the GIL: every slice it takes the GIL to let Python handle signals. A
// handler that raises (Ctrl-C) stops the work at its next check, and the
// exception propagates once the work has ended.
class SignalWatch : public thin::RunObserver {
  public:
    std::chrono::milliseconds Tick() const override { return kSignalSlice; }
    void Look(const thin::RunProgress&) override { CheckSignals(); }
    static void CheckSignals() {
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
};

std::string Repr(py::handle object) {
    return py::repr(object).cast<std::string>();
}

// The plug-in's name of the rule that `rule` and `preserve_topology` ask
// for. preserve_topology=True is rule="topology", so it goes with the
// default rule (which it replaces) or with "topology" only.
std::string ChosenRule(const thin::Plugin& plugin, const py::object& rule,
                       const py::object& preserve_topology) {
    // A real bool: a string such as "no" would otherwise count as true.
    if (!PyBool_Check(preserve_topology.ptr()) &&
        !py::isinstance(preserve_topology, py::module_::import("numpy").attr("bool_")))
        throw py::type_error("preserve_topology must be True or False, not " +
                             Text(py::type::of(preserve_topology).attr("__name__")));
    if (!py::isinstance<py::str>(rule))
        throw py::type_error("rule must be the name of a rule (a str), not " +
                             Text(py::type::of(rule).attr("__name__")));
    const std::vector<thin::RuleFacts>& rules = plugin.Rules();
    const thin::RuleFacts* chosen = thin::FindRule(rules, rule.cast<std::string>());
    if (chosen == nullptr)
        throw py::value_error("rule " + Repr(rule) + " is not a rule of the plug-in; its rules: " +
                              thin::RuleNames(rules));
    if (!preserve_topology.cast<bool>()) return chosen->name;
    if (chosen->name != thin::kDefaultRule && chosen->name != "topology")
        throw py::value_error("preserve_topology=True is rule='topology'; it cannot go with rule=" +
                              Repr(rule));
    return "topology";
}

py::array_t<bool> Thin(const py::object& image, const py::object& max_num_iter,
                       const py::object& rule, const py::object& preserve_topology,
                       const py::object& threads) {
    const ImageArgument argument = ReadImageArgument(image);
    thin::RunOptions options;
    const std::int32_t limit = CountArgument(max_num_iter, "max_num_iter", 0, 0);
    const bool skeleton = max_num_iter.is_none();
    options.iterations = skeleton ? 0 : limit;
    // None (0): the plug-in's own count, the processors this process may use.
    options.threads = CountArgument(threads, "threads", 0, 1);
    options.multi_core = options.threads != 1;
    const thin::Plugin& plugin = LoadedPlugin();
    options.rule = ChosenRule(plugin, rule, preserve_topology);

    py::array_t<bool> result({argument.elements.height, argument.elements.width});
    if (argument.Empty()) return result;

    const std::int32_t packing_threads =
        PackingThreads(argument.elements.height * argument.elements.width, options.threads);
    thin::BitImage packed;
    {
        const py::gil_scoped_release nogil;
        packed = Pack(argument, packing_threads);
    }
    // Zero passes: the image as bools, as scikit-image gives it.
    thin::Plugin::OwnedBlock thinned;
    bool* out = result.mutable_data();
    const py::gil_scoped_release nogil;
    if (skeleton || limit > 0) {
        thin::RunStop stop;
        SignalWatch watch;
        thinned = thin::RunPlugin(plugin, packed, options, stop, &watch).pixels;
    }
    Unpack(thinned ? thinned.get() : packed.bits.data(), packed, out, packing_threads);
    return result;
}

constexpr const char* kThinDoc =
    R"(thin(image, max_num_iter=None, *, rule='filter', preserve_topology=False, threads=None)
--

Thin the shapes of a binary image down to their skeletons.

Parameters
----------
image : array-like, 2-D
    Non-zero elements are the shapes, zero is background. bool and every
    integer and floating-point dtype, in any memory order or view.
max_num_iter : int or None
    None thins until a pass removes nothing (the skeleton); n >= 0 makes at
    most n passes (0 returns the image as bools).
rule : str
    The thinning rule, by its name in ``thinning.rules()`` (letter case does
    not matter): "filter", the filter's own rule, "topology", which keeps
    every shape and hole, or a rule that gives another tool's output bit for
    bit, such as "skimage-thin".
preserve_topology : bool
    True is rule="topology" (then rule must be "filter" or "topology").
threads : int or None
    Most threads the run may use: None uses every processor this process
    may use (its CPU affinity and cgroup CPU quota), 1 one thread.
    The result is the same for every count.

Returns
-------
numpy.ndarray of bool, the image's shape, True where the skeleton is.

Raises TypeError for a rule that is not a str or a preserve_topology that
is not a bool, ValueError for a rule the plug-in does not have or one that
contradicts preserve_topology=True.

The GIL is released while the filter runs; Ctrl-C stops the run and raises
KeyboardInterrupt.)";

// The plug-in's rules, one dict each, in its order (the default first).
py::list Rules() {
    py::list list;
    for (const thin::RuleFacts& facts : LoadedPlugin().Rules()) {
        py::dict rule;
        rule["name"] = facts.name;
        rule["steps"] = facts.steps;
        rule["border"] = facts.border;
        rule["keeps_topology"] = facts.keeps_topology;
        rule["reproduces"] = facts.reproduces;
        rule["description"] = facts.description;
        list.append(rule);
    }
    return list;
}

// The array-like's nonzero elements as a skeleton for the analysis.
FilterSpace::Analysis::Skeleton SkeletonOf(const py::object& image) {
    const ImageArgument argument = ReadImageArgument(image);
    if (argument.Empty())
        return FilterSpace::Analysis::Skeleton(argument.Width(), argument.Height());
    const py::gil_scoped_release nogil;
    const thin::BitImage packed =
        Pack(argument, PackingThreads(argument.elements.height * argument.elements.width, 0));
    return FilterSpace::Analysis::Skeleton::FromPackedBits(packed.bits, packed.width, packed.height,
                                                           packed.stride);
}

// Runs `work` (an analysis that ticks the StopPoll it is given) as the
// plug-in's runs go: on a thread of its own, while the calling thread,
// without the GIL, lets Python handle signals every slice (SignalWatch).
template <typename Work>
void AnalyseInterruptibly(Work&& work) {
    thin::RunStop stop;
    FilterSpace::Analysis::StopPoll poll([&stop] { return stop.Raised(); });
    const py::gil_scoped_release nogil;
    thin::RunWatched([&] { work(poll); }, stop, kSignalSlice, &SignalWatch::CheckSignals);
}

py::array_t<bool> Prune(const py::object& skeleton, const py::object& min_branch_length) {
    // Required: None is refused with the same words as any other non-integer.
    if (min_branch_length.is_none() || !PyIndex_Check(min_branch_length.ptr()))
        throw py::type_error("min_branch_length must be an integer, not " +
                             Text(py::type::of(min_branch_length).attr("__name__")));
    const std::int32_t limit = CountArgument(min_branch_length, "min_branch_length", 0, 0);
    FilterSpace::Analysis::Skeleton pixels = SkeletonOf(skeleton);
    py::array_t<bool> result(
        {static_cast<py::ssize_t>(pixels.Height()), static_cast<py::ssize_t>(pixels.Width())});
    bool* out = result.mutable_data();
    AnalyseInterruptibly([&](FilterSpace::Analysis::StopPoll& stop) {
        FilterSpace::Analysis::Prune(pixels, limit, stop);
    });
    const py::gil_scoped_release nogil;
    for (std::int32_t y = 0; y < pixels.Height(); ++y)
        for (std::int32_t x = 0; x < pixels.Width(); ++x)
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.Width()) + x] =
                pixels.Get(x, y);
    return result;
}

// The shape a skeleton was thinned from, for the widths: None, or an image
// of the skeleton's size.
std::optional<FilterSpace::Analysis::Skeleton> ShapeOf(
    const py::object& image, const FilterSpace::Analysis::Skeleton& pixels) {
    if (image.is_none()) return std::nullopt;
    FilterSpace::Analysis::Skeleton shape = SkeletonOf(image);
    if (shape.Width() != pixels.Width() || shape.Height() != pixels.Height())
        throw py::value_error("image is " + std::to_string(shape.Height()) + " x " +
                              std::to_string(shape.Width()) + " but the skeleton is " +
                              std::to_string(pixels.Height()) + " x " +
                              std::to_string(pixels.Width()) + " (rows x columns)");
    return shape;
}

// The skeleton's graph and, with the shape, the widths along it.
struct MeasuredGraph {
    FilterSpace::Analysis::SkeletonGraph graph;
    std::optional<FilterSpace::Analysis::GraphWidths> widths;
};

MeasuredGraph MeasureGraph(const py::object& skeleton, const py::object& image) {
    const FilterSpace::Analysis::Skeleton pixels = SkeletonOf(skeleton);
    const std::optional<FilterSpace::Analysis::Skeleton> shape = ShapeOf(image, pixels);
    MeasuredGraph measured;
    AnalyseInterruptibly([&](FilterSpace::Analysis::StopPoll& stop) {
        measured.graph = FilterSpace::Analysis::BuildSkeletonGraph(pixels, stop);
        stop.Check();
        if (shape)
            measured.widths = FilterSpace::Analysis::MeasureWidths(measured.graph, pixels, *shape);
    });
    return measured;
}

// A field's value as Python has it from json.load of thin's files: an int,
// a float, a str, or a path as a list of [x, y] lists.
py::object PythonValue(const FilterSpace::Analysis::FieldValue& value) {
    struct Convert {
        py::object operator()(std::int64_t v) const { return py::int_(v); }
        py::object operator()(double v) const { return py::float_(v); }
        py::object operator()(std::string_view name) const { return py::str(name); }
        py::object operator()(std::span<const FilterSpace::Analysis::Pixel> path) const {
            py::list pixels;
            for (const FilterSpace::Analysis::Pixel p : path) {
                py::list xy;
                xy.append(p.x);
                xy.append(p.y);
                pixels.append(xy);
            }
            return pixels;
        }
    };
    return std::visit(Convert{}, value);
}

// The keys of the dicts of one call, one str per field shared by every node,
// edge or row (as json.load shares them) instead of one str per dict.
class FieldKeys {
  public:
    // The key of the k-th field handed over, `name`.
    py::handle Key(std::size_t k, std::string_view name) {
        if (k == names_.size()) {
            names_.push_back(name);
            keys_.emplace_back(name);
        } else if (names_[k] != name) {
            names_[k] = name;
            keys_[k] = py::str(name);
        }
        return keys_[k];
    }

  private:
    std::vector<std::string_view> names_;
    std::vector<py::str> keys_;
};

// Fills a dict with the fields that `for_each` (a ForEachField) hands over.
template <class ForEach>
py::dict FieldDict(FieldKeys& keys, ForEach&& for_each) {
    py::dict dict;
    std::size_t k = 0;
    for_each([&](std::string_view name, const FilterSpace::Analysis::FieldValue& value) {
        dict[keys.Key(k++, name)] = PythonValue(value);
    });
    return dict;
}

// The graph as the dict that json.load gives for thin --graph's file: the
// same fields in the same order as the JSON writer, from the same list.
class DictSink : public FilterSpace::Analysis::GraphSink {
  public:
    void Begin(std::int32_t width, std::int32_t height) override {
        graph_["width"] = width;
        graph_["height"] = height;
    }
    void AddNode(const FilterSpace::Analysis::NodeView& node) override {
        nodes_.append(FieldDict(node_keys_, [&node](auto&& visit) {
            FilterSpace::Analysis::ForEachField(node, visit);
        }));
    }
    void AddEdge(const FilterSpace::Analysis::EdgeView& edge) override {
        edges_.append(FieldDict(edge_keys_, [&edge](auto&& visit) {
            FilterSpace::Analysis::ForEachField(edge, visit);
        }));
    }
    void End() override {
        graph_["nodes"] = nodes_;
        graph_["edges"] = edges_;
    }
    py::dict Graph() const { return graph_; }

  private:
    py::dict graph_;
    py::list nodes_, edges_;
    FieldKeys node_keys_, edge_keys_;
};

py::dict SkeletonGraph(const py::object& skeleton, const py::object& image) {
    const MeasuredGraph measured = MeasureGraph(skeleton, image);
    DictSink sink;
    FilterSpace::Analysis::ReplayGraph(measured.graph, sink,
                                       measured.widths ? &*measured.widths : nullptr);
    return sink.Graph();
}

// One dict per branch, its keys the columns of thin --branches in order.
py::list Branches(const py::object& skeleton, const py::object& image) {
    const MeasuredGraph measured = MeasureGraph(skeleton, image);
    const bool with_widths = measured.widths.has_value();
    const std::vector<FilterSpace::Analysis::Branch> table = FilterSpace::Analysis::BranchTable(
        measured.graph, with_widths ? &*measured.widths : nullptr);
    py::list rows;
    FieldKeys keys;
    for (const FilterSpace::Analysis::Branch& b : table)
        rows.append(FieldDict(keys, [&b, with_widths](auto&& visit) {
            FilterSpace::Analysis::ForEachField(FilterSpace::Analysis::BranchFields(), b,
                                                with_widths, visit);
        }));
    return rows;
}

// The names of the fields that the networkx view carries as attributes.
template <class Item>
py::list NetworkxNames(std::span<const FilterSpace::Analysis::Field<Item>> fields) {
    py::list names;
    for (const FilterSpace::Analysis::Field<Item>& field : fields)
        if (field.networkx) names.append(std::string(field.name));
    return names;
}

py::tuple NetworkxFields() {
    return py::make_tuple(NetworkxNames(FilterSpace::Analysis::NodeFields()),
                          NetworkxNames(FilterSpace::Analysis::EdgeFields()));
}

py::list BranchColumns(bool with_widths) {
    py::list names;
    for (const std::string_view name : FilterSpace::Analysis::BranchColumns(with_widths))
        names.append(std::string(name));
    return names;
}

// Every pixel's distance to the background, 0 on the background.
py::array_t<double> DistanceTransform(const py::object& image) {
    const FilterSpace::Analysis::Skeleton shape = SkeletonOf(image);
    py::array_t<double> result(
        {static_cast<py::ssize_t>(shape.Height()), static_cast<py::ssize_t>(shape.Width())});
    double* out = result.mutable_data();
    const py::gil_scoped_release nogil;
    const std::vector<std::uint32_t> squares =
        FilterSpace::Analysis::SquaredDistancesAt(shape, shape);
    std::size_t next = 0;
    for (std::int32_t y = 0; y < shape.Height(); ++y)
        for (std::int32_t x = 0; x < shape.Width(); ++x)
            *out++ = shape.Get(x, y) ? std::sqrt(static_cast<double>(squares[next++])) : 0.0;
    return result;
}

constexpr const char* kPruneDoc = R"(prune(skeleton, min_branch_length) -> numpy.ndarray

Remove the short spurs of a skeleton: every end branch (from a line end to
its junction) of fewer than `min_branch_length` pixels, round after round
until none is left, as ``thin --prune``. A junction keeps enough of its
branches (the longest, every one of them on a tie) never to become an end,
so lines are never shortened, loops never opened and components never split;
the result does not depend on the image's orientation.

Parameters
----------
skeleton : 2-D array-like of bool, integers or floats; nonzero is skeleton.
min_branch_length : int >= 0; 0 and 1 remove nothing.

Returns
-------
numpy.ndarray of bool, the skeleton's shape: a subset of the skeleton.)";

constexpr const char* kSkeletonGraphDoc = R"(skeleton_graph(skeleton, image=None) -> dict

The skeleton as a graph, the same dict as ``thin --graph`` writes as JSON:
{"width", "height", "nodes": [{"id", "x", "y", "kind", "length"}], "edges":
[{"from", "to", "length", "path"}]}, kind one of "end", "junction",
"isolated", "loop"; path the [x, y] pixels from one node to the other, both
included; a node's length is that of the links between its own pixels, so
the lengths of all edges and nodes add up to the skeleton's.

With `image`, the shape the skeleton was thinned from (an array of the
skeleton's size, nonzero is shape), every node also has "width" and every
edge "width_mean", "width_min" and "width_max", in pixels: as thin writes
them, 2 d - 0.5 at each pixel, d its distance to the nearest background
pixel (see distance_transform).)";

constexpr const char* kBranchesDoc = R"(branches(skeleton, image=None) -> list of dict

The branch table of ``thin --branches``, one dict per edge of
skeleton_graph(skeleton, image), its keys the table's columns in order: id,
from, to, from_kind, to_kind, length, euclidean_distance (between the two
ends in a straight line), width_mean, width_min, width_max (only with
`image`), from_x, from_y, to_x, to_y (the path's first and last pixels).)";

constexpr const char* kDistanceDoc = R"(distance_transform(image) -> numpy.ndarray

The exact Euclidean distance, in pixels, from every pixel of the shape
(nonzero) to the centre of the nearest background pixel (zero), pixels
outside the image counting as background; 0 on the background. The same as
scipy.ndimage.distance_transform_edt of the image with a background border.
Float64, the image's shape.)";

}  // namespace
}  // namespace FilterSpace::Python

PYBIND11_MODULE(_thinning, m) {
    using namespace FilterSpace::Python;
    // The docstrings carry their own signature lines.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The thinning filter's native part; use the thinning package.";
    m.attr("__version__") = THINNING_VERSION;
    m.def("thin", &Thin, kThinDoc, py::arg("image"), py::arg("max_num_iter") = py::none(),
          py::kw_only(), py::arg("rule") = thin::kDefaultRule, py::arg("preserve_topology") = false,
          py::arg("threads") = py::none());
    m.def("rules", &Rules,
          "rules()\n--\n\nThe plug-in's thinning rules, in its order (the default first): a "
          "list of dicts with name, steps, border, keeps_topology, reproduces and description.");
    m.def("usable_processors", &FilterSpace::UsableProcessorCount,
          "usable_processors() -> int\n\n"
          "The processors this process may use: its CPU affinity mask, cut down to its "
          "cgroup's CPU quota (rounded up), at least 1. What threads=None and the batch's "
          "default worker count mean by every processor.");
    AddBatchFunctions(m, &LoadedPlugin);
    m.def("prune", &Prune, kPruneDoc, py::arg("skeleton"), py::arg("min_branch_length"));
    m.def("skeleton_graph", &SkeletonGraph, kSkeletonGraphDoc, py::arg("skeleton"),
          py::arg("image") = py::none());
    m.def("branches", &Branches, kBranchesDoc, py::arg("skeleton"), py::arg("image") = py::none());
    m.def("branch_columns", &BranchColumns, "The branch table's column names, in order.",
          py::arg("with_widths"));
    m.def("networkx_fields", &NetworkxFields,
          "The node fields and the edge fields of skeleton_graph's dicts that "
          "SkeletonGraph.to_networkx carries as attributes, as two lists of names.");
    m.def("distance_transform", &DistanceTransform, kDistanceDoc, py::arg("image"));
}
