#include "server/http_server.h"

#include <sys/socket.h>

#include <utility>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <QString>
#include <QUrlQuery>

#include "decode/utc_time.h"
#include "server/archive.h"
#include "server/event_stream.h"
#include "server/live_feed.h"
#include "server/web_routes.h"
#include "server/metrics.h"
#include "server/post_writer.h"
#include "server/rate_limit.h"
#include "server/record_output.h"

namespace velkar::server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MostConnections = 256;
constexpr std::size_t MostReads = 16;
constexpr auto ReadTimeout = std::chrono::seconds(10);

// The fields of a form or a query, decoded.
std::map<std::string, std::string> FormFields(const std::string& encoded)
{
    QString text = QString::fromUtf8(encoded.data(), static_cast<qsizetype>(encoded.size()));
    text.replace('+', QStringLiteral("%20"));  // a form's spaces
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : QUrlQuery(text).queryItems(QUrl::FullyDecoded)) {
        fields.emplace(key.toStdString(), value.toStdString());
    }
    return fields;
}

bool SameToken(std::string_view given, const std::string& token)
{
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
                      static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}

std::optional<std::int64_t> QueryTime(const std::map<std::string, std::string>& query, const char* name, bool& bad)
{
    const auto found = query.find(name);
    if (found == query.end() || found->second.empty()) {
        return std::nullopt;
    }
    ParsedTime time = ParseReceptionTime(found->second);
    if (time.Ok && time.Milliseconds < 0) {
        time = ParseReceptionTime(found->second + "Z");  // UTC without its Z
    }
    if (!time.Ok) {
        bad = true;
        return std::nullopt;
    }
    return time.Milliseconds;
}

class Server;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server);
    ~Session();
    void Start() { ReadRequest(); }
    void Stop();

private:
    void ReadRequest();
    void OnRead(beast::error_code error);
    void Handle(http::request<http::string_body> request);
    void Post(const http::request<http::string_body>& request);
    void Answer(http::status status, std::string body, const char* type = "text/plain; charset=utf-8",
                int retryAfter = 0);
    void Close();

    beast::tcp_stream stream_;
    Server& server_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    Clock::time_point started_{};
    bool keepAlive_ = false;
    bool reading_ = false;
};

class Server {
public:
    explicit Server(const ServerOptions& options)
        : options_(options),
          writer_(OpenArchive(options.Database)),
          limit_(options.RateLimit, options.RateLimit * 4),
          acceptor_(io_),
          signals_(io_, SIGTERM, SIGINT),
          minute_(io_),
          hub_(io_),
          feed_(options.Database, options.AlarmLimits, [this](const std::string& event) { hub_.Broadcast(event); })
    {
        if (const std::uint64_t added = OpenArchive(options.Database)->BringValuesUpToDate()) {
            std::cerr << "velkar-server: decoded the values of " << added << " beacons stored before\n";
        }
        for (const StationSummary& station : OpenArchive(options.Database)->Stations()) {
            stations_.insert(station.Station);
        }
    }

    int Run()
    {
        beast::error_code error;
        const tcp::endpoint endpoint(net::ip::make_address(options_.Host, error), options_.Port);
        if (error) {
            std::cerr << "velkar-server: " << options_.Host << " is not an address\n";
            return 2;
        }
        acceptor_.open(endpoint.protocol(), error);
        if (!error) {
            acceptor_.set_option(net::socket_base::reuse_address(true), error);
            acceptor_.bind(endpoint, error);
        }
        if (!error) {
            acceptor_.listen(net::socket_base::max_listen_connections, error);
        }
        if (error) {
            std::cerr << "velkar-server: cannot listen on " << options_.Host << ":" << options_.Port << ": "
                      << error.message() << "\n";
            return 1;
        }
        std::cerr << "velkar-server: listening on " << options_.Host << ":" << acceptor_.local_endpoint().port()
                  << ", " << writer_.Beacons() << " beacons stored\n";
        signals_.async_wait([this](beast::error_code, int) { Stop(); });
        Accept();
        Summary();
        feed_.Start();
        io_.run();
        writer_.Stop();
        feed_.Stop();
        std::unique_lock lock(readsMutex_);
        readsDone_.wait(lock, [this] { return readsRunning_ == 0; });
        std::cerr << "velkar-server: stopped\n";
        return 0;
    }

