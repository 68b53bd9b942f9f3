/*
 * Keeps the two Server-Sent Events a new stream starts with, "now" and "alarms", and a feed thread
 * that refreshes them. Stored marks the feed dirty. Run, on its own thread, opens the archive,
 * waits for that flag or a database notice, and calls Look. Look reads the newest beacon, judges
 * fresh beacons with the AlarmBook and broadcasts each event whose text changed. Subscribers, the
 * cached events, the decoded values and the book sit under mutex_, so the answer methods can run
 * on request threads while the feed works.
 */
#include "server/live_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "server/archive.h"
#include "server/web_api.h"

namespace velkar::server {

namespace {

// Indent -1 gives one compact line, as an SSE data field needs; invalid UTF-8 is replaced rather
// than thrown on.
std::string Dump(const nlohmann::ordered_json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Escapes a Prometheus label value: a backslash or quote gets a backslash before it and a newline
// becomes a space, so a"b is written a\"b.
std::string LabelValue(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

// Prometheus spells non-finite samples NaN, +Inf and -Inf; %.17g prints enough digits for a double
// to read back unchanged.
std::string Sample(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

// data must hold no newline, or the client would read the rest as separate fields; the blank line
// ends the event.
std::string EventText(const std::string& name, const std::string& data)
{
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// Without limits book_ stays null. Until the first look, a new stream gets a "now" event of null.
LiveFeed::LiveFeed(std::string database, std::optional<Limits> limits) : database_(std::move(database))
{
    if (limits) {
        book_ = std::make_unique<AlarmBook>(std::move(*limits));
    }
    nowEvent_ = EventText("now", "null");
    alarmsEvent_ = EventText("alarms", Dump(AlarmsJson(book_.get(), false)));
}

LiveFeed::~LiveFeed()
{
    Stop();
}

void LiveFeed::Start()
{
    thread_ = std::thread([this] { Run(); });
}

void LiveFeed::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // The thread is joined first, so no Broadcast from Look can write to a stream after End.
    std::lock_guard lock(mutex_);
    for (const auto& out : subscribers_) {
        out->End();
    }
    subscribers_.clear();
}

void LiveFeed::EndStreams()
{
    std::lock_guard lock(mutex_);
    // Unlike Stop, the feed thread keeps running; only the streams end, and Subscribe refuses new
    // ones from now on.
    streamsEnded_ = true;
    for (const auto& out : subscribers_) {
        out->End();
    }
    subscribers_.clear();
}

void LiveFeed::Subscribe(std::shared_ptr<StreamOut> out)
{
    std::lock_guard lock(mutex_);
    if (stopping_ || streamsEnded_) {
        out->End();
        return;
    }
    // Written under the lock, so no broadcast slips in before the first events; "retry: 1000" asks
    // the browser to reconnect after one second. A stream whose first write fails is not kept.
    if (out->Write("retry: 1000\n\n" + nowEvent_ + alarmsEvent_)) {
        subscribers_.push_back(std::move(out));
    }
}

void LiveFeed::Broadcast(const std::string& event)
{
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [&](const std::shared_ptr<StreamOut>& out) { return !out->Write(event); });
}

void LiveFeed::Stored()
{
    {
        std::lock_guard lock(mutex_);
        // Wakes Run even without notices, so a post of this server is seen without waiting out the
        // one-second poll.
        dirty_ = true;
    }
    wake_.notify_all();
}

std::string LiveFeed::CurrentEvents() const
{
    std::lock_guard lock(mutex_);
    return nowEvent_ + alarmsEvent_;
}

std::string LiveFeed::AlarmsText(bool activeOnly) const
{
    std::lock_guard lock(mutex_);
    return Dump(AlarmsJson(book_.get(), activeOnly)) + "\n";
}

std::string LiveFeed::MetricsText() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    if (values_) {
        text += "# HELP velkar_channel_value The newest beacon's channel values in engineering units.\n"
                "# TYPE velkar_channel_value gauge\n";
        for (int c = 0; c < ChannelCount; ++c) {
            text += "velkar_channel_value{channel=\"" + LabelValue(ChannelTable[static_cast<std::size_t>(c)].Caption) +
                    "\"} " + Sample((*values_)[static_cast<std::size_t>(c)]) + "\n";
        }
        text += "# HELP velkar_last_beacon_timestamp_seconds Earliest reception of the newest beacon.\n"
                "# TYPE velkar_last_beacon_timestamp_seconds gauge\nvelkar_last_beacon_timestamp_seconds " +
                Sample(static_cast<double>(newestMs_) / 1000.0) + "\n";
    }
    if (book_) {
        text += "# HELP velkar_alarm_active 1 while a channel stands beyond that limit.\n"
                "# TYPE velkar_alarm_active gauge\n";
        static constexpr LimitLevel levels[] = {LimitLevel::RedLow, LimitLevel::YellowLow, LimitLevel::YellowHigh,
                                                LimitLevel::RedHigh};
        for (int c = 0; c < ChannelCount; ++c) {
            const ChannelLimits& limits = book_->LimitSet().Channels[static_cast<std::size_t>(c)];
            // One sample per channel and level that has a limit: 1 for the level the book holds
            // the channel at, 0 for the rest, so a channel at YellowHigh with all four limits
            // reads 0, 0, 1, 0.
            for (const LimitLevel level : levels) {
                if (!LimitOf(level, limits)) {
                    continue;
                }
                text += "velkar_alarm_active{channel=\"" + LabelValue(ChannelTable[static_cast<std::size_t>(c)].Caption) +
                        "\",level=\"" + LabelValue(LevelText(level)) + "\"} " +
                        (book_->LevelOf(c) == level ? "1" : "0") + "\n";
            }
        }
    }
    return text;
}

void LiveFeed::Run()
{
    // Opened on the feed's thread only; after a failure it is dropped and opened again on a later
    // pass.
    std::unique_ptr<Archive> archive;
    bool listening = false;
    auto lastSent = std::chrono::steady_clock::now();
    for (;;) {
        // A comment each second: a client that is gone is found out at the
        // second write after it left, so that a page loaded again and again
        // does not keep the streams it left open for long.
        if (std::chrono::steady_clock::now() - lastSent > std::chrono::seconds(1)) {
            Broadcast(": still here\n\n");
            lastSent = std::chrono::steady_clock::now();
        }
        {
            std::unique_lock lock(mutex_);
            if (stopping_) {
                return;
            }
            // When the archive offers no notices, the feed polls, sleeping up to a second unless
            // Stored sets dirty_.
            if (!listening) {
                wake_.wait_for(lock, std::chrono::seconds(1), [this] { return dirty_ || stopping_; });
                if (stopping_) {
                    return;
                }
            }
        }
        try {
            if (!archive) {
                archive = OpenArchive(database_);
                listening = archive->Listen();
                std::lock_guard lock(mutex_);
                dirty_ = true;  // what was committed before listening
            }
            bool look = false;
            // With notices, AwaitNotice's bounded wait replaces that sleep, and a notice from any
            // server counts like dirty_.
            if (listening) {
                look = archive->AwaitNotice(100);
            }
            {
                std::lock_guard lock(mutex_);
                look = look || dirty_;
                // Cleared before Look, so a Stored arriving during the look sets it again and is
                // not lost.
                dirty_ = false;
            }
            if (look) {
                Look(*archive);
                // Under a stream of posts the newest is looked at ten times a
                // second, not once a post: every stream stays within 1 s and
                // the posts keep their pace whatever the streams open.
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, LookGap, [this] { return stopping_; });
            }
        } catch (const std::exception& e) {
            std::cerr << "velkar-server: the live feed could not read the archive: " << e.what() << "\n";
            // Any failure, in opening or in a look, drops the connection; a fresh one is tried
            // after a second's pause unless Stop comes first.
            archive.reset();
            listening = false;
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
        }
    }
}

void LiveFeed::Look(Archive& archive)
{
    const std::optional<StoredBeacon> newest = archive.Newest();
    // An empty archive leaves the events as they are; startedEmpty_ makes every later beacon a
    // candidate for judging.
    if (!newest) {
        startedEmpty_ = true;
        return;
    }
    std::string alarms;
    if (book_) {
        // Every beacon not judged yet that was received since shortly before
        // the one judged last (a station may post late), or every beacon if
        // the archive was empty at start, in reception order.
        std::vector<StoredBeacon> fresh;
        std::optional<std::int64_t> since;
        {
            std::lock_guard lock(mutex_);
            since = book_->LastJudgedMs();
        }
        if (since || startedEmpty_) {
            // With the last judgment at 1,000,000 ms, beacons from 940,000 ms on are read and
            // judged_ weeds out those already seen. With startedEmpty_ and nothing judged, the
            // whole archive is read.
            const std::optional<std::int64_t> from = since ? std::optional(*since - LateMs) : std::nullopt;
            archive.Read(TimeRange{from, std::nullopt}, [&](const StoredBeacon& beacon) {
                if (judged_.count({beacon.EarliestMs, beacon.Frame}) == 0) {
                    fresh.push_back(beacon);
                }
                return true;
            });
            // The book is fed in order of earliest reception; stable_sort keeps the archive's
            // order among equal times.
            std::stable_sort(fresh.begin(), fresh.end(),
                             [](const StoredBeacon& a, const StoredBeacon& b) { return a.EarliestMs < b.EarliestMs; });
        } else {
            fresh.push_back(*newest);  // at start: the newest values stand
        }
        bool changed = false;
        for (const StoredBeacon& beacon : fresh) {
            std::vector<std::string> stations;
            for (const Sighting& s : beacon.HeardBy) {
                stations.push_back(s.Station);
            }
            // Locked per beacon, so metrics and alarm answers wait for one judgment at most.
            std::lock_guard lock(mutex_);
            changed = book_->Judge(DecodedValues(beacon.Frame), beacon.EarliestMs, stations) || changed;
            judged_.insert({beacon.EarliestMs, beacon.Frame});
        }
        if (const std::optional<std::int64_t> last = book_->LastJudgedMs()) {
            std::lock_guard lock(mutex_);
            // Entries older than LateMs before the newest judgment are dropped: Read never starts
            // that early again, so they cannot match and the set stays bounded.
            judged_.erase(judged_.begin(), judged_.lower_bound({*last - LateMs, {}}));
        }
        if (changed) {
            std::lock_guard lock(mutex_);
            alarms = EventText("alarms", Dump(AlarmsJson(book_.get(), false)));
            alarmsEvent_ = alarms;
        }
    }
    const std::string now = EventText("now", Dump(NowJson(newest)));
    bool nowChanged = false;
    {
        std::lock_guard lock(mutex_);
        values_ = DecodedValues(newest->Frame);
        newestMs_ = newest->EarliestMs;
        nowChanged = now != nowEvent_;
        nowEvent_ = now;
    }
    // Nothing is sent when a look finds the same event text as before.
    if (nowChanged) {
        Broadcast(now);
    }
    if (!alarms.empty()) {
        Broadcast(alarms);
    }
}

}  // namespace velkar::server
