/*
 * Merges, tests and words the counts a reader gathers. Add folds one log's LoadStats into a
 * running total, NothingFound tells whether a non-empty file held nothing the readers recognise,
 * and the text functions turn the counts and the first unreadable entries into lines for the user.
 */
#include "intake/load_stats.h"

namespace velkar {

// FirstUnreadable and OneLine are not merged, so a sum keeps its own.
void LoadStats::Add(const LoadStats& other)
{
    TextStamps += other.TextStamps;
    BinaryStamps += other.BinaryStamps;
    OtherStamps += other.OtherStamps;
    Beacons += other.Beacons;
    OtherFrames += other.OtherFrames;
    // Lengths are merged key by key; a length new to this total starts at zero through operator[].
    for (const auto& [length, count] : other.OtherLengths) {
        OtherLengths[length] += count;
    }
    EmptyFrames += other.EmptyFrames;
    BytesOutside += other.BytesOutside;
    BadEscapes += other.BadEscapes;
    BeaconsNotStored += other.BeaconsNotStored;
    Entries += other.Entries;
    Unreadable += other.Unreadable;
    Bytes += other.Bytes;
}

bool NothingFound(const LoadStats& s)
{
    // Empty frames, stray bytes and bad escapes do not count as found, so a file of only stray
    // bytes still gives true. Bytes > 0 keeps an empty file from being reported.
    return s.Bytes > 0 && s.TextStamps + s.BinaryStamps + s.OtherStamps + s.Beacons + s.OtherFrames + s.Entries +
                                  s.Unreadable ==
                              0;
}

std::string NotALogNote(const std::string& path)
{
    return path + ": " + NotALogText;
}

std::string LoadStatsText(const LoadStats& s)
{
    std::string lengths;
    // OtherLengths is ordered by length, so {5: 2, 600: 1} gives "5 x2, 600 x1".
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
    // OneLine switches the noun, and places are named by object and byte instead of by line.
    const bool objects = stats.OneLine;
    const char* noun = objects ? (stats.Unreadable == 1 ? " object" : " objects")
                               : (stats.Unreadable == 1 ? " line" : " lines");
    std::string note = std::to_string(stats.Unreadable) + noun + " could not be read: ";
    for (std::size_t i = 0; i < stats.FirstUnreadable.size(); ++i) {
        const UnreadableEntry& entry = stats.FirstUnreadable[i];
        const EntryPlace& at = entry.Place;
        note += i > 0 ? ", " : "";
        // An entry with Object 0 is named by its line even in one-line JSON.
        if (objects && at.Object > 0) {
            note += "object " + std::to_string(at.Object) + ", byte " + std::to_string(at.Byte);
        } else {
            note += "line " + std::to_string(at.Line);
        }
        note += " (" + entry.Reason + ")";
    }
    // Only the entries kept in FirstUnreadable are named; with Unreadable 5 and 3 kept, " and 2
    // more" follows.
    if (stats.Unreadable > stats.FirstUnreadable.size()) {
        note += " and " + std::to_string(stats.Unreadable - stats.FirstUnreadable.size()) + " more";
    }
    return note;
}

}  // namespace velkar
