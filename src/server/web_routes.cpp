#include "server/web_routes.h"

#include <chrono>

#include "server/static_files.h"
#include "server/web_api.h"

namespace velkar::server {

namespace {

std::string Dump(const nlohmann::ordered_json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::optional<WebAnswer> WebPage(const std::string& path, const QueryFields& query, const LiveFeed& feed)
{
    if (path == "/api/alarms") {
        const auto active = query.find("active");
        const bool activeOnly = active != query.end() && (active->second == "1" || active->second == "true");
        return WebAnswer{200, "application/json", feed.AlarmsText(activeOnly)};
    }
    if (path == "/api/channels") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ChannelInfo& info : ChannelTable) {
            list.push_back({{"name", std::string(info.Caption)}, {"unit", std::string(info.Unit)}});
        }
        return WebAnswer{200, "application/json", Dump(list)};
    }
    if (auto file = FindStaticFile(path)) {
        return WebAnswer{200, file->Type, std::move(file->Body)};
    }
    return std::nullopt;
}

bool IsWebRead(const std::string& path)
{
    return path == "/api/trends" || path == "/api/passes" || path == "/api/stations.json";
}

WebAnswer WebRead(const std::string& path, const QueryFields& query, const TimeRange& range, Archive& archive,
                  const Limits* limits)
{
    if (path == "/api/stations.json") {
        return {200, "application/json", Dump(StationsJson(archive))};
    }
    if (path == "/api/passes") {
        return {200, "application/json", Dump(PassesJson(archive, range))};
    }
    const auto channelText = query.find("channels");
    const auto channels = ParseChannels(channelText == query.end() ? "44" : channelText->second);
    if (!channels) {
        return {400, "text/plain; charset=utf-8", "channels takes up to 8 channel numbers 0 to 59, as 44,45\n"};
    }
    int columns = 1000;
    if (const auto width = query.find("width"); width != query.end()) {
        try {
            columns = std::stoi(width->second);
        } catch (const std::exception&) {
            return {400, "text/plain; charset=utf-8", "width takes a number of pixels\n"};
        }
    }
    const std::int64_t to = range.To.value_or(NowMs());
    const std::int64_t from = range.From.value_or(to - 24LL * 3600 * 1000);
    if (from >= to) {
        return {400, "text/plain; charset=utf-8", "from must lie before to\n"};
    }
    return {200, "application/json", Dump(TrendsJson(archive, *channels, from, to, columns, limits))};
}

}  // namespace velkar::server
