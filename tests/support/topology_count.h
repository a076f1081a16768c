#pragma once
// Counting what thinning must keep, with nothing of the rule in it: 8-connected
// object components and 4-connected holes by flood fill, the image framed by
// background; and the pixels a minimal skeleton must not have.

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <queue>
#include <vector>

#include "support/reference_pass.h"

namespace topology_count {

using reference::BitImage;

struct Topology {
    int objects = 0;  // 8-connected object components
    int holes = 0;    // 4-connected background components not reaching the frame
    bool operator==(const Topology&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Topology& t) {
    return os << t.objects << " shapes, " << t.holes << " holes";
}

// Counts on the image framed by one background pixel on every side, so the
// background around the image is one component and every other is a hole.
inline Topology CountTopology(const BitImage& image) {
    const int w = image.width + 2, h = image.height + 2;
    std::vector<int> object(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            object[static_cast<std::size_t>(y + 1) * w + x + 1] = image.IsObject(x, y) ? 1 : 0;
    std::vector<bool> seen(object.size(), false);
    auto fill = [&](int start, int kind, bool eight) {
        std::queue<int> todo;
        todo.push(start);
        seen[static_cast<std::size_t>(start)] = true;
        while (!todo.empty()) {
            const int p = todo.front();
            todo.pop();
            const int px = p % w, py = p / w;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                    const int qx = px + dx, qy = py + dy;
                    if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                    const int q = qy * w + qx;
                    if (seen[static_cast<std::size_t>(q)] ||
                        object[static_cast<std::size_t>(q)] != kind)
                        continue;
                    seen[static_cast<std::size_t>(q)] = true;
                    todo.push(q);
                }
            }
        }
    };
    Topology t;
    fill(0, 0, false);  // the frame's background
    for (int p = 0; p < w * h; ++p) {
        if (seen[static_cast<std::size_t>(p)]) continue;
        const int kind = object[static_cast<std::size_t>(p)];
        fill(p, kind, kind == 1);
        (kind == 1 ? t.objects : t.holes) += 1;
    }
    return t;
}

inline int ObjectNeighbours(const BitImage& image, int x, int y) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if ((dx != 0 || dy != 0) && qx >= 0 && qy >= 0 && qx < image.width && qy < image.height)
                n += image.IsObject(qx, qy);
        }
    return n;
}

// A line end: one object neighbour, or two that are 4-adjacent to each other
// (a side neighbour and the corner beside it, as at a staircase's end).
inline bool IsLineEnd(const BitImage& image, int x, int y) {
    int count = 0, first_dx = 0, first_dy = 0, distance = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= image.width ||
                qy >= image.height || !image.IsObject(qx, qy))
                continue;
            if (++count == 1) {
                first_dx = dx;
                first_dy = dy;
            } else {
                distance = std::abs(dx - first_dx) + std::abs(dy - first_dy);
            }
        }
    return count == 1 || (count == 2 && distance == 1);
}

// Object pixels that could go without changing the counts and that are not
// line ends: what a minimal skeleton has none of.
inline int RedundantPixels(const BitImage& image) {
    const Topology before = CountTopology(image);
    BitImage probe = image;
    int redundant = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!image.IsObject(x, y) || ObjectNeighbours(image, x, y) < 2 ||
                IsLineEnd(image, x, y))
                continue;
            probe.SetObject(x, y, false);
            redundant += CountTopology(probe) == before;
            probe.SetObject(x, y, true);
        }
    }
    return redundant;
}

}  // namespace topology_count
