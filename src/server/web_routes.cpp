/*
 * Registers the web routes: open static pages, and API routes behind an optional token check.
 * Channel and alarm answers are built on the calling thread. Trends, passes, stations and
 * single-beacon reads are checked, then handed to the read pool as deferred work that answers
 * through a reply callback. The events route opens an endless text/event-stream that the feed
 * pushes into. Every answer built here carries the page headers set by SetPageHeaders.
 */
#include "server/web_routes.h"

#include <chrono>

#include "decode/utc_time.h"
#include "server/api_routes.h"
#include "server/web_api.h"
#include "server/web_files.h"

namespace velkar::server {

namespace {

// Passed to TextAnswer with the 503 sent when the archive read throws; the busy answer passes 1
// instead.
constexpr int StorageRetry = 10;

std::string Dump(const nlohmann::ordered_json& json)
{
    // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Response Typed(const Request& shape, http::status status, std::string body, const std::string& type)
{
    Response answer = TextAnswer(shape, status, std::move(body));
    answer.set(http::field::content_type, type);
    answer.set(http::field::cache_control, "no-store");
    SetPageHeaders(answer);
    return answer;
}

std::optional<std::int64_t> QueryTime(const Fields& query, const char* name, bool& bad)
{
    const auto found = query.find(name);
    if (found == query.end() || found->second.empty()) {
        return std::nullopt;
    }
    // A time that parses but comes out negative is parsed again with "Z" appended, and that second
    // result is the one used.
    ParsedTime time = ParseReceptionTime(found->second);
    if (time.Ok && time.Milliseconds < 0) {
        time = ParseReceptionTime(found->second + "Z");
    }
    if (!time.Ok) {
        bad = true;
        return std::nullopt;
    }
    return time.Milliseconds;
}

// A read of the pages, made on the read pool.
Answer PoolRead(const Call& call, WebParts& parts)
{
    bool bad = false;
    // Both times are parsed before bad is checked, so either one being malformed gives the same
    // 400.
    const TimeRange range{QueryTime(call.Query, "from", bad), QueryTime(call.Query, "to", bad)};
    if (bad) {
        return TextAnswer(call.Req, http::status::bad_request, "from and to are ISO 8601 times\n");
    }
    std::optional<std::int64_t> at;
    if (call.Path == "/api/beacon") {
        at = QueryTime(call.Query, "at", bad);
        if (bad || !at) {
            return TextAnswer(call.Req, http::status::bad_request, "at is an ISO 8601 time\n");
        }
    }
    std::vector<int> channels;
    int columns = 1000;
    if (call.Path == "/api/trends") {
        const auto text = call.Query.find("channels");
        const auto chosen = ParseChannels(text == call.Query.end() ? "44" : text->second);
        if (!chosen) {
            return TextAnswer(call.Req, http::status::bad_request,
                              "channels takes up to 8 channel numbers 0 to 59, as 44,45\n");
        }
        channels = *chosen;
        if (const auto width = call.Query.find("width"); width != call.Query.end()) {
            try {
                columns = std::stoi(width->second);
            } catch (const std::exception&) {
                return TextAnswer(call.Req, http::status::bad_request, "width takes a number of pixels\n");
            }
        }
    }
    // Only the HTTP version and keep-alive are copied into a fresh request, because the answer is
    // built later on a pool thread, after the call's request may be gone.
    Request shape;
    shape.version(call.Req.version());
    shape.keep_alive(call.Req.keep_alive());
    Deferred deferred;
    // Everything but parts is captured by value for the same reason; parts is held by reference
    // and must outlive the pool's work.
    deferred.Start = [&parts, shape, path = call.Path, range, at, channels, columns](Reply reply) {
        const bool queued = parts.Pool.Submit([&parts, shape, path, range, at, channels, columns, reply](ReadPool::Thread& thread) {
            try {
                Archive& archive = thread.Get();
                std::string body;
                if (path == "/api/beacon") {
                    body = Dump(BeaconAtJson(archive, *at));
                } else if (path == "/api/stations.json") {
                    body = Dump(StationsJson(archive));
                } else if (path == "/api/passes") {
                    body = Dump(PassesJson(archive, range));
                } else {
                    const std::int64_t to = range.To.value_or(NowMs());
                    const std::int64_t from = range.From.value_or(to - 24LL * 3600 * 1000);
                    if (from >= to) {
                        reply(TextAnswer(shape, http::status::bad_request, "from must lie before to\n"));
                        return;
                    }
                    const Limits* limits = parts.Options.AlarmLimits ? &*parts.Options.AlarmLimits : nullptr;
                    body = TrendsText(archive, channels, from, to, columns, limits);
                }
                reply(Typed(shape, http::status::ok, std::move(body), "application/json"));
            } catch (const std::exception& e) {
                // The thread's archive is dropped on any error, so the next read on this thread
                // presumably gets a fresh one from Get().
                thread.Forget();
                reply(TextAnswer(shape, http::status::service_unavailable, "the archive cannot be reached\n",
                                 StorageRetry));
            }
        });
        // Submit refusing the work (queue full) answers at once with 503 instead of leaving the
        // reply unsent.
        if (!queued) {
            reply(TextAnswer(shape, http::status::service_unavailable, "too busy; try again\n", 1));
        }
    };
    return deferred;
}

}  // namespace

void SetPageHeaders(Response& response)
{
    response.set("Content-Security-Policy", "default-src 'self'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
}

void AddWebRoutes(Router& router, WebParts& parts)
{
    // The pages themselves are open: a private server's page asks for the token.
    const auto file = [](const Call& call) -> Answer {
        // Static files are read without the token check; only the routes wrapped by guarded below
        // need it.
        const std::string path = call.Path == "/" ? "/" : call.Path;
        auto found = FindWebFile(path);
        if (!found) {
            return TextAnswer(call.Req, http::status::not_found, "no such place\n");
        }
        Response answer = Typed(call.Req, http::status::ok, std::move(found->Body), found->Type);
        // no-cache replaces Typed's no-store, so browsers may keep the file but must revalidate
        // it.
        answer.set(http::field::cache_control, "no-cache");
        return answer;
    };
    router.Add(http::verb::get, "/", file);
    router.Add(http::verb::get, "/index.html", file);
    router.AddPrefix(http::verb::get, "/web/", file);
    router.AddPrefix(http::verb::get, "/dygraphs/", file);

    // Wraps a handler so that on a private server a call without the right token gets Unauthorized
    // before the handler runs.
    const auto guarded = [&parts](auto handler) {
        return [&parts, handler](const Call& call) -> Answer {
            if (parts.Options.Private && !Authorized(call, parts.Options.Token)) {
                return Unauthorized(call);
            }
            return handler(call);
        };
    };
    router.Add(http::verb::get, "/api/channels", guarded([](const Call& call) -> Answer {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const ChannelInfo& info : ChannelTable) {
                       list.push_back({{"name", std::string(info.Caption)}, {"unit", std::string(info.Unit)}});
                   }
                   return Typed(call.Req, http::status::ok, Dump(list), "application/json");
               }));
    router.Add(http::verb::get, "/api/alarms", guarded([&parts](const Call& call) -> Answer {
                   const auto active = call.Query.find("active");
                   // Only "1" or "true" select active alarms; any other value, or none, includes
                   // the history.
                   const bool only = active != call.Query.end() && (active->second == "1" || active->second == "true");
                   return Typed(call.Req, http::status::ok, parts.Feed.AlarmsText(only), "application/json");
               }));
    for (const char* path : {"/api/trends", "/api/passes", "/api/stations.json", "/api/beacon"}) {
        // The four reads share PoolRead, which picks the work by path.
        router.Add(http::verb::get, path, guarded([&parts](const Call& call) { return PoolRead(call, parts); }));
    }
    router.Add(http::verb::get, "/api/events", guarded([&parts](const Call& call) -> Answer {
                   Streamed streamed;
                   streamed.Head = Response{http::status::ok, call.Req.version()};
                   streamed.Head.set(http::field::server, "velkar-server");
                   streamed.Head.set(http::field::content_type, "text/event-stream");
                   streamed.Head.set(http::field::cache_control, "no-store");
                   SetPageHeaders(streamed.Head);
                   // Endless keeps the stream open; Push hands its output to the feed, which then
                   // writes events to it.
                   streamed.Endless = true;
                   streamed.Push = [&parts](std::shared_ptr<StreamOut> out) { parts.Feed.Subscribe(std::move(out)); };
                   return streamed;
               }));
}

}  // namespace velkar::server
