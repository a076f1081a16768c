/*
 * Builds the JSON text in a string buffer and passes it to the stream in large pieces. The calls
 * must come in the order Begin, nodes, edges, End, because each one appends straight after the
 * last; the first edge, or End if there is none, closes the node list. Commas depend on flags that
 * record whether an element was already written.
 */
#include "analysis/graph_json.h"

#include <sstream>
#include <variant>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {

using Detail::AppendNumber;

namespace {
// A threshold of 65536 bytes, not a cap: the size is checked after an append, so the buffer can
// pass it by the last piece added.
constexpr std::size_t kFlushAt = 1 << 16;
}

void JsonWriter::FlushIfFull() {
    if (buffer_.size() < kFlushAt) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void JsonWriter::Begin(std::int32_t width, std::int32_t height) {
    buffer_ += "{\"width\": ";
    AppendNumber(buffer_, width);
    buffer_ += ", \"height\": ";
    AppendNumber(buffer_, height);
    buffer_ += ",\n \"nodes\": [";
}

void JsonWriter::AppendValue(const FieldValue& value) {
    struct Append {
        JsonWriter& writer;
        std::string& buffer;
        void operator()(std::int64_t v) const { AppendNumber(buffer, v); }
        void operator()(double v) const { AppendNumber(buffer, v); }
        void operator()(std::string_view name) const {
            buffer += '"';
            buffer += name;
            buffer += '"';
        }
        // Checks the buffer after each pixel, so a long path is written out in parts and does not
        // pile up in memory.
        void operator()(std::span<const Pixel> path) const {
            buffer += '[';
            for (std::size_t k = 0; k < path.size(); ++k) {
                buffer += k == 0 ? "[" : ", [";
                AppendNumber(buffer, path[k].x);
                buffer += ", ";
                AppendNumber(buffer, path[k].y);
                buffer += ']';
                writer.FlushIfFull();
            }
            buffer += ']';
        }
    };
    std::visit(Append{*this, buffer_}, value);
}

// One node or edge as an object of its fields, on a line of its own.
template <class View>
void JsonWriter::AppendObject(const View& view, bool& any_before) {
    // The comma goes before each element except the first, since the writer cannot know which one
    // will be the last.
    buffer_ += any_before ? ",\n  {" : "\n  {";
    any_before = true;
    bool first = true;
    ForEachField(view, [&](std::string_view name, const FieldValue& value) {
        if (!first) buffer_ += ", ";
        first = false;
        buffer_ += '"';
        buffer_ += name;
        buffer_ += "\": ";
        AppendValue(value);
    });
    buffer_ += '}';
    FlushIfFull();
}

void JsonWriter::AddNode(const NodeView& node) {
    AppendObject(node, any_node_);
}

void JsonWriter::EndNodes() {
    // Every AddEdge and End come through here, so the flag makes sure the node list is closed just
    // once.
    if (nodes_ended_) return;
    nodes_ended_ = true;
    // With no nodes the bracket closes on the same line, giving "nodes": [].
    buffer_ += any_node_ ? "\n ],\n \"edges\": [" : "],\n \"edges\": [";
}

void JsonWriter::AddEdge(const EdgeView& edge) {
    EndNodes();
    AppendObject(edge, any_edge_);
}

void JsonWriter::End() {
    EndNodes();
    buffer_ += any_edge_ ? "\n ]}\n" : "]}\n";
    // Writes the remainder whatever its size; text below the threshold reaches the stream only
    // here.
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

std::string GraphJson(const SkeletonGraph& graph, const GraphWidths* widths) {
    std::ostringstream out;
    JsonWriter writer(out);
    ReplayGraph(graph, writer, widths);
    return out.str();
}

}  // namespace FilterSpace::Analysis
