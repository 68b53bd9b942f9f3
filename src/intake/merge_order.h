#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velkar {

// Where a beacon stands in a merged timeline: by on-board time, then the
// earliest reception (unknown after every known one), then its bytes.
struct TimelinePlace {
    std::uint32_t Onboard = 0;
    std::optional<std::int64_t> Earliest;
    const std::uint8_t* Bytes = nullptr;
    std::size_t Size = 0;
};

bool BeforeOnTimeline(const TimelinePlace& a, const TimelinePlace& b);

// Marks conflicts along a merged timeline: a beacon is one where a
// neighbour in the timeline has its on-board time. Given the beacons in
// timeline order, each with the on-board time of the one after it.
class ConflictMarks {
public:
    bool Next(std::uint32_t onboard, std::optional<std::uint32_t> following);
    // Groups of different beacons sharing one on-board time so far.
    std::uint64_t Groups() const { return groups_; }

private:
    std::optional<std::uint32_t> previous_;
    std::uint64_t groups_ = 0;
};

}  // namespace velkar
