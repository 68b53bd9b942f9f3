/*
 * Turns database-style entries, each a time and a frame in hex, into beacons for a sink, and
 * counts everything else in LoadStats. Entry checks the time with ParseReceptionTime and decodes
 * the hex with HexBytes into frame_, after the command byte. It then either counts the frame by
 * its length or hands it to the sink, with SourceOf mapping the station to a store source. The
 * time of the last entry read is kept so LeaveReadingState can write it back when reading ends.
 */
#include "intake/frame_intake.h"

#include <algorithm>

#include "decode/read_state.h"
#include "decode/utc_time.h"
#include "intake/beacon_sink.h"

namespace velkar {

namespace {

// Only this many unreadable entries are kept with their reasons; the rest are only counted.
constexpr std::size_t NamedUnreadable = 3;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::string> HexBytes(std::string_view hex, std::uint8_t* out)
{
    // Pairs are decoded before the length is checked, so bad digits are reported ahead of an odd
    // count, and a trailing lone digit is never written.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return "not hex digits";
        }
        if (out != nullptr) {
            out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
        }
    }
    if (hex.size() % 2 != 0) {
        // "abc" gives "odd number of hex digits", while "abg" gives "not hex digits".
        return HexValue(hex.back()) < 0 ? "not hex digits" : "odd number of hex digits";
    }
    return std::nullopt;
}

FrameIntake::FrameIntake(RecordStore& store, ReadState& reading, BeaconSink& sink)
    : reading_(reading), store_(&store), sink_(sink)
{
}

FrameIntake::FrameIntake(ReadState& reading, BeaconSink& sink) : reading_(reading), sink_(sink)
{
}

std::uint32_t FrameIntake::SourceOf(std::string_view station)
{
    // Without a store, or when no station is named, the entry belongs to the file being read.
    if (station.empty() || store_ == nullptr) {
        return reading_.Source;
    }
    const std::string name(station);
    const auto found = stations_.find(name);
    if (found != stations_.end()) {
        return found->second;
    }
    // A station another file named already is that station.
    const std::vector<std::string>& known = store_->Sources();
    std::uint32_t source = 0;
    const auto same = std::find(known.begin(), known.end(), name);
    // A name found only at the reading's own source index is not reused; AddSource is called for
    // it instead.
    if (same != known.end() && static_cast<std::uint32_t>(same - known.begin()) != reading_.Source) {
        source = static_cast<std::uint32_t>(same - known.begin());
    } else {
        source = store_->AddSource(name);
    }
    // Caching the result means each station name is looked up in the store at most once per
    // intake.
    stations_.emplace(name, source);
    return source;
}

void FrameIntake::Unreadable(const EntryPlace& place, std::string reason)
{
    ++stats_.Unreadable;
    if (stats_.FirstUnreadable.size() < NamedUnreadable) {
        stats_.FirstUnreadable.push_back({place, std::move(reason)});
    }
}

void FrameIntake::Entry(std::string_view time, std::string_view hex, std::string_view station, const EntryPlace& line)
{
    if (hex.empty()) {
        Unreadable(line, "no frame");
        return;
    }
    // No time at all: unknown, as our own frame lines write it.
    const ParsedTime parsed = time.empty() ? ParsedTime{true, UnknownTime, {}} : ParseReceptionTime(time);
    if (!parsed.Ok) {
        Unreadable(line, "bad time");
        return;
    }
    // Only exactly 280 hex digits (140 bytes) make a beacon, which is decoded into frame_ behind
    // the command byte. Any other length is still checked for valid digits, but its bytes are
    // written nowhere.
    const bool beacon = hex.size() == 2 * (FrameBytes - 1);
    if (const auto bad = HexBytes(hex, beacon ? frame_.data() + 1 : nullptr)) {
        Unreadable(line, *bad);
        return;
    }
    ++stats_.Entries;
    // The time is recorded before the beacon test, so other frames and refused beacons also move
    // the reading time.
    lastTime_ = parsed.Text;
    lastMs_ = parsed.Milliseconds;
    if (!beacon) {
        // Counted as the KISS frame it would be, command byte included.
        ++stats_.OtherFrames;
        ++stats_.OtherLengths[hex.size() / 2 + 1];
        return;
    }
    ++stats_.Beacons;
    // A refused beacon is counted, but no source is created for its station.
    if (sink_.Refuses()) {
        sink_.Refused(1);
        ++stats_.BeaconsNotStored;
        return;
    }
    // frame_ is reused for every entry, so byte 0 is set to the command byte 0x00 each time before
    // the frame is handed on.
    frame_[0] = 0x00;
    sink_.Take(frame_.data(), Reception{parsed.Text, parsed.Milliseconds, SourceOf(station)});
}

void FrameIntake::LeaveReadingState() const
{
    // When no entry was read, the reading state keeps its earlier time.
    if (stats_.Entries > 0) {
        reading_.TimeText = lastTime_;
        reading_.ReceptionMs = lastMs_;
    }
}

}  // namespace velkar
