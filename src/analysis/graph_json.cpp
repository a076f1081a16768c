#include "analysis/graph_json.h"

#include <sstream>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {

using Detail::AppendNumber;

namespace {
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

void JsonWriter::AddNode(const NodeView& n) {
    buffer_ += any_node_ ? ",\n  {\"id\": " : "\n  {\"id\": ";
    any_node_ = true;
    AppendNumber(buffer_, n.id);
    buffer_ += ", \"x\": ";
    AppendNumber(buffer_, n.x);
    buffer_ += ", \"y\": ";
    AppendNumber(buffer_, n.y);
    buffer_ += ", \"kind\": \"";
    buffer_ += NodeKindName(n.kind);
    buffer_ += "\", \"length\": ";
    AppendNumber(buffer_, n.length);
    if (n.width != nullptr) {
        buffer_ += ", \"width\": ";
        AppendNumber(buffer_, *n.width);
    }
    buffer_ += '}';
    FlushIfFull();
}

void JsonWriter::EndNodes() {
    if (nodes_ended_) return;
    nodes_ended_ = true;
    buffer_ += any_node_ ? "\n ],\n \"edges\": [" : "],\n \"edges\": [";
}

void JsonWriter::AddEdge(const EdgeView& e) {
    EndNodes();
    buffer_ += any_edge_ ? ",\n  {\"from\": " : "\n  {\"from\": ";
    any_edge_ = true;
    AppendNumber(buffer_, e.from);
    buffer_ += ", \"to\": ";
    AppendNumber(buffer_, e.to);
    buffer_ += ", \"length\": ";
    AppendNumber(buffer_, e.length);
    buffer_ += ", \"path\": [";
    for (std::size_t k = 0; k < e.path.size(); ++k) {
        buffer_ += k == 0 ? "[" : ", [";
        AppendNumber(buffer_, e.path[k].x);
        buffer_ += ", ";
        AppendNumber(buffer_, e.path[k].y);
        buffer_ += ']';
        FlushIfFull();
    }
    buffer_ += ']';
    if (e.width != nullptr) {
        buffer_ += ", \"width_mean\": ";
        AppendNumber(buffer_, e.width->mean);
        buffer_ += ", \"width_min\": ";
        AppendNumber(buffer_, e.width->min);
        buffer_ += ", \"width_max\": ";
        AppendNumber(buffer_, e.width->max);
    }
    buffer_ += '}';
    FlushIfFull();
}

void JsonWriter::End() {
    EndNodes();
    buffer_ += any_edge_ ? "\n ]}\n" : "]}\n";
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
