// The server's routing without sockets: requests in, answers out.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "server/api_routes.h"
#include "server/form_fields.h"
#include "server/static_files.h"
#include "decode/utc_time.h"
#include "support/test_support.h"

namespace velkar::server {
namespace {

// 280 hex digits, so a 140-byte frame of 0xAA, the form a post's frame field needs.
const std::string Frame(280, 'A');

// Builds the API over an archive file in a temporary folder. writer, pool, limit and parts are
// made in the body, after dir and options exist, and parts last since it is built from the others.
// Members are destroyed in reverse order, so the router and all parts go before dir.
struct Rig {
    explicit Rig(ServerOptions o = {}) : options(std::move(o))
    {
        options.Database = (dir.Path() / "archive.sqlite").string();
        writer = std::make_unique<PostWriter>(OpenArchive(options.Database));
        pool = std::make_unique<ReadPool>(options.Database, 1, 8);
        // The burst is four times the rate.
        limit = std::make_unique<RateLimit>(options.RateLimit, options.RateLimit * 4);
        parts = std::make_unique<ApiParts>(ApiParts{options, *writer, *pool, metrics, *limit, log});
        AddApiRoutes(router, *parts);
    }
    // The status and body of an answer, a deferred one waited for.
    std::pair<int, std::string> Ask(const Request& request, Response* whole = nullptr)
    {
        Answer answer = router.Handle(request, "192.0.2.7");
        Response response;
        if (auto* now = std::get_if<Response>(&answer)) {
            response = *now;
        } else if (auto* later = std::get_if<Deferred>(&answer)) {
            std::promise<Response> given;
            later->Start([&given](Response r) { given.set_value(std::move(r)); });
            response = given.get_future().get();
        } else {
            // For a streamed answer only the head is taken.
            response = std::get<Streamed>(answer).Head;
        }
        if (whole != nullptr) {
            *whole = response;
        }
        return {response.result_int(), response.body()};
    }