    const ServerOptions& Options() const { return options_; }
    net::executor_work_guard<net::io_context::executor_type> Work() { return net::make_work_guard(io_); }
    PostWriter& Writer() { return writer_; }
    Metrics& Counters() { return metrics_; }
    RateLimit& Limit() { return limit_; }
    bool Stopping() const { return stopping_; }
    void Joined(Session* session) { sessions_.insert(session); }
    void Left(Session* session) { sessions_.erase(session); }
    void Heard(const std::string& station) { stations_.insert(station); }
    LiveFeed& Feed() { return feed_; }
    EventHub& Hub() { return hub_; }
    // A read for the pages, answered from its own thread like Read.
    void ReadWeb(tcp::socket socket, std::string path, QueryFields query, TimeRange range);
    std::size_t Stations() const { return stations_.size(); }
    void Rejected(const std::string& peer, int status, const std::string& reason)
    {
        ++rejectedThisMinute_;
        std::cerr << "velkar-server: rejected a post from " << peer << ": " << status << " " << reason << "\n";
    }

    // A read answered from its own thread, on the socket handed over.
    void Read(tcp::socket socket, ReadForm form, TimeRange range, bool stations);

private:
    void Accept()
    {
        acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
            if (error) {
                if (!stopping_) {
                    Accept();
                }
                return;
            }
            if (sessions_.size() + hub_.Count() >= MostConnections) {
                socket.close();  // too many: the client may try again
            } else {
                std::make_shared<Session>(std::move(socket), *this)->Start();
            }
            Accept();
        });
    }

    void Summary()
    {
        minute_.expires_after(std::chrono::minutes(1));
        minute_.async_wait([this](beast::error_code error) {
            if (error || stopping_) {
                return;
            }
            const std::uint64_t stored = metrics_.Posts(PostEnd::Stored), duplicate = metrics_.Posts(PostEnd::Duplicate);
            std::cerr << "velkar-server: last minute " << (stored - lastStored_) << " stored, "
                      << (duplicate - lastDuplicate_) << " duplicates, " << rejectedThisMinute_ << " rejected; "
                      << writer_.Beacons() << " beacons from " << stations_.size() << " stations\n";
            lastStored_ = stored;
            lastDuplicate_ = duplicate;
            rejectedThisMinute_ = 0;
            Summary();
        });
    }

    void Stop()
    {
        stopping_ = true;
        acceptor_.close();
        minute_.cancel();
        hub_.CloseAll();
        for (Session* session : std::set<Session*>(sessions_)) {
            session->Stop();
        }
    }

    ServerOptions options_;
    net::io_context io_{1};
    Metrics metrics_;
    PostWriter writer_;
    RateLimit limit_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer minute_;
    EventHub hub_;
    LiveFeed feed_;
    std::set<Session*> sessions_;
    std::set<std::string> stations_;
    std::atomic<bool> stopping_{false};
    std::uint64_t lastStored_ = 0, lastDuplicate_ = 0, rejectedThisMinute_ = 0;
    std::mutex readsMutex_;
    std::condition_variable readsDone_;
    std::size_t readsRunning_ = 0;  // under readsMutex_
};

Session::Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server)
{
    beast::error_code error;
    const auto remote = stream_.socket().remote_endpoint(error);
    peer_ = error ? "unknown" : remote.address().to_string();
    server_.Joined(this);
}

Session::~Session()
{
    server_.Left(this);
}

void Session::Stop()
{
    // A request being read is cut off; one being answered ends after its answer.
    if (reading_) {
        beast::error_code ignored;
        stream_.socket().cancel(ignored);
    }
    keepAlive_ = false;
}

