/*
 * Turns each beacon's channel values into alarms by comparing every channel that has limits with
 * its band. When a channel changes level, its open alarm is closed and a new one opens if the new
 * level is not Normal. levels_, open_ (alarm ids) and before_ hold the state of each channel. The
 * history is kept newest first and trimmed of its oldest closed alarms. Judge sends a beacon older
 * than the last one judged to JudgeLate, which can only move an open alarm's start earlier.
 */
#include "server/alarms.h"

#include <algorithm>

namespace velkar::server {

AlarmBook::AlarmBook(Limits limits, std::size_t historySize) : limits_(std::move(limits)), historySize_(historySize)
{
    levels_.fill(LimitLevel::Normal);
}

bool AlarmBook::Judge(const ChannelValues& values, std::int64_t receptionMs, const std::vector<std::string>& stations)
{
    // An equal time is not late; it is judged normally.
    if (lastMs_ && receptionMs < *lastMs_) {
        return JudgeLate(values, receptionMs, stations);
    }
    // The time judged before this beacon; it becomes the lower bound for late beacons of any alarm
    // opened now.
    const std::optional<std::int64_t> before = lastMs_;
    lastMs_ = receptionMs;
    bool changed = false;
    for (int c = 0; c < ChannelCount; ++c) {
        const auto at = static_cast<std::size_t>(c);
        const ChannelLimits& limits = limits_.Channels[at];
        if (!limits.Any()) {
            continue;
        }
        const LimitLevel level = Classify(values[at], limits);
        if (level == levels_[at]) {
            continue;
        }
        changed = true;
        if (open_[at] != 0) {
            // The open alarm is always still in the history, because trimming removes only closed
            // alarms.
            for (Alarm& alarm : history_) {
                if (alarm.Id == open_[at]) {
                    alarm.ClosedMs = receptionMs;
                    alarm.ClosingValue = values[at];
                    break;
                }
            }
            open_[at] = 0;
        }
        levels_[at] = level;
        if (level == LimitLevel::Normal) {
            continue;
        }
        Alarm alarm;
        alarm.Id = nextId_++;
        alarm.Channel = c;
        alarm.Level = level;
        Describe(alarm, values[at], receptionMs, stations);
        open_[at] = alarm.Id;
        before_[at] = before;
        history_.push_front(std::move(alarm));
    }
    // The oldest closed alarms make room; an open one always stays.
    while (history_.size() > historySize_) {
        // Searches from the back, where the oldest alarms are. When every alarm is open, the
        // history is left larger than historySize.
        const auto closed = std::find_if(history_.rbegin(), history_.rend(),
                                         [](const Alarm& alarm) { return alarm.ClosedMs.has_value(); });
        if (closed == history_.rend()) {
            break;
        }
        history_.erase(std::next(closed).base());
    }
    return changed;
}

bool AlarmBook::JudgeLate(const ChannelValues& values, std::int64_t receptionMs,
                          const std::vector<std::string>& stations)
{
    bool changed = false;
    for (Alarm& alarm : history_) {
        const auto at = static_cast<std::size_t>(alarm.Channel);
        // Only open alarms count, and only for a beacon strictly between before_ and the opening
        // time.
        if (alarm.Id != open_[at] || receptionMs >= alarm.OpenedMs || (before_[at] && receptionMs <= *before_[at])) {
            continue;
        }
        if (Classify(values[at], limits_.Channels[at]) != alarm.Level) {
            // Narrows the window. With before 100 and opening 300, a late 200 at Normal sets
            // before to 200, so a later late beacon at 150 changes nothing.
            before_[at] = receptionMs;  // the alarm began after this one
            continue;
        }
        // Replaces the value, texts, start time and stations with those of the earlier beacon;
        // this counts as a change although nothing opened or closed.
        Describe(alarm, values[at], receptionMs, stations);
        changed = true;
    }
    return changed;
}

void AlarmBook::Describe(Alarm& alarm, double value, std::int64_t receptionMs,
                         const std::vector<std::string>& stations) const
{
    const ChannelLimits& limits = limits_.Channels[static_cast<std::size_t>(alarm.Channel)];
    alarm.Value = value;
    alarm.Limit = LimitOf(alarm.Level, limits).value_or(0);
    const ViolationNumbers texts = ViolationTexts(value, alarm.Level, limits, LocaleFormat::C());
    alarm.ValueText = texts.Value;
    alarm.LimitText = texts.Limit;
    alarm.OpenedMs = receptionMs;
    alarm.Stations = stations;
}

std::vector<Alarm> AlarmBook::Active() const
{
    std::vector<Alarm> active;
    for (const Alarm& alarm : history_) {
        if (!alarm.ClosedMs) {
            active.push_back(alarm);
        }
    }
    // Each channel has at most one open alarm, so sorting by channel needs no tie-break.
    std::sort(active.begin(), active.end(), [](const Alarm& a, const Alarm& b) { return a.Channel < b.Channel; });
    return active;
}

}  // namespace velkar::server
