#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/archive.h"

struct pg_conn;
struct pg_result;

namespace velkar::server {

// The archive in a PostgreSQL database that any number of servers share:
// every write is an upsert on a unique key, so no two of them can race.
// Messages never carry the URL's password.
class PostgresArchive : public Archive {
public:
    // A "postgresql://…" URL (or any connection string libpq takes).
    explicit PostgresArchive(const std::string& url);
    ~PostgresArchive() override;
    PostgresArchive(const PostgresArchive&) = delete;
    PostgresArchive& operator=(const PostgresArchive&) = delete;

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

    // NOTIFY velkar_beacons, sent by every commit of posts. Throws when
    // the connection is lost.
    bool Listen() override;
    bool AwaitNotice(int timeoutMs) override;

private:
    void PrepareValues();
    void EnsureAggregates();
    // The decoded values of every beacon stored without them, inside the
    // caller's transaction; how many.
    std::uint64_t AddMissingValues();
    void Connect();
    void Ready();
    pg_result* Fresh(const std::function<pg_result*()>& exec);
    void BeginRead();
    [[noreturn]] void Fail(const std::string& what, const std::string& message) const;
    void Run(const char* sql, const char* what = nullptr);
    bool TryStore(const std::vector<SidsPost>& posts, std::vector<Stored>& outcomes, std::string& error,
                  bool& retry);

    std::string url_;
    std::vector<std::string> secrets_;  // the password, as written in the URL and as decoded
    pg_conn* db_ = nullptr;
};

}  // namespace velkar::server