    test::TempDir dir;
    ServerOptions options;
    std::ostringstream logged;
    QuietLog log{logged};
    Metrics metrics;
    std::unique_ptr<PostWriter> writer;
    std::unique_ptr<ReadPool> pool;
    std::unique_ptr<RateLimit> limit;
    std::unique_ptr<ApiParts> parts;
    Router router;
};

// HTTP/1.1 requests get a Host header, 1.0 requests none. prepare_payload then sets the body's
// framing headers to match.
Request Make(http::verb method, std::string target, std::string body = {}, unsigned version = 11)
{
    Request request{method, target, version};
    if (version == 11) {
        request.set(http::field::host, "example.org");
    }
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
}

// A form body with the three fields a post needs, a valid frame included.
std::string PostBody(const std::string& timestamp, const std::string& source = "N0CALL")
{
    return "source=" + source + "&timestamp=" + timestamp + "&frame=" + Frame;
}

TEST(Router, FramingHostAndTargetsAreCheckedBeforeAnyRoute)
{
    Rig rig;
    // Applies a change to a copy of the request and returns it, so one case can be built in one
    // expression.
    const auto with = [](Request r, auto change) {
        change(r);
        return r;
    };
    const struct {
        const char* What;
        Request Req;
        int Status;
    } cases[] = {
        {"no Host", with(Make(http::verb::get, "/healthz"), [](Request& r) { r.erase(http::field::host); }), 400},
        {"two Hosts", with(Make(http::verb::get, "/healthz"), [](Request& r) { r.insert(http::field::host, "b"); }), 400},
        {"HTTP/1.0 without Host", Make(http::verb::get, "/healthz", {}, 10), 200},
        {"two Content-Lengths",
         with(Make(http::verb::post, "/api/telemetry/", "a=1"), [](Request& r) { r.insert(http::field::content_length, "3"); }),
         400},
        {"Transfer-Encoding not ending in chunked",
         with(Make(http::verb::post, "/api/telemetry/", "a=1"), [](Request& r) { r.set(http::field::transfer_encoding, "gzip"); }),
         400},
        {"Transfer-Encoding gzip, chunked",
         with(Make(http::verb::post, "/api/telemetry/"), [](Request& r) {
             r.erase(http::field::content_length);
             // With chunked last and no Content-Length the framing is valid, but gzip is a coding
             // the server does not offer, hence 501.
             r.set(http::field::transfer_encoding, "gzip, chunked");
         }),
         501},
        {"Transfer-Encoding chunked with Content-Length",
         with(Make(http::verb::post, "/api/telemetry/", "a=1"), [](Request& r) { r.set(http::field::transfer_encoding, "chunked"); }),
         400},
        {"absolute-form target", Make(http::verb::get, "http://example.org/healthz"), 200},
        {"absolute-form of another scheme", Make(http::verb::get, "ftp://example.org/healthz"), 400},
        {"asterisk target", Make(http::verb::get, "*"), 400},
        {"unknown path", Make(http::verb::get, "/nowhere"), 404},
        {"DELETE", Make(http::verb::delete_, "/api/frames"), 405},
        {"a query field twice", Make(http::verb::get, "/api/frames?from=2024-01-01&from=2024-01-02"), 400},
        {"a bad query escape", Make(http::verb::get, "/api/frames?from=%zz"), 400},
    };
    // Every case goes through the same rig, one after the other.
    for (const auto& c : cases) {
        EXPECT_EQ(rig.Ask(c.Req).first, c.Status) << c.What;
    }
    Response refused;
    rig.Ask(Make(http::verb::delete_, "/api/frames"), &refused);
    // A 405 lists the methods the path does accept.
    EXPECT_EQ(refused[http::field::allow], "GET, HEAD");
}

TEST(Router, AQueryIsReadToTheEndOfItsViewAndNoFurther)
{
    // A query is a view into the request's target, with more after it.
    const std::string target = "from=2024-01-01T00%3A00%3A00Z&to=2024-01-02 HTTP/1.1\r\nHost: x";
    // The view stops at the space. Decoding must end there, leaving out the rest of the request
    // line, and "%3A" becomes ':'.
    const auto fields = DecodeForm(std::string_view(target).substr(0, target.find(' ')));
    ASSERT_TRUE(std::holds_alternative<Fields>(fields));
    EXPECT_EQ(std::get<Fields>(fields).at("from"), "2024-01-01T00:00:00Z");
    EXPECT_EQ(std::get<Fields>(fields).at("to"), "2024-01-02");
}

TEST(Router, PostsOutsidePlausibleTimesOrWithAFieldTwiceAreRefused)
{
    Rig rig;
    // All timestamps are built from one reading of the clock. 200 s ahead is accepted and 400 s
    // refused, and 2000-01-01T00:00:00Z is still allowed.
    const auto now = std::chrono::system_clock::now();
    const auto ahead = [&](std::chrono::seconds by) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((now + by).time_since_epoch()).count();
        return IsoUtc(ms, true);
    };
    const struct {
        std::string Body;
        int Status;
        std::string Reason;
    } cases[] = {
        {PostBody("1970-01-01T00:00:05Z"), 400, "timestamp 1970-01-01T00:00:05.000Z is before 2000-01-01T00:00:00Z"},
        {PostBody("2100-01-01T00:00:00Z"), 400, " s ahead of the server's clock: set the station's clock"},
        {PostBody(ahead(std::chrono::seconds(400))), 400, " s ahead of the server's clock"},
        {PostBody(ahead(std::chrono::seconds(200))), 201, "stored"},
        {PostBody("2000-01-01T00:00:00Z", "N0CALL-1"), 201, "stored"},
        {PostBody("2024-01-01T00:00:00Z") + "&source=N1CALL", 400, "field source given twice"},
        {"source=%3D1%2B2&timestamp=2024-01-01T00:00:00Z&frame=" + Frame, 201, "stored"},
    };
    for (const auto& c : cases) {
        const auto [status, body] = rig.Ask(Make(http::verb::post, "/api/telemetry/", c.Body));
        EXPECT_EQ(status, c.Status) << c.Body.substr(0, 60);
        // The body must contain the expected text: the refusal reason or "stored".
        EXPECT_NE(body.find(c.Reason), std::string::npos) << body;
    }
}

TEST(Router, TheRateLimitComesBeforeTheTokenAnd401NamesTheScheme)
{
    ServerOptions options;
    options.Token = "t0ken";
    // Four posts fit in the burst and each is refused for the missing token. The fifth meets the
    // rate limit, so posts without a token still use up the limit.
    options.RateLimit = 1;  // bursts of 4
    Rig rig(options);
    Response first;
    EXPECT_EQ(rig.Ask(Make(http::verb::post, "/api/telemetry/", "x=1"), &first).first, 401);
    EXPECT_EQ(first[http::field::www_authenticate], "Token realm=\"velkar-server\"");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.Ask(Make(http::verb::post, "/api/telemetry/", "x=1")).first, 401);
    }
    Response limited;
    EXPECT_EQ(rig.Ask(Make(http::verb::post, "/api/telemetry/", "x=1"), &limited).first, 429);
    EXPECT_FALSE(limited[http::field::retry_after].empty());
    // One line for the first 401, the rest summed up once a minute.
    rig.log.Tick();
    // Only the first 401 is logged at once. The 429 gets its own line, and Tick sums up the three
    // 401s that followed.
    EXPECT_EQ(rig.logged.str(),
              "velkar-server: 401 from 192.0.2.7: a post without a valid token\n"
              "velkar-server: 429 from 192.0.2.7: posts faster than the rate limit\n"
              "velkar-server: 3 more 401 from 192.0.2.7 in the last minute\n");
}

TEST(Router, PrivateMetricsNeedTheTokenUnlessKeptOpen)
{
    // A private server with a token. /metrics needs the token unless MetricsOpen is set, while
    // /api/stations needs it in both rounds.
    for (const bool open : {false, true}) {
        ServerOptions options;
        options.Token = "t0ken";
        options.Private = true;
        options.MetricsOpen = open;
        Rig rig(options);
        EXPECT_EQ(rig.Ask(Make(http::verb::get, "/metrics")).first, open ? 200 : 401);
        Request with = Make(http::verb::get, "/metrics");
        with.set(http::field::authorization, "Token t0ken");
        EXPECT_EQ(rig.Ask(with).first, 200);
        EXPECT_EQ(rig.Ask(Make(http::verb::get, "/api/stations")).first, 401);
    }
}

TEST(Router, StaticFilesStayInsideTheirFolder)
{
    Rig rig;
    std::filesystem::create_directories(rig.dir.Path() / "page");
    rig.dir.Write("page/index.html", std::string("<p>hi</p>"));
    rig.dir.Write("secret.txt", std::string("no"));
    // Every GET under /page/ is served from the page folder.
    rig.router.AddPrefix(http::verb::get, "/page/", StaticFiles(rig.dir.Path() / "page", "/page/"));
    EXPECT_EQ(rig.Ask(Make(http::verb::get, "/page/")), std::make_pair(200, std::string("<p>hi</p>")));
    // A plain "..", an escaped "..", an empty segment reaching an absolute path, and a missing
    // file all answer 404. The secret.txt one level up is never served.
    for (const char* target : {"/page/../secret.txt", "/page/%2E%2E/secret.txt", "/page//etc/passwd", "/page/none"}) {
        EXPECT_EQ(rig.Ask(Make(http::verb::get, target)).first, 404) << target;
    }
}

}  // namespace
}  // namespace velkar::server