void Session::ReadRequest()
{
    if (server_.Stopping()) {
        Close();
        return;
    }
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(64 * 1024);
    // The whole request within the timeout: a sender that trickles is cut off.
    stream_.expires_after(ReadTimeout);
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
}

void Session::OnRead(beast::error_code error)
{
    reading_ = false;
    started_ = Clock::now();
    if (error == http::error::body_limit) {
        server_.Counters().Post(PostEnd::TooLarge);
        server_.Rejected(peer_, 413, "body over 64 KiB");
        keepAlive_ = false;
        Answer(http::status::payload_too_large, "body over 64 KiB\n");
        return;
    }
    if (error == http::error::header_limit) {
        keepAlive_ = false;
        Answer(http::status::request_header_fields_too_large, "headers over 8 KiB\n");
        return;
    }
    if (error) {
        Close();
        return;
    }
    Handle(parser_->release());
}

void Session::Handle(http::request<http::string_body> request)
{
    keepAlive_ = request.keep_alive() && !server_.Stopping();
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string token = server_.Options().Token;
    const auto authorized = [&] {
        const auto header = request[http::field::authorization];
        const std::string_view given(header.data(), header.size());
        return token.empty() || (given.starts_with("Token ") && SameToken(given.substr(6), token));
    };

    if (request.method() == http::verb::post) {
        if (path != "/" && path != "/api/telemetry/" && path != "/api/telemetry") {
            Answer(http::status::not_found, "no such place\n");
        } else if (!authorized()) {
            server_.Counters().Post(PostEnd::Unauthorized);
            server_.Rejected(peer_, 401, "no valid token");
            Answer(http::status::unauthorized, "a valid token is needed\n");
        } else {
            Post(request);
        }
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Answer(http::status::method_not_allowed, "only GET and POST\n");
        return;
    }
    if (path == "/healthz") {
        Answer(http::status::ok, "ok\n");
        return;
    }
    if (path == "/metrics") {
        Answer(http::status::ok,
               server_.Counters().Text(server_.Writer().Beacons(), server_.Stations()) + server_.Feed().MetricsText(),
               "text/plain; version=0.0.4");
        return;
    }
    const auto fields = FormFields(question == std::string::npos ? std::string() : target.substr(question + 1));
    const bool api = path.starts_with("/api/");
    if (api && server_.Options().Private && !authorized()) {
        Answer(http::status::unauthorized, "a valid token is needed\n");
        return;
    }
    if (auto page = WebPage(path, fields, server_.Feed())) {
        Answer(static_cast<http::status>(page->Status), std::move(page->Body), page->Type.c_str());
        return;
    }
    if (path == "/api/events") {
        stream_.expires_never();
        server_.Hub().Open(stream_.release_socket(), server_.Feed().CurrentEvents());
        return;
    }
    if (IsWebRead(path)) {
        bool badTime = false;
        const TimeRange range{QueryTime(fields, "from", badTime), QueryTime(fields, "to", badTime)};
        if (badTime) {
            Answer(http::status::bad_request, "from and to are ISO 8601 times\n");
            return;
        }
        stream_.expires_never();
        server_.ReadWeb(stream_.release_socket(), path, fields, range);
        return;
    }
    static const std::map<std::string, ReadForm> reads = {{"/api/records.jsonl", ReadForm::RecordsJsonl},
                                                          {"/api/records.csv", ReadForm::AnalysisCsv},
                                                          {"/api/frames", ReadForm::Frames},
                                                          {"/api/telemetry.jsonl", ReadForm::Telemetry},
                                                          {"/api/stations", ReadForm::Telemetry}};
    const auto read = reads.find(path);
    if (read == reads.end()) {
        Answer(http::status::not_found, "no such place\n");
        return;
    }
    if (server_.Options().Private && !authorized()) {
        Answer(http::status::unauthorized, "a valid token is needed\n");
        return;
    }
    bool bad = false;
    const auto query = FormFields(question == std::string::npos ? std::string() : target.substr(question + 1));
    const TimeRange range{QueryTime(query, "from", bad), QueryTime(query, "to", bad)};
    if (bad) {
        Answer(http::status::bad_request, "from and to are ISO 8601 times\n");
        return;
    }
    stream_.expires_never();
    // Answered from a thread of its own; 503 there when too many reads run.
    server_.Read(stream_.release_socket(), read->second, range, path == "/api/stations");
}

