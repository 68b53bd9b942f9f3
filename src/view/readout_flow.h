#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velkar {

// Items of a readout laid out left to right in lines of room pixels, gap
// pixels between neighbours on a line; an item wider than its cap is drawn
// cut to it. Widths in pixels, as the font measures them.
struct ReadoutFlow {
    double Cap = 0;            // the widest any item after the first is drawn
    std::vector<int> Line;     // each item's line, from 0
    int Lines = 0;
};

// The lines the items take, each drawn at most cap wide (the first one, the
// readout's title, uncapped) and none wider than the room.
ReadoutFlow FlowItems(std::span<const double> widths, double room, double gap, double cap);

// The widest cap at which the items take at most maxLines lines: every item
// whole where they fit, else the items after the first cut to one width,
// never below least (then the lines may be more).
ReadoutFlow FitReadout(std::span<const double> widths, double room, double gap, int maxLines, double least);

}  // namespace velkar
