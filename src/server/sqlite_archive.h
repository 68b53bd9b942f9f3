#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/archive.h"

struct sqlite3;

namespace velkar::server {

// The archive in one SQLite file: WAL, each commit synced to the disk.
class SqliteArchive : public Archive {
public:
    explicit SqliteArchive(const std::string& path);
    ~SqliteArchive() override;

    std::vector<Stored> Store(const std::vector<SidsPost>& posts) override;
    void Read(const TimeRange& range, const std::function<bool(const StoredBeacon&)>& each) override;
    std::optional<ReadKey> ReadPage(const TimeRange& range, const std::optional<ReadKey>& after, std::size_t most,
                                    const std::function<void(const StoredBeacon&)>& each) override;
    std::vector<StationSummary> StationsPage(const std::string& after, std::size_t most) override;
    std::uint64_t BeaconCount() override;
    std::uint64_t StationCount() override;
    void Ping() override;
    std::uint64_t BringValuesUpToDate() override;
    std::optional<StoredBeacon> Newest() override;
    void ReadValues(const TimeRange& range, const std::vector<int>& channels,
                    const std::function<void(const ValueRow&)>& each) override;
    void ReadBuckets(std::int64_t width, std::int64_t fromMs, std::int64_t toMs, const std::vector<int>& channels,
                     const std::function<void(const TrendBucket&)>& each) override;
    std::vector<std::pair<std::string, std::uint64_t>> HeardAlone() override;

    // The log is emptied into the file once it holds this much.
    static constexpr std::uintmax_t WalCheckpointBytes = 16 * 1024 * 1024;

private:
    void BoundLog();
    void KeepValues(std::int64_t id, const std::array<std::uint8_t, SidsFrameBytes>& frame);
    // The decoded values of every beacon stored without them, inside the
    // caller's transaction; how many.
    std::uint64_t AddMissingValues();
    void EnsureAggregates();
    std::filesystem::path walPath_;
    struct Writes;
    struct Reads;
    Writes& Writing();
    Reads& Reading();
    sqlite3* db_ = nullptr;
    std::unique_ptr<Writes> writes_;
    std::unique_ptr<Reads> reads_;
};

}  // namespace velkar::server
