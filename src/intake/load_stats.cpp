#include "intake/load_stats.h"

namespace velkar {

void LoadStats::Add(const LoadStats& other)
{
    TextStamps += other.TextStamps;
    BinaryStamps += other.BinaryStamps;
    OtherStamps += other.OtherStamps;
    Beacons += other.Beacons;
    OtherFrames += other.OtherFrames;
    for (const auto& [length, count] : other.OtherLengths) {
        OtherLengths[length] += count;
    }
    EmptyFrames += other.EmptyFrames;
    BytesOutside += other.BytesOutside;
    BadEscapes += other.BadEscapes;
    BeaconsNotStored += other.BeaconsNotStored;
}

std::string LoadStatsText(const LoadStats& s)
{
    std::string lengths;
    for (const auto& [length, count] : s.OtherLengths) {
        lengths += (lengths.empty() ? "" : ", ") + std::to_string(length) + " x" + std::to_string(count);
    }
    return "text timestamps: " + std::to_string(s.TextStamps) + "\n" +
           "binary timestamps: " + std::to_string(s.BinaryStamps) + "\n" +
           "other timestamp frames: " + std::to_string(s.OtherStamps) + "\n" +
           "beacons: " + std::to_string(s.Beacons) + "\n" +
           "other frames: " + std::to_string(s.OtherFrames) + "\n" +
           "other frame lengths: " + (lengths.empty() ? "(none)" : lengths) + "\n" +
           "empty frames: " + std::to_string(s.EmptyFrames) + "\n" +
           "bytes outside frames: " + std::to_string(s.BytesOutside) + "\n" +
           "bad escapes: " + std::to_string(s.BadEscapes) + "\n" +
           "beacons not stored: " + std::to_string(s.BeaconsNotStored) + "\n";
}

}  // namespace velkar