void Session::Post(const http::request<http::string_body>& request)
{
    if (const int wait = server_.Limit().Take(peer_)) {
        server_.Counters().Post(PostEnd::Limited);
        server_.Rejected(peer_, 429, "faster than the rate limit");
        Answer(http::status::too_many_requests, "too many posts: try again later\n", "text/plain; charset=utf-8",
               wait);
        return;
    }
    auto read = ReadSidsPost(FormFields(request.body()), server_.Options().Norad);
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
        server_.Counters().Post(PostEnd::Rejected);
        server_.Rejected(peer_, 400, refusal->Reason);
        Answer(http::status::bad_request, refusal->Reason + "\n");
        return;
    }
    SidsPost post = std::get<SidsPost>(std::move(read));
    const std::string station = post.Station;
    // The loop runs until the answer is written, also when stopping.
    auto work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(server_.Work());
    server_.Writer().Add(std::move(post), [self = shared_from_this(), station, work](std::optional<Stored> stored,
                                                                                       const std::string& error) {
        net::post(self->stream_.get_executor(), [self, stored, error, station, work] {
            work->reset();
            if (!stored) {
                self->server_.Counters().Post(PostEnd::Failed);
                std::cerr << "velkar-server: could not store a post: " << error << "\n";
                self->Answer(http::status::service_unavailable, "could not store the frame; try again\n");
                return;
            }
            self->server_.Heard(station);
            const bool duplicate = *stored == Stored::Duplicate;
            if (!duplicate) {
                self->server_.Feed().Stored();
            }
            self->server_.Counters().Post(duplicate ? PostEnd::Duplicate : PostEnd::Stored);
            self->Answer(duplicate ? http::status::ok : http::status::created,
                         duplicate ? "already stored\n" : "stored\n");
        });
    });
}

void Session::Answer(http::status status, std::string body, const char* type, int retryAfter)
{
    response_ = {};
    response_.result(status);
    response_.set(http::field::server, "velkar-server");
    response_.set(http::field::content_type, type);
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("Content-Security-Policy", ContentSecurityPolicy);
    if (retryAfter > 0) {
        response_.set(http::field::retry_after, std::to_string(retryAfter));
    }
    response_.body() = std::move(body);
    response_.keep_alive(keepAlive_ && !server_.Stopping());
    response_.prepare_payload();
    stream_.expires_after(std::chrono::seconds(30));
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->server_.Counters().Request(std::chrono::duration<double>(Clock::now() - self->started_).count());
        if (error || !self->response_.keep_alive()) {
            self->Close();
        } else {
            self->ReadRequest();
        }
    });
}

void Session::Close()
{
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
}

