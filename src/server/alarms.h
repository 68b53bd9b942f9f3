#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "server/decoded_values.h"
#include "view/limits.h"

namespace velkar::server {

// One channel out of its band: opened by the beacon that left it, closed by
// the one that came back (or moved to another level).
struct Alarm {
    std::uint64_t Id = 0;
    int Channel = 0;
    LimitLevel Level = LimitLevel::Normal;
    double Value = 0;           // the value that opened it
    double Limit = 0;           // the limit it passed
    std::string ValueText;      // both to the digit that decides
    std::string LimitText;
    std::int64_t OpenedMs = 0;  // earliest reception of that beacon
    std::vector<std::string> Stations;
    std::optional<std::int64_t> ClosedMs;
    std::optional<double> ClosingValue;
};

// Judges each new beacon against the limits. A beacon received before the
// newest one judged cannot reopen or close what the newest values say; it
// only moves an open alarm's start back to itself where it lies between the
// beacon judged before the opening one and that one, at the same level (a
// second server hearing two stations' posts in the other order opens the
// same alarm).
class AlarmBook {
public:
    explicit AlarmBook(Limits limits, std::size_t historySize = 1000);

    // True when an alarm opened or closed.
    bool Judge(const ChannelValues& values, std::int64_t receptionMs, const std::vector<std::string>& stations);

    const Limits& LimitSet() const { return limits_; }
    // Open alarms, by channel.
    std::vector<Alarm> Active() const;
    // Newest first, open ones included; at most historySize.
    const std::deque<Alarm>& History() const { return history_; }
    // The level a channel stands at now.
    LimitLevel LevelOf(int channel) const { return levels_[static_cast<std::size_t>(channel)]; }
    std::optional<std::int64_t> LastJudgedMs() const { return lastMs_; }

private:
    bool JudgeLate(const ChannelValues& values, std::int64_t receptionMs, const std::vector<std::string>& stations);
    void Describe(Alarm& alarm, double value, std::int64_t receptionMs, const std::vector<std::string>& stations) const;

    Limits limits_;
    std::size_t historySize_;
    std::array<LimitLevel, ChannelCount> levels_{};
    std::array<std::uint64_t, ChannelCount> open_{};  // id of the open alarm, 0 for none
    std::array<std::optional<std::int64_t>, ChannelCount> before_{};  // judged last before the open alarm's start
    std::deque<Alarm> history_;
    std::optional<std::int64_t> lastMs_;
    std::uint64_t nextId_ = 1;
};

}  // namespace velkar::server
