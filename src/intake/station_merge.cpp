/*
 * Folds beacons from several stations' logs into one set of distinct beacons and writes them out
 * in timeline order. Take keys each beacon by its 140 bytes after the command byte and keeps one
 * sighting per station. Finish ranks the entries and decodes each one into the store or the
 * caller's callback while it builds the summary. Sightings refer to shared reception time texts by
 * index into times_, and Finish reads the state that all the Take calls built.
 */
#include "intake/station_merge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "decode/beacon_decoder.h"
#include "decode/utc_time.h"
#include "decode/read_state.h"

namespace velkar {

std::string MergeSummaryText(const MergeSummary& s)
{
    const auto count = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(static_cast<std::uint64_t>(s.Records), "record", "records") + " from " +
           count(s.Beacons, "beacon", "beacons") + " in " + count(static_cast<std::uint64_t>(s.Files), "file", "files") +
           ": " + count(s.Duplicates, "duplicate", "duplicates") + " folded, " +
           count(s.Conflicts, "conflict", "conflicts");
}

std::size_t StationMerge::KeyHash::operator()(const Key& key) const
{
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

void StationMerge::Take(const std::uint8_t* frame, const Reception& reception)
{
    // Only a repeat of the text just before is folded, so times_ grows with each change of time
    // text rather than with each beacon.
    if (times_.empty() || times_.back() != reception.TimeText) {
        times_.emplace_back(reception.TimeText);
    }
    const Sighting seen{reception.Source, static_cast<std::uint32_t>(times_.size() - 1), reception.ReceptionMs};
    Key key;
    // The command byte is left out of the key. Identical bytes behind different command bytes
    // therefore fold into one entry, which keeps the first command.
    std::memcpy(key.data(), frame + 1, key.size());
    std::memcpy(lastAddresses_.data(), frame, lastAddresses_.size());
    auto [at, added] = entries_.try_emplace(key);
    // Every call counts, repeats included, so beacons_ minus the distinct entries gives the
    // duplicates.
    ++beacons_;
    Entry& entry = at->second;
    if (added) {
        entry.Command = frame[0];
        entry.First = seen;
        return;
    }
    // A station that heard it before is that one station: its better time kept.
    const auto same = [&](const Sighting& s) { return s.Source == seen.Source; };
    Sighting* before = same(entry.First) ? &entry.First : nullptr;
    if (before == nullptr) {
        const auto found = std::find_if(entry.More.begin(), entry.More.end(), same);
        before = found != entry.More.end() ? &*found : nullptr;
    }
    // A station not heard before is appended in reading order. A repeat replaces that station's
    // sighting only when strictly earlier, so ties keep the one read first.
    if (before == nullptr) {
        entry.More.push_back(seen);
    } else if (Earlier(seen, *before)) {
        *before = seen;
    }
}

// A known UTC time before a station-clock text, then the earlier instant.
bool StationMerge::Earlier(const Sighting& a, const Sighting& b) const
{
    // A sighting with Milliseconds of 0 or more beats one with a negative value, whatever their
    // instants. Otherwise an instant below zero never wins, and equal instants give false.
    if ((a.Milliseconds >= 0) != (b.Milliseconds >= 0)) {
        return a.Milliseconds >= 0;
    }
    const std::int64_t at = ReceptionInstant(times_[a.Time], a.Milliseconds);
    const std::int64_t bt = ReceptionInstant(times_[b.Time], b.Milliseconds);
    return at >= 0 && (bt < 0 || at < bt);
}

namespace {

constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

std::uint32_t OnboardTimeOf(const std::array<std::uint8_t, FrameBytes - 1>& key)
{
    // Positions 26 to 29 of the frame, big-endian; the key starts at 2.
    return (std::uint32_t(key[24]) << 24) | (std::uint32_t(key[25]) << 16) | (std::uint32_t(key[26]) << 8) |
           std::uint32_t(key[27]);
}

}  // namespace

MergeSummary StationMerge::Finish(RecordStore& store, ReadState& reading, int files,
                                  const std::function<void(const TlmRecord&, std::uint64_t)>& each)
{
    struct Ranked {
        const Key* Bytes;
        const Entry* Beacon;
        std::uint32_t Onboard;
        std::int64_t Earliest;  // Never when no reception time is known
        const Sighting* Kept;   // the sighting whose time the record keeps
    };
    std::vector<Ranked> ranked;
    ranked.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        // Kept starts at First and moves to any later sighting that is strictly earlier.
        Ranked r{&key, &entry, OnboardTimeOf(key), Never, &entry.First};
        for (const Sighting& s : entry.More) {
            if (Earlier(s, *r.Kept)) {
                r.Kept = &s;
            }
        }
        const std::int64_t at = ReceptionInstant(times_[r.Kept->Time], r.Kept->Milliseconds);
        // An unknown instant becomes Never, so it sorts after every known one among beacons with
        // the same on-board time.
        r.Earliest = at >= 0 ? at : Never;
        ranked.push_back(r);
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.Onboard != b.Onboard) {
            return a.Onboard < b.Onboard;
        }
        if (a.Earliest != b.Earliest) {
            return a.Earliest < b.Earliest;
        }
        // Keys are distinct, so the byte comparison settles every remaining tie.
        return std::memcmp(a.Bytes->data(), b.Bytes->data(), a.Bytes->size()) < 0;
    });

    MergeSummary summary;
    summary.Beacons = beacons_;
    summary.Files = files;
    summary.Duplicates = beacons_ - entries_.size();

    TlmRecord one;  // each record in turn, where they go to each
    std::array<std::uint8_t, FrameBytes> frame{};
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const bool conflict = (i > 0 && ranked[i - 1].Onboard == ranked[i].Onboard) ||
                              (i + 1 < ranked.size() && ranked[i + 1].Onboard == ranked[i].Onboard);
        // Conflicts count groups, not beacons: three beacons with one on-board time add one, at
        // the first of them.
        if (conflict && (i == 0 || ranked[i - 1].Onboard != ranked[i].Onboard)) {
            ++summary.Conflicts;
        }
        TlmRecord* record = each ? &one : store.Append();
        if (record == nullptr) {
            // The conflict count is taken before this, so it includes beacons that a full store
            // skips.
            continue;  // counted as skipped by the store
        }
        const Ranked& r = ranked[i];
        frame[0] = r.Beacon->Command;
        // The frame is rebuilt as the kept command byte followed by the key, the same layout Take
        // received.
        std::memcpy(frame.data() + 1, r.Bytes->data(), r.Bytes->size());
        DecodeFrame(frame.data(), {times_[r.Kept->Time], r.Kept->Milliseconds, r.Kept->Source}, *record);
        record->Conflict = conflict;
        const auto heard = [&](const Sighting& s) {
            record->HeardBy.push_back({s.Source, times_[s.Time], s.Milliseconds});
        };
        heard(r.Beacon->First);
        for (const Sighting& s : r.Beacon->More) {
            heard(s);
        }
        if (each) {
            each(*record, i + 1);
        }
    }
    // With a callback, every ranked beacon is a record, clamped to the largest int. Without one,
    // the store's own count is used, which leaves out skipped beacons.
    summary.Records = each ? static_cast<int>(std::min<std::size_t>(ranked.size(), std::numeric_limits<int>::max()))
                           : store.RecordCount();
    if (beacons_ > 0) {
        FormAddressLine(lastAddresses_.data(), reading.AddressLine);
    }
    return summary;
}

}  // namespace velkar
