/*
 * Runs the HTTP server on one I/O thread. It listens, admits or refuses each connection under a
 * total cap and a per-address cap, and hands admitted sockets to sessions that answer through the
 * API and web routes. Server owns the options, archive writer, read pool, rate limit, live feed
 * and router, and it is the Hub that sessions call back for routes, counters, stream slots and
 * Left. On SIGTERM or SIGINT, Stop closes the acceptor and asks each session to stop, and a
 * deadline kills what remains. Run then drains the loop and stops the feed, the pool and the
 * writer, in that order.
 */
#include "server/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/api_routes.h"
#include "server/live_feed.h"
#include "server/web_routes.h"
#include "server/session.h"

namespace velkar::server {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// These caps cover all sessions, queued read work, open event streams, and event streams per
// client.
constexpr std::size_t MostConnections = 512;
constexpr std::size_t MostWaitingPieces = 256;
constexpr std::size_t MostStreams = 64;
constexpr std::size_t MostStreamsPerAddress = 4;
constexpr auto StopWithin = std::chrono::seconds(8);  // then every connection is closed

// One thread per core, at least 2 and at most 4: reads are mostly work for
// the processor (decoding, formatting), and more threads than cores only
// take turns with the posts.
std::size_t ReadThreads()
{
    // hardware_concurrency may return 0; the clamp then gives 2. A machine with 8 cores gets 4
    // threads.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

// A connection refused before it was a session: a 503 and a close.
void Refuse(tcp::socket socket, const std::string& reason)
{
    struct Refusal {
        beast::tcp_stream Stream;
        std::string Text;
    };
    // The shared_ptr keeps the stream and the answer text alive until the write handler has run.
    auto refusal = std::make_shared<Refusal>(Refusal{beast::tcp_stream(std::move(socket)), {}});
    http::response<http::string_body> answer{http::status::service_unavailable, 11};
    answer.set(http::field::server, "velkar-server");
    answer.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.set(http::field::retry_after, "5");
    answer.keep_alive(false);
    answer.body() = reason + "; try again\n";
    answer.prepare_payload();
    std::ostringstream text;
    text << answer;
    refusal->Text = text.str();
    // A client that does not read the answer within 2 seconds has its socket closed.
    refusal->Stream.expires_after(std::chrono::seconds(2));
    net::async_write(refusal->Stream, net::buffer(refusal->Text), [refusal](beast::error_code, std::size_t) {
        beast::error_code ignored;
        refusal->Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        refusal->Stream.socket().close(ignored);
    });
}

class Server : public Hub {
public:
    // Members are built in declaration order, not in list order. io_ therefore exists before the
    // acceptor, signals and timers, and parts_ and web_ refer to the copied options_, not to the
    // caller's. The rate limit's burst is four times its rate.
    explicit Server(const ServerOptions& options)
        : options_(options),
          log_(std::cerr),
          writer_(OpenArchive(options.Database)),
          pool_(options.Database, ReadThreads(), MostWaitingPieces),
          limit_(options.RateLimit, options.RateLimit * 4),
          parts_{options_, writer_, pool_, metrics_, limit_, log_},
          feed_(options.Database, options.AlarmLimits),
          web_{options_, pool_, feed_},
          acceptor_(io_),
          signals_(io_, SIGTERM, SIGINT),
          minute_(io_),
          deadline_(io_)
    {
        AddApiRoutes(router_, parts_);
        AddWebRoutes(router_, web_);
        // A separate archive object fills the missing decoded values before Run starts listening.
        // A failure here throws out of the constructor.
        if (const std::uint64_t added = OpenArchive(options.Database)->BringValuesUpToDate()) {
            std::cerr << "velkar-server: decoded the values of " << added << " beacons stored before\n";
        }
        // Each change the writer reports is passed on to the live feed.
        writer_.OnChange([this] { feed_.Stored(); });
        metrics_.Extra([this] { return feed_.MetricsText(); });
    }

    int Run()
    {
        beast::error_code error;
        // make_address does not resolve names, so Host must be a literal IPv4 or IPv6 address.
        const tcp::endpoint endpoint(net::ip::make_address(options_.Host, error), options_.Port);
        if (error) {
            std::cerr << "velkar-server: " << options_.Host << " is not an address\n";
            return 2;
        }
        acceptor_.open(endpoint.protocol(), error);
        if (!error) {
            // With reuse_address, a restarted server can bind while old connections linger in
            // TIME_WAIT.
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
        // local_endpoint gives the port actually bound, which differs from a Port of 0.
        std::cerr << "velkar-server: listening on " << options_.Host << ":" << acceptor_.local_endpoint().port()
                  << ", " << writer_.Beacons() << " beacons stored\n";
        signals_.async_wait([this](beast::error_code error, int) {
            if (!error) {
                Stop();
            }
        });
        Accept();
        Summary();
        feed_.Start();
        io_.run();
        // run has returned, so restart is needed before poll. poll runs only the handlers that are
        // already ready.
        io_.restart();
        io_.poll();  // what the closed connections had left
        // The writer stops last, after the feed and the pool.
        feed_.Stop();
        pool_.Stop();
        writer_.Stop();  // every post taken is stored
        log_.Tick();
        std::cerr << "velkar-server: stopped\n";
        return 0;
    }

    const Router& Routes() const override { return router_; }
    ReadPool& Pool() override { return pool_; }
    Metrics& Counters() override { return metrics_; }
    QuietLog& Log() override { return log_; }
    BulkPacer& Pacer() override { return pacer_; }
    bool Stopping() const override { return stopping_; }

    std::string ClientOf(const std::string& peer, const Request& request) const override
    {
        // X-Forwarded-For is honoured only for a connection from the trusted proxy, and never when
        // TrustProxy is empty.
        if (options_.TrustProxy.empty() || peer != options_.TrustProxy) {
            return peer;
        }
        // The proxy appends the address it took the request from.
        const auto header = request["X-Forwarded-For"];
        std::string_view list(header.data(), header.size());
        const auto comma = list.rfind(',');
        std::string_view last = comma == std::string_view::npos ? list : list.substr(comma + 1);
        while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) {
            last.remove_prefix(1);
        }
        while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) {
            last.remove_suffix(1);
        }
        beast::error_code error;
        const auto address = net::ip::make_address(std::string(last), error);
        return error ? peer : address.to_string();
    }

    bool OpenStream(const std::string& client) override
    {
        // operator[] creates a zero entry. A refusal with no streams open removes it again, so
        // refused clients do not pile up in the map.
        std::size_t& mine = streams_[client];
        // A fifth stream from one client, or the 65th overall, is refused.
        if (streamsOpen_ >= MostStreams || mine >= MostStreamsPerAddress) {
            if (mine == 0) {
                streams_.erase(client);
            }
            return false;
        }
        ++mine;
        ++streamsOpen_;
        return true;
    }

    void CloseStream(const std::string& client) override
    {
        // This expects a matching OpenStream that returned true. An unmatched call would wrap the
        // unsigned count.
        --streamsOpen_;
        if (const auto found = streams_.find(client); found != streams_.end() && --found->second == 0) {
            streams_.erase(found);
        }
    }

    void Left(Session* session) override
    {
        // The set holds raw pointers, so each session has to call Left before it goes away.
        sessions_.erase(session);
        if (const auto found = perAddress_.find(session->Peer());
            found != perAddress_.end() && --found->second == 0) {
            perAddress_.erase(found);
        }
        if (stopping_ && sessions_.empty()) {
            // Cancelling here means a shutdown with no sessions left need not wait out StopWithin.
            deadline_.cancel();
        }
    }

private:
    void Accept()
    {
        // A failed accept is retried unless the server is stopping. Closing the acceptor in Stop
        // makes the pending accept fail.
        acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
            if (error) {
                if (!stopping_) {
                    Accept();
                }
                return;
            }
            beast::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            // Every socket whose remote end cannot be read is counted under the one name
            // "unknown".
            const std::string peer = ignored ? "unknown" : remote.address().to_string();
            // One address never takes every connection; a trusted proxy
            // carries many clients and is bound by the total alone.
            std::size_t& mine = perAddress_[peer];
            const bool proxy = !options_.TrustProxy.empty() && peer == options_.TrustProxy;
            // The total cap applies to everyone, including the proxy.
            if (sessions_.size() >= MostConnections || (!proxy && mine >= options_.MaxPerAddress)) {
                log_.Note("503", peer, sessions_.size() >= MostConnections ? "too many connections"
                                                                            : "too many connections from one address");
                if (mine == 0) {
                    perAddress_.erase(peer);
                }
                Refuse(std::move(socket), "too many connections");
            } else {
                ++mine;
                // The session keeps itself alive through its own shared_ptr; sessions_ only tracks
                // it.
                auto session = std::make_shared<Session>(std::move(socket), *this, peer);
                sessions_.insert(session.get());
                session->Start();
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
            // These counters are cumulative, so each minute's figure is the difference from the
            // last one: 1200 stored, then 1350, is reported as 150.
            const std::uint64_t stored = metrics_.Posts(PostEnd::Stored), duplicate = metrics_.Posts(PostEnd::Duplicate);
            std::cerr << "velkar-server: last minute " << (stored - lastStored_) << " stored, "
                      << (duplicate - lastDuplicate_) << " duplicates; " << writer_.Beacons() << " beacons\n";
            lastStored_ = stored;
            lastDuplicate_ = duplicate;
            log_.Tick();
            Summary();
        });
    }

