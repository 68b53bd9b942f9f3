#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/alarms.h"
#include "server/answer.h"

namespace velkar::server {

// Watches the archive for new beacons on a thread of its own: after a post
// of this server (Stored) or a commit of another server on the same
// PostgreSQL database (LISTEN/NOTIFY), it reads the newest beacon, judges
// every beacon received since against the limits, and hands each change to
// every open event stream as a Server-Sent Event ("event: now" /
// "event: alarms").
class LiveFeed {
public:
    LiveFeed(std::string database, std::optional<Limits> limits);
    ~LiveFeed();

    void Start();
    void Stop();
    // A post of this server stored a beacon or a station's hearing of one.
    void Stored();
    // An event stream: the current events now, each change from then on.
    void Subscribe(std::shared_ptr<StreamOut> out);
    // Ends every event stream and takes no more (the server stops).
    void EndStreams();

    // The events a new stream starts with.
    std::string CurrentEvents() const;
    // {"active": …, "history": …} as /api/alarms answers.
    std::string AlarmsText(bool activeOnly) const;
    // velkar_channel_value, velkar_alarm_active, velkar_last_beacon_timestamp_seconds.
    std::string MetricsText() const;
    bool HasLimits() const { return book_ != nullptr; }

private:
    void Run();
    void Look(class Archive& archive);
    void Broadcast(const std::string& event);

    std::string database_;
    std::vector<std::shared_ptr<StreamOut>> subscribers_;  // under mutex_
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = true;
    bool stopping_ = false;
    bool streamsEnded_ = false;
    std::unique_ptr<AlarmBook> book_;        // under mutex_
    std::optional<ChannelValues> values_;    // the newest beacon's, under mutex_
    std::int64_t newestMs_ = 0;              // under mutex_
    std::string nowEvent_;                   // under mutex_
    std::string alarmsEvent_;                // under mutex_
    // Beacons judged within LateMs of the newest judged: a post of an older
    // beacon that arrives later is judged once, not again.
    static constexpr std::int64_t LateMs = 60000;
    static constexpr std::chrono::milliseconds LookGap{100};
    std::set<std::pair<std::int64_t, std::array<std::uint8_t, SidsFrameBytes>>> judged_;
    // The archive was empty when first looked at: every beacon since is judged.
    bool startedEmpty_ = false;  // the feed's thread only
    std::thread thread_;
};

// "event: <name>\ndata: <one line>\n\n"
std::string EventText(const std::string& name, const std::string& data);

}  // namespace velkar::server
