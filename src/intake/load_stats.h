#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velkar {

// Where an entry of a frame file stands: its line (from 1), and for JSON
// its object (from 1, entries only) and the offset of its first byte (or of
// the byte where it broke off) from the start of the file.
struct EntryPlace {
    std::uint64_t Line = 0;
    std::uint64_t Object = 0;
    std::uint64_t Byte = 0;
};

// A line or JSON object of a frame file that could not be read.
struct UnreadableEntry {
    EntryPlace Place;
    std::string Reason;
};

// What the reader met in a log: frames by kind, stray bytes and bad escapes.
struct LoadStats {
    std::uint64_t TextStamps = 0;    // 0x09 and 19 characters or more
    std::uint64_t BinaryStamps = 0;  // 0x09 and 8 bytes of milliseconds
    std::uint64_t OtherStamps = 0;   // 0x09 of any other length
    std::uint64_t Beacons = 0;
    std::uint64_t OtherFrames = 0;
    std::map<std::uint64_t, std::uint64_t> OtherLengths;  // length -> frames
    std::uint64_t EmptyFrames = 0;
    std::uint64_t BytesOutside = 0;  // bytes outside frames, without the FEND that ends them
    std::uint64_t BadEscapes = 0;    // FESC followed by anything but TFEND or TFESC
    std::uint64_t BeaconsNotStored = 0;
    // Frame files: lines or objects read, those that could not be, and the
    // first three of them (files only; none in a sum of files).
    std::uint64_t Entries = 0;
    std::uint64_t Unreadable = 0;
    std::vector<UnreadableEntry> FirstUnreadable;
    // JSON on a single line: entries are named by object and byte.
    bool OneLine = false;
    // Bytes of the log read (of its text, for a UTF-16 file).
    std::uint64_t Bytes = 0;

    void Add(const LoadStats& other);
};

// The counts as lines of "name: value", the lengths of other frames as
// "other frame lengths: 5 x2, 600 x1"; frame files add their entries.
std::string LoadStatsText(const LoadStats& stats);

// True for a log with bytes in which nothing at all was found: no beacon,
// no other frame, no time stamp, no entry and no unreadable entry.
bool NothingFound(const LoadStats& stats);

// "<path>: " and the text
inline constexpr const char* NotALogText = "no beacon, no frame and no KISS frame found: not a log this program reads";
std::string NotALogNote(const std::string& path);

// "2 lines could not be read: line 5 (bad time), line 9 (no frame)", with
// "and N more" past the lines named; empty when every line was read. A
// single-line JSON answer names "object 17, byte 40213" in place of lines.
std::string UnreadableNote(const LoadStats& stats);

}  // namespace velkar