    void Stop()
    {
        // Stop runs at most once. Later calls return at once.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        feed_.EndStreams();
        beast::error_code ignored;
        acceptor_.close(ignored);
        minute_.cancel();
        // The loop runs over a copy because stopping a session may call Left, which erases from
        // sessions_.
        for (Session* session : std::set<Session*>(sessions_)) {
            session->Stop();
        }
        // Whatever a client does, the server ends soon.
        deadline_.expires_after(StopWithin);
        // After StopWithin, every remaining session is killed and the loop is stopped one second
        // later, whatever is still pending.
        deadline_.async_wait([this](beast::error_code error) {
            if (!error) {
                for (Session* session : std::set<Session*>(sessions_)) {
                    session->Kill();
                }
                deadline_.expires_after(std::chrono::seconds(1));
                deadline_.async_wait([this](beast::error_code) { io_.stop(); });
            }
        });
        // With no sessions, the cancelled deadline completes with an error and does nothing.
        if (sessions_.empty()) {
            deadline_.cancel();
        }
    }

    ServerOptions options_;
    QuietLog log_;
    // The hint of 1 says a single thread runs this context.
    net::io_context io_{1};
    Metrics metrics_;
    BulkPacer pacer_;
    PostWriter writer_;
    ReadPool pool_;
    RateLimit limit_;
    ApiParts parts_;
    LiveFeed feed_;
    WebParts web_;
    Router router_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer minute_, deadline_;
    std::set<Session*> sessions_;
    std::map<std::string, std::size_t> perAddress_, streams_;
    std::size_t streamsOpen_ = 0;
    std::atomic<bool> stopping_{false};
    std::uint64_t lastStored_ = 0, lastDuplicate_ = 0;
};

}  // namespace

int Serve(const ServerOptions& options)
{
    // A failing constructor, for example an archive that will not open, is reported and gives exit
    // code 1. Run itself gives 2 for a bad address and 1 when it cannot listen.
    try {
        Server server(options);
        return server.Run();
    } catch (const std::exception& e) {
        std::cerr << "velkar-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace velkar::server
