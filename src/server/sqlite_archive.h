#pragma once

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
    std::vector<StationSummary> Stations() override;
    std::uint64_t BeaconCount() override;
    std::uint64_t BringValuesUpToDate() override;
    std::optional<StoredBeacon> Newest() override;
    void ReadValues(const TimeRange& range, const std::vector<int>& channels,
                    const std::function<void(std::int64_t ms, const double* values)>& each) override;
    std::vector<std::pair<std::string, std::uint64_t>> HeardAlone() override;

private:
    void KeepValues(std::int64_t id, const std::array<std::uint8_t, SidsFrameBytes>& frame);
    struct Statements;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
};

}  // namespace velkar::server