// Writes a whole answer on a blocking socket, giving up on a client that
// takes nothing for 30 s.
class ChunkedAnswer {
public:
    explicit ChunkedAnswer(tcp::socket& socket) : socket_(socket)
    {
        timeval timeout{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    bool Head(http::status status, const char* type, bool chunked)
    {
        http::response<http::empty_body> head{status, 11};
        head.set(http::field::server, "velkar-server");
        head.set(http::field::content_type, type);
        head.set("X-Content-Type-Options", "nosniff");
        head.set("Content-Security-Policy", ContentSecurityPolicy);
        head.keep_alive(false);
        head.chunked(chunked);
        http::response_serializer<http::empty_body> serializer{head};
        beast::error_code error;
        http::write_header(socket_, serializer, error);
        return !error;
    }
    bool Chunk(const std::string& data)
    {
        beast::error_code error;
        net::write(socket_, http::make_chunk(net::buffer(data)), error);
        return !error;
    }
    bool End()
    {
        beast::error_code error;
        net::write(socket_, http::make_chunk_last(), error);
        return !error;
    }

private:
    tcp::socket& socket_;
};

void Server::Read(tcp::socket socket, ReadForm form, TimeRange range, bool stations)
{
    std::unique_lock lock(readsMutex_);
    if (readsRunning_ >= MostReads) {
        lock.unlock();
        ChunkedAnswer answer(socket);
        if (answer.Head(http::status::service_unavailable, "text/plain; charset=utf-8", true)) {
            answer.Chunk("too many reads at once; try again\n");
            answer.End();
        }
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    ++readsRunning_;
    lock.unlock();
    std::thread([this, socket = std::move(socket), form, range, stations]() mutable {
        ChunkedAnswer answer(socket);
        try {
            auto archive = OpenArchive(options_.Database);
            if (stations) {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (const StationSummary& s : archive->Stations()) {
                    list.push_back({{"callsign", s.Station},
                                    {"locator", s.Locator},
                                    {"beacons", s.Beacons},
                                    {"first_heard", IsoUtc(s.FirstMs, true)},
                                    {"last_heard", IsoUtc(s.LastMs, true)}});
                }
                if (answer.Head(http::status::ok, "application/json", true)) {
                    answer.Chunk(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
                    answer.End();
                }
            } else {
                static const std::map<ReadForm, const char*> types = {
                    {ReadForm::RecordsJsonl, "application/x-ndjson"},
                    {ReadForm::AnalysisCsv, "text/csv; charset=utf-8"},
                    {ReadForm::Frames, "text/plain; charset=utf-8"},
                    {ReadForm::Telemetry, "application/x-ndjson"}};
                if (answer.Head(http::status::ok, types.at(form), true)) {
                    RecordOutput output(form, [&](const std::string& data) { return answer.Chunk(data); });
                    bool ok = true;
                    archive->Read(range, [&](const StoredBeacon& beacon) { return ok = output.Add(beacon); });
                    if (ok && output.Finish()) {
                        answer.End();
                    }
                }
            }
        } catch (const std::exception& e) {
            std::cerr << "velkar-server: a read failed: " << e.what() << "\n";
            // The answer ends without its last chunk: the client sees it cut short.
        }
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        std::lock_guard done(readsMutex_);
        --readsRunning_;
        readsDone_.notify_all();
    }).detach();
}

void Server::ReadWeb(tcp::socket socket, std::string path, QueryFields query, TimeRange range)
{
    std::unique_lock lock(readsMutex_);
    if (readsRunning_ >= MostReads) {
        lock.unlock();
        ChunkedAnswer answer(socket);
        if (answer.Head(http::status::service_unavailable, "text/plain; charset=utf-8", true)) {
            answer.Chunk("too many reads at once; try again\n");
            answer.End();
        }
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    ++readsRunning_;
    lock.unlock();
    std::thread([this, socket = std::move(socket), path = std::move(path), query = std::move(query), range]() mutable {
        ChunkedAnswer answer(socket);
        try {
            auto archive = OpenArchive(options_.Database);
            const WebAnswer web = WebRead(path, query, range, *archive,
                                          options_.AlarmLimits ? &*options_.AlarmLimits : nullptr);
            if (answer.Head(static_cast<http::status>(web.Status), web.Type.c_str(), true)) {
                answer.Chunk(web.Body);
                answer.End();
            }
        } catch (const std::exception& e) {
            std::cerr << "velkar-server: a read failed: " << e.what() << "\n";
        }
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        std::lock_guard done(readsMutex_);
        --readsRunning_;
        readsDone_.notify_all();
    }).detach();
}

}  // namespace

int Serve(const ServerOptions& options)
{
    try {
        Server server(options);
        return server.Run();
    } catch (const std::exception& e) {
        std::cerr << "velkar-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace velkar::server
