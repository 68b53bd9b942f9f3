/*
 * Orders beacons on a merged timeline and counts the groups of beacons that share an on-board
 * time.
 */
#include "intake/merge_order.h"

#include <algorithm>
#include <cstring>

namespace velkar {

bool BeforeOnTimeline(const TimelinePlace& a, const TimelinePlace& b)
{
    if (a.Onboard != b.Onboard) {
        return a.Onboard < b.Onboard;
    }
    if (a.Earliest != b.Earliest) {
        return a.Earliest && (!b.Earliest || *a.Earliest < *b.Earliest);
    }
    const int bytes = std::memcmp(a.Bytes, b.Bytes, std::min(a.Size, b.Size));
    return bytes != 0 ? bytes < 0 : a.Size < b.Size;
}

bool ConflictMarks::Next(std::uint32_t onboard, std::optional<std::uint32_t> following)
{
    // A group is counted at its first member. For example, on-board times 5, 5, 7 count one group
    // and mark both fives.
    const bool opens = following == onboard && previous_ != onboard;
    const bool conflict = previous_ == onboard || following == onboard;
    groups_ += opens ? 1 : 0;
    previous_ = onboard;
    return conflict;
}

}  // namespace velkar
