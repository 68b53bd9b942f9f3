/*
 * Registers the HTTP API on the router: posts of frames, streamed reads, a health check and
 * metrics. A post passes the rate limit, the token check and decoding, then becomes a Deferred
 * answer that hands the frame to the writer and replies once storage reports back. Reads become
 * Streamed answers whose producers are pulled page by page on the read pool. Health and metrics
 * run on the pool through FromArchive, with a 503 when the pool or the archive fails. Replies are
 * built from the request's version and keep-alive, copied beforehand, and parts is captured by
 * reference, so it must outlive the router.
 */
#include "server/api_routes.h"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "decode/utc_time.h"
#include "server/record_output.h"
#include "server/sids_post.h"

namespace velkar::server {

namespace {

// Beacons read per pull of a records answer.
constexpr std::size_t BeaconsPerPiece = 256;
// Stations read per pull of /api/stations.
constexpr std::size_t StationsPerPiece = 1000;
constexpr int StorageRetry = 10;  // seconds, in a 503's Retry-After

// The answer to a request given later, when the request itself is gone.
Response LaterAnswer(unsigned version, bool keepAlive, http::status status, std::string body, int retryAfter = 0)
{
    // A blank request carrying only the version and keep-alive, so TextAnswer shapes the reply
    // like the original.
    Request shape;
    shape.version(version);
    shape.keep_alive(keepAlive);
    return TextAnswer(shape, status, std::move(body), retryAfter);
}

std::optional<std::int64_t> QueryTime(const Fields& query, const char* name, std::string& bad)
{
    const auto found = query.find(name);
    // A missing or empty parameter leaves that end of the range unset.
    if (found == query.end() || found->second.empty()) {
        return std::nullopt;
    }
    ParsedTime time = ParseReceptionTime(found->second);
    // A parse that succeeds with a negative millisecond count is tried again with "Z" added, and
    // that second result replaces the first.
    if (time.Ok && time.Milliseconds < 0) {
        time = ParseReceptionTime(found->second + "Z");  // UTC without its Z
    }
    if (!time.Ok) {
        // Both times share bad, and "from" is parsed first, so when both are wrong only the
        // message for "to" is kept.
        bad = std::string(name) + " is not an ISO 8601 time: " + found->second;
        return std::nullopt;
    }
    return time.Milliseconds;
}

// A read's records, a page of beacons at a time.
class RecordsProducer : public Producer {
public:
    RecordsProducer(ReadForm form, TimeRange range)
        : range_(range), output_(form, [this](const std::string& data) {
              out_->append(data);
              return true;
          })
    {
    }
    bool Next(ReadPool::Thread& thread, std::string& out) override
    {
        out_ = &out;
        const auto last = thread.Get().ReadPage(range_, after_, BeaconsPerPiece,
                                                [this](const StoredBeacon& beacon) { output_.Add(beacon); });
        // An empty page ends the answer. Finish writes whatever output_ still has to close it.
        if (!last) {
            output_.Finish();
            return false;
        }
        // Paging by key: the next call starts just after the last beacon read.
        after_ = last;
        return true;
    }

private:
    TimeRange range_;
    std::optional<ReadKey> after_;
    std::string* out_ = nullptr;
    RecordOutput output_;
};

// /api/stations: one JSON array, a page of stations at a time.
class StationsProducer : public Producer {
public:
    bool Next(ReadPool::Thread& thread, std::string& out) override
    {
        // Pages by callsign after the last one sent. The first call opens with "[", and the empty
        // page closes with "]\n", or gives "[]\n" when there are no stations at all.
        const auto page = thread.Get().StationsPage(after_, StationsPerPiece);
        out += first_ ? "[" : "";
        for (const StationSummary& s : page) {
            const nlohmann::ordered_json item = {{"callsign", s.Station},
                                                 {"locator", s.Locator},
                                                 {"beacons", s.Beacons},
                                                 {"first_heard", IsoUtc(s.FirstMs, true)},
                                                 {"last_heard", IsoUtc(s.LastMs, true)}};
            out += first_ ? "" : ",";
            // Invalid UTF-8 in a field is replaced instead of throwing, since a throw would cut
            // the answer short.
            out += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            first_ = false;
        }
        if (page.empty()) {
            out += first_ ? "[]\n" : "]\n";
            return false;
        }
        first_ = false;
        after_ = page.back().Station;
        return true;
    }

private:
    std::string after_;
    bool first_ = true;
};

Answer Post(const Call& call, ApiParts& parts)
{
    // The limit first: a client refused for its pace is refused cheaply,
    // whatever it sends.
    if (const int wait = parts.Limit.Take(call.Client)) {
        parts.Counters.Post(PostEnd::Limited);
        parts.Log.Note("429", call.Client, "posts faster than the rate limit");
        return TextAnswer(call.Req, http::status::too_many_requests, "too many posts: try again later\n", wait);
    }
    // A rate-limited client is refused before its token is checked.
    if (!Authorized(call, parts.Options.Token)) {
        parts.Counters.Post(PostEnd::Unauthorized);
        parts.Log.Note("401", call.Client, "a post without a valid token");
        return Unauthorized(call);
    }
    auto fields = DecodeForm(call.Req.body());
    if (auto* fault = std::get_if<std::string>(&fields)) {
        parts.Counters.Post(PostEnd::Rejected);
        parts.Log.Note("400", call.Client, *fault);
        return TextAnswer(call.Req, http::status::bad_request, *fault + "\n");
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Accepts frame times from SinceMs up to the present moment.
    auto read = ReadSidsPost(std::get<Fields>(fields), parts.Options.Norad,
                             {parts.Options.SinceMs, static_cast<std::int64_t>(now.count())});
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
        parts.Counters.Post(PostEnd::Rejected);
        parts.Log.Note("400", call.Client, refusal->Reason);
        return TextAnswer(call.Req, http::status::bad_request, refusal->Reason + "\n");
    }
    // Held by shared_ptr because std::function needs a copyable lambda. The frame is moved into
    // the writer once, when Start runs.
    auto post = std::make_shared<SidsPost>(std::get<SidsPost>(std::move(read)));
    const unsigned version = call.Req.version();
    const bool keepAlive = call.Req.keep_alive();
    Deferred deferred;
    deferred.Start = [&parts, post, version, keepAlive](Reply reply) {
        parts.Writer.Add(std::move(*post), [&parts, reply, version, keepAlive](std::optional<Stored> stored,
                                                                              const std::string& error) {
            if (!stored) {
                parts.Counters.Post(PostEnd::Failed);
                parts.Log.Note("storage", "", "could not store a post: " + error);
                // Storage failures ask the client to retry after StorageRetry seconds.
                reply(LaterAnswer(version, keepAlive, http::status::service_unavailable,
                                  "could not store the frame; try again\n", StorageRetry));
                return;
            }
            // A frame stored before gets 200 and a new one gets 201, so a client can resend
            // without harm.
            const bool duplicate = *stored == Stored::Duplicate;
            parts.Counters.Post(duplicate ? PostEnd::Duplicate : PostEnd::Stored);
            reply(LaterAnswer(version, keepAlive, duplicate ? http::status::ok : http::status::created,
                              duplicate ? "already stored\n" : "stored\n"));
        });
    };
    return deferred;
}

Answer Read(const Call& call, ApiParts& parts, std::optional<ReadForm> form)
{
    // Reads need the token only on a private server.
    if (parts.Options.Private && !Authorized(call, parts.Options.Token)) {
        parts.Log.Note("401", call.Client, "a read without a valid token");
        return Unauthorized(call);
    }
    Streamed streamed;
    streamed.Head = Response{http::status::ok, call.Req.version()};
    streamed.Head.set(http::field::server, "velkar-server");
    // No form means the station list in JSON.
    if (!form) {
        streamed.Head.set(http::field::content_type, "application/json");
        streamed.Body = std::make_shared<StationsProducer>();
        return streamed;
    }
    std::string bad;
    const TimeRange range{QueryTime(call.Query, "from", bad), QueryTime(call.Query, "to", bad)};
    if (!bad.empty()) {
        return TextAnswer(call.Req, http::status::bad_request, bad + "\n");
    }
    static const std::map<ReadForm, const char*> types = {{ReadForm::RecordsJsonl, "application/x-ndjson"},
                                                          {ReadForm::AnalysisCsv, "text/csv; charset=utf-8"},
                                                          {ReadForm::Frames, "text/plain; charset=utf-8"},
                                                          {ReadForm::Telemetry, "application/x-ndjson"}};
    // at() throws for a form not listed; the four forms routed below are all in the map.
    streamed.Head.set(http::field::content_type, types.at(*form));
    streamed.Body = std::make_shared<RecordsProducer>(*form, range);
    return streamed;
}

// An answer made on the read pool with the archive, 503 when it cannot be.
Answer FromArchive(const Call& call, ApiParts& parts, std::function<Response(Archive&, const Request&)> make,
                   std::chrono::milliseconds within = {})
{
    Request shape;
    shape.version(call.Req.version());
    shape.keep_alive(call.Req.keep_alive());
    Deferred deferred;
    deferred.Within = within;
    // Built ahead of time and given in place of the reply when within passes; the default of 0
    // sets no limit.
    deferred.Late = std::make_shared<Response>(TextAnswer(shape, http::status::service_unavailable,
                                                          "the archive does not answer\n", StorageRetry));
    deferred.Start = [&parts, shape, make = std::move(make)](Reply reply) {
        const bool queued = parts.Pool.Submit([&parts, shape, make, reply](ReadPool::Thread& thread) {
            try {
                // Any exception from make, such as a failed Ping, becomes a 503 instead of leaving
                // the request unanswered.
                reply(make(thread.Get(), shape));
            } catch (const std::exception& e) {
                parts.Log.Note("storage", "", e.what());
                reply(TextAnswer(shape, http::status::service_unavailable, "the archive cannot be reached\n",
                                 StorageRetry));
            }
        });
        // Submit refuses when the pool cannot take the task; the client is told to retry after 1
        // second.
        if (!queued) {
            reply(TextAnswer(shape, http::status::service_unavailable, "too busy; try again\n", 1));
        }
    };
    return deferred;
}

}  // namespace

static bool SameToken(std::string_view given, const std::string& token)
{
    // A length mismatch already makes the result false. The loop still runs over every byte of the
    // token, padding a shorter given with 0, so the time taken does not depend on where the first
    // difference lies. "abc" against "abd" gives 'c'^'d' = 7, so false.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
                      static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}

bool Authorized(const Call& call, const std::string& token)
{
    const auto header = call.Req[http::field::authorization];
    const std::string_view given(header.data(), header.size());
    // An empty configured token lets every request through. Otherwise the header must be exactly
    // "Token " (6 characters) followed by the token.
    return token.empty() || (given.starts_with("Token ") && SameToken(given.substr(6), token));
}

Response Unauthorized(const Call& call)
{
    Response answer = TextAnswer(call.Req, http::status::unauthorized, "a valid token is needed\n");
    answer.set(http::field::www_authenticate, "Token realm=\"velkar-server\"");
    return answer;
}

void AddApiRoutes(Router& router, ApiParts& parts)
{
    for (const char* path : {"/", "/api/telemetry", "/api/telemetry/"}) {
        // The same post handler serves all three paths.
        router.Add(http::verb::post, path, [&parts](const Call& call) { return Post(call, parts); });
    }
    const std::pair<const char*, std::optional<ReadForm>> reads[] = {
        {"/api/records.jsonl", ReadForm::RecordsJsonl}, {"/api/records.csv", ReadForm::AnalysisCsv},
        {"/api/frames", ReadForm::Frames},             {"/api/telemetry.jsonl", ReadForm::Telemetry},
        {"/api/stations", std::nullopt}};
    for (const auto& [path, form] : reads) {
        // form = form copies the binding into the lambda, because structured bindings cannot be
        // captured directly in C++17.
        router.Add(http::verb::get, path, [&parts, form = form](const Call& call) { return Read(call, parts, form); });
    }
    router.Add(http::verb::get, "/healthz", [&parts](const Call& call) {
        return FromArchive(
            call, parts,
            [](Archive& archive, const Request& shape) {
                archive.Ping();
                return TextAnswer(shape, http::status::ok, "ok\n");
            },
            std::chrono::seconds(1));
    });
    router.Add(http::verb::get, "/metrics", [&parts](const Call& call) -> Answer {
        // Metrics need the token only on a private server that has not opened them.
        if (parts.Options.Private && !parts.Options.MetricsOpen && !Authorized(call, parts.Options.Token)) {
            return Unauthorized(call);
        }
        return FromArchive(call, parts, [&parts](Archive& archive, const Request& shape) {
            Response answer = TextAnswer(shape, http::status::ok,
                                         parts.Counters.Text(parts.Writer.Beacons(), archive.StationCount()));
            answer.set(http::field::content_type, "text/plain; version=0.0.4");
            return answer;
        });
    });
}

}  // namespace velkar::server
