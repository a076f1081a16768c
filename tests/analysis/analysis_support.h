#pragma once
// Shared pieces of the analysis tests: skeletons drawn as text, skeletons of
// random shapes thinned by the reference rule, and topology and link length
// counted independently of the graph code.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/skeleton.h"
#include "link_length.h"
#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "thinning/rules.h"

namespace analysis_test {

using FilterSpace::Analysis::Skeleton;

// Rows of '#' (skeleton) and '.' (background).
inline Skeleton FromText(const std::vector<std::string>& rows) {
    Skeleton s(static_cast<std::int32_t>(rows.front().size()),
               static_cast<std::int32_t>(rows.size()));
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x) s.Set(x, y, rows[y][x] == '#');
    return s;
}

inline std::vector<std::string> ToText(const Skeleton& s) {
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < s.Height(); ++y) {
        std::string row;
        for (std::int32_t x = 0; x < s.Width(); ++x) row += s.Get(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

enum class Rule { Filter, Topology };

// Random thick strokes (lines that cross and branch) and rings (holes),
// thinned to the skeleton by the reference rule or the topology rule.
inline Skeleton RandomThinnedImage(std::uint32_t seed, int side = 72, Rule rule = Rule::Filter) {
    std::mt19937 rng(seed);
    reference::BitImage image(side, side);
    std::uniform_int_distribution<int> pos(0, side - 1), pen(1, 3), strokes(4, 10), rings(0, 2),
        ring_radius(4, side / 5);
    auto paint = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < side && y < side) image.SetObject(x, y, true);
    };
    const int stroke_count = strokes(rng);
    for (int i = 0; i < stroke_count; ++i) {
        const int x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng), r = pen(rng);
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int k = 0; k <= steps; ++k) {
            const int cx = x0 + (x1 - x0) * k / steps, cy = y0 + (y1 - y0) * k / steps;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r) paint(cx + dx, cy + dy);
        }
    }
    const int ring_count = rings(rng);
    for (int i = 0; i < ring_count; ++i) {
        const int cx = pos(rng), cy = pos(rng), r = ring_radius(rng);
        for (int dy = -r - 2; dy <= r + 2; ++dy)
            for (int dx = -r - 2; dx <= r + 2; ++dx) {
                const int d2 = dx * dx + dy * dy;
                if (d2 >= r * r && d2 <= (r + 2) * (r + 2)) paint(cx + dx, cy + dy);
            }
    }
    if (rule == Rule::Filter)
        reference::Run(image);
    else
        image = filter_record::RunRule(image, FilterSpace::RuleId::Topology, 1).image;
    return Skeleton::FromPackedBits(image.bytes, image.width, image.height, image.stride);
}

// A parameterised test's name from its case's description: letters and
// digits kept, everything else an underscore.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

enum class Transform { MirrorX, MirrorY, Transpose, Rotate90 };

inline Skeleton Transformed(const Skeleton& s, Transform t) {
    const bool swaps = t == Transform::Transpose || t == Transform::Rotate90;
    Skeleton out(swaps ? s.Height() : s.Width(), swaps ? s.Width() : s.Height());
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x) {
            if (!s.Get(x, y)) continue;
            switch (t) {
                case Transform::MirrorX:
                    out.Set(s.Width() - 1 - x, y, true);
                    break;
                case Transform::MirrorY:
                    out.Set(x, s.Height() - 1 - y, true);
                    break;
                case Transform::Transpose:
                    out.Set(y, x, true);
                    break;
                case Transform::Rotate90:
                    out.Set(s.Height() - 1 - y, x, true);
                    break;
            }
        }
    return out;
}

// Connected components of skeleton pixels (8-connected) and holes
// (4-connected background regions that do not reach the border), by flood
// fill over the plain pixel grid.
struct Topology {
    int components = 0;
    int holes = 0;
    bool operator==(const Topology&) const = default;
};

inline Topology CountTopology(const Skeleton& s) {
    const int w = s.Width() + 2, h = s.Height() + 2;  // with a background frame
    std::vector<int> label(static_cast<std::size_t>(w) * h, -1);
    auto object = [&](int x, int y) { return s.Get(x - 1, y - 1); };
    auto fill = [&](int sx, int sy, bool foreground) {
        std::vector<std::pair<int, int>> stack{{sx, sy}};
        label[static_cast<std::size_t>(sy) * w + sx] = 1;
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!foreground && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    auto& l = label[static_cast<std::size_t>(ny) * w + nx];
                    if (l != -1 || object(nx, ny) != foreground) continue;
                    l = 1;
                    stack.push_back({nx, ny});
                }
        }
    };
    Topology t;
    int background_regions = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (label[static_cast<std::size_t>(y) * w + x] != -1) continue;
            const bool fg = object(x, y);
            fill(x, y, fg);
            (fg ? t.components : background_regions)++;
        }
    t.holes = background_regions - 1;  // the frame's region is the outside
    return t;
}

// Per 8-connected component of skeleton pixels, numbered in raster order of
// its first pixel: the component of every pixel (-1 for background), and how
// many holes each component has when it stands alone (holes of other
// components, and holes between components, not counted).
struct Components {
    std::vector<int> of;  // per pixel, row by row
    std::vector<int> holes;
    int At(std::int32_t x, std::int32_t y, std::int32_t width) const {
        return of[static_cast<std::size_t>(y) * width + x];
    }
};

inline Components ComponentsOf(const Skeleton& s) {
    const int w = s.Width(), h = s.Height();
    Components c;
    c.of.assign(static_cast<std::size_t>(w) * h, -1);
    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!s.Get(x, y) || c.of[static_cast<std::size_t>(y) * w + x] != -1) continue;
            const int id = static_cast<int>(boxes.size());
            Box box{x, y, x, y};
            std::vector<std::pair<int, int>> stack{{x, y}};
            c.of[static_cast<std::size_t>(y) * w + x] = id;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px),
                       std::max(box.y1, py)};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !s.Get(nx, ny)) continue;
                        int& l = c.of[static_cast<std::size_t>(ny) * w + nx];
                        if (l != -1) continue;
                        l = id;
                        stack.push_back({nx, ny});
                    }
            }
            boxes.push_back(box);
        }
    for (int id = 0; id < static_cast<int>(boxes.size()); ++id) {
        const Box& b = boxes[id];
        Skeleton alone(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                if (c.of[static_cast<std::size_t>(y) * w + x] == id)
                    alone.Set(x - b.x0, y - b.y0, true);
        c.holes.push_back(CountTopology(alone).holes);
    }
    return c;
}

}  // namespace analysis_test
