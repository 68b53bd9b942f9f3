/*
 * Places measured readout items on lines of a fixed width, and searches for the widest whole-pixel
 * cap on the items after the first that keeps them within a line budget, calling FlowItems once
 * per trial cap.
 */
#include "view/readout_flow.h"

#include <algorithm>
#include <cmath>

namespace velkar {

ReadoutFlow FlowItems(std::span<const double> widths, double room, double gap, double cap)
{
    ReadoutFlow flow;
    flow.Cap = cap;
    double x = 0;
    int line = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // The first item is limited only by the room and the others by the cap too, so no item
        // alone overflows a line.
        const double width = std::min({widths[i], room, i == 0 ? room : cap});
        // An item that starts a line is placed whatever its width; a wrap happens only once
        // something already sits on the line.
        if (i > 0 && x > 0 && x + gap + width > room) {
            ++line;
            x = 0;
        }
        x += (x > 0 ? gap : 0) + width;
        flow.Line.push_back(line);
    }
    flow.Lines = widths.empty() ? 0 : line + 1;
    return flow;
}

ReadoutFlow FitReadout(std::span<const double> widths, double room, double gap, int maxLines, double least)
{
    double widest = 0;
    for (std::size_t i = 1; i < widths.size(); ++i) {
        widest = std::max(widest, widths[i]);
    }
    ReadoutFlow whole = FlowItems(widths, room, gap, widest);
    if (whole.Lines <= maxLines || widths.size() < 2) {
        return whole;
    }
    // Whole pixels: the widest cap that still fits.
    double low = std::floor(std::min(least, widest));
    double high = std::ceil(widest);
    // If even the smallest allowed cap overflows, that layout is returned with more lines than
    // asked.
    if (FlowItems(widths, room, gap, low).Lines > maxLines) {
        return FlowItems(widths, room, gap, low);
    }
    // low always fits and high never does; the halving ends with high = low + 1, low being the
    // widest fitting cap.
    while (high - low > 1) {
        const double mid = std::floor((low + high) / 2);
        (FlowItems(widths, room, gap, mid).Lines <= maxLines ? low : high) = mid;
    }
    return FlowItems(widths, room, gap, low);
}

}  // namespace velkar
