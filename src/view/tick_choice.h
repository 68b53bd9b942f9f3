#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velkar {

// A tick label as drawn along a horizontal axis: its centre and its width,
// in pixels.
struct TickExtent {
    double Centre = 0;
    double Width = 0;
};

// The ticks to keep so that no two labels come nearer than gap pixels:
// every k-th tick from the first, with the least k that leaves them apart
// (at least one tick is kept where there is any). Indexes into labels.
std::vector<std::size_t> SpacedTicks(std::span<const TickExtent> labels, double gap);

}  // namespace velkar
