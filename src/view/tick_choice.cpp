/*
 * Chooses one uniform stride over tick labels: SpacedTicks tries strides 1, 2, … and keeps every
 * stride-th index from 0 once ApartWithStride finds every pair that far apart clear by gap.
 */
#include "view/tick_choice.h"

namespace velkar {

namespace {

bool ApartWithStride(std::span<const TickExtent> labels, std::size_t stride, double gap)
{
    for (std::size_t i = stride; i < labels.size(); i += stride) {
        const TickExtent& a = labels[i - stride];
        const TickExtent& b = labels[i];
        if (b.Centre - a.Centre < (a.Width + b.Width) / 2 + gap) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::size_t> SpacedTicks(std::span<const TickExtent> labels, double gap)
{
    std::size_t stride = 1;
    // At worst the stride reaches labels.size(), which keeps index 0 alone.
    while (stride < labels.size() && !ApartWithStride(labels, stride, gap)) {
        ++stride;
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < labels.size(); i += stride) {
        kept.push_back(i);
    }
    return kept;
}

}  // namespace velkar
