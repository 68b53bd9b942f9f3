#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/sids_post.h"
#include "view/trend_series.h"

namespace velkar::server {

// What storing a post did: a beacon not stored before, a new station for a
// stored beacon, or nothing (that station had posted that beacon).
enum class Stored { NewBeacon, NewStation, Duplicate };

// One station's hearing of a stored beacon.
struct Sighting {
    std::string Station;
    std::int64_t ReceptionMs = 0;
    std::string Locator;
};

// A beacon as the archive keeps it: its bytes once, every station that
// heard it (ordered by station), its earliest reception.
struct StoredBeacon {
    std::array<std::uint8_t, SidsFrameBytes> Frame{};
    std::uint32_t OnboardTime = 0;
    std::int64_t EarliestMs = 0;
    std::vector<Sighting> HeardBy;
};

struct StationSummary {
    std::string Station;
    std::string Locator;
    std::uint64_t Beacons = 0;
    std::int64_t FirstMs = 0;
    std::int64_t LastMs = 0;
};

// Earliest reception in [From, To), either open.
struct TimeRange {
    std::optional<std::int64_t> From, To;
};

// Where a paged read stands: the order of the last beacon given.
struct ReadKey {
    std::uint32_t OnboardTime = 0;
    std::int64_t EarliestMs = 0;
    std::array<std::uint8_t, SidsFrameBytes> Frame{};
};

// A beacon's row for the trends: its id, earliest reception and the chosen
// channels' values.
struct ValueRow {
    std::int64_t Id = 0;
    std::int64_t Ms = 0;
    std::array<double, MaxTrendChannels> Values{};
};

// A point of a trend bucket: a beacon's value (NaN: none), reception, id.
struct TrendMark {
    double Value = 0;
    std::int64_t Ms = 0;
    std::int64_t Id = 0;
};

// One bucket of the trend pyramid (web_aggregates.h), for the chosen channels.
struct TrendBucket {
    std::int64_t StartMs = 0;
    std::uint64_t Beacons = 0;
    TrendMark First, Last;
    // The channels' values at First and at Last (NaN: none).
    std::array<double, MaxTrendChannels> FirstValues{}, LastValues{};
    std::array<TrendMark, MaxTrendChannels> Low{}, High{};
    // A beacon of its points received earlier since: the points are stale.
    bool Moved = false;
};

// The archive of every beacon posted. Store is called by one writer at a
// time per object; reads open their own object (OpenArchive again), so a
// long read never holds up the posts. Failures throw std::runtime_error.
class Archive {
public:
    virtual ~Archive() = default;
    // The posts in one transaction, committed when this returns.
    virtual std::vector<Stored> Store(const std::vector<SidsPost>& posts) = 0;
    // The beacons whose earliest reception lies in the range, ordered by
    // on-board time, earliest reception and bytes; each goes to each until
    // it returns false.
    virtual void Read(const TimeRange& range, const std::function<bool(const StoredBeacon&)>& each) = 0;
    // The next at most `most` beacons of the range after `after` (from the
    // start when none), in Read's order, in one short read of their own: an
    // answer read page by page never holds one snapshot open. Returns the
    // key of the last one given; nothing when there were none.
    virtual std::optional<ReadKey> ReadPage(const TimeRange& range, const std::optional<ReadKey>& after,
                                            std::size_t most,
                                            const std::function<void(const StoredBeacon&)>& each) = 0;
    // The stations after `after` in the order of their names, at most `most`.
    virtual std::vector<StationSummary> StationsPage(const std::string& after, std::size_t most) = 0;
    virtual std::uint64_t BeaconCount() = 0;
    virtual std::uint64_t StationCount() = 0;
    // Throws unless the archive answers a trivial query.
    virtual void Ping() = 0;

    // Every station, page by page.
    std::vector<StationSummary> Stations();

    // --- The browser pages' reads ---
    // Fills the decoded values of beacons stored without them; how many.
    virtual std::uint64_t BringValuesUpToDate() = 0;
    // The beacon received last (greatest earliest reception), if any.
    virtual std::optional<StoredBeacon> Newest() = 0;
    // Every beacon in the range with the chosen channels' values (NaN for
    // NULL), ordered by earliest reception, then id.
    virtual void ReadValues(const TimeRange& range, const std::vector<int>& channels,
                            const std::function<void(const ValueRow&)>& each) = 0;
    // The trend buckets of that width starting in [fromMs, toMs), in order.
    virtual void ReadBuckets(std::int64_t width, std::int64_t fromMs, std::int64_t toMs,
                             const std::vector<int>& channels, const std::function<void(const TrendBucket&)>& each) = 0;
    // For each station, the beacons it alone heard.
    virtual std::vector<std::pair<std::string, std::uint64_t>> HeardAlone() = 0;
    // Where other processes store into the same database: starts hearing
    // of their commits (false where the database cannot tell).
    virtual bool Listen() { return false; }
    // Waits up to timeoutMs for such a commit; true when one came.
    virtual bool AwaitNotice(int /*timeoutMs*/) { return false; }
};

// "postgresql://…" (or "postgres://…") opens a PostgreSQL database; any
// other text is the path of an SQLite file, created with its folder.
std::unique_ptr<Archive> OpenArchive(const std::string& where);

// The on-board time of a beacon's 140 bytes, from the beacon layout.
std::uint32_t OnboardTimeOfFrame(const std::array<std::uint8_t, SidsFrameBytes>& frame);

}  // namespace velkar::server
