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
    Entries += other.Entries;
    Unreadable += other.Unreadable;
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
           "beacons not stored: " + std::to_string(s.BeaconsNotStored) + "\n" +
           (s.Entries + s.Unreadable == 0
                ? std::string()
                : "frame file entries: " + std::to_string(s.Entries) + "\n" +
                      "unreadable entries: " + std::to_string(s.Unreadable) + "\n");
}

std::string UnreadableNote(const LoadStats& stats)
{
    if (stats.Unreadable == 0) {
        return {};
    }
    std::string note = std::to_string(stats.Unreadable) + (stats.Unreadable == 1 ? " line" : " lines") +
                       " could not be read: ";
    for (std::size_t i = 0; i < stats.FirstUnreadable.size(); ++i) {
        const UnreadableEntry& entry = stats.FirstUnreadable[i];
        note += (i > 0 ? ", line " : "line ") + std::to_string(entry.Line) + " (" + entry.Reason + ")";
    }
    if (stats.Unreadable > stats.FirstUnreadable.size()) {
        note += " and " + std::to_string(stats.Unreadable - stats.FirstUnreadable.size()) + " more";
    }
    return note;
}

}  // namespace velkar
