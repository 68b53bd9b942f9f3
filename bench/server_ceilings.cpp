// The two ceilings a velkar-server's posts are measured against, on the
// same machine in the same run:
//   server_ceilings http PORT      an HTTP server of the same library (one
//                                  I/O thread, keep-alive) answering every
//                                  request 201 without storing it
//   server_ceilings inserts DB N   the SQLite archive's own inserts of N
//                                  distinct posts in transactions of 50;
//                                  prints posts/s
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/archive.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// One connection: Read and Answer alternate, each pending handler holding a shared_ptr to the
// session, so when a handler returns without starting the next step the last reference goes and
// the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : stream_(std::move(socket)) {}
    void Read()
    {
        // A fresh parser for each request, as a Beast parser takes one message; a header over 8
        // KiB or a body over 64 KiB fails the read, which ends the session.
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(64 * 1024);
        // The deadline is set before the read and also covers the write after it; on expiry the
        // pending operation fails and the session ends, so an idle keep-alive connection closes
        // after ten seconds.
        stream_.expires_after(std::chrono::seconds(10));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) {
                self->Answer();
            }
        });
    }

private:
    void Answer()
    {
        // Read before response_ is reassigned; 11 is HTTP/1.1 in Beast's version numbers.
        const bool keepAlive = parser_->get().keep_alive();
        response_ = {http::status::created, 11};
        response_.set(http::field::server, "velkar-server");
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.body() = "stored\n";
        response_.keep_alive(keepAlive);
        // Sets Content-Length from the seven-byte body, so the client can find the end of the
        // response on a kept-alive connection.
        response_.prepare_payload();
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
            if (!error && keepAlive) {
                self->Read();
            }
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
};

// Re-arms itself after each accept, failed or not, so the acceptor keeps listening until io stops.
void Accept(tcp::acceptor& acceptor)
{
    acceptor.async_accept([&acceptor](beast::error_code error, tcp::socket socket) {
        if (!error) {
            std::make_shared<Session>(std::move(socket))->Read();
        }
        Accept(acceptor);
    });
}

int Http(unsigned short port)
{
    // The hint 1 and a single run() call give one thread for every session.
    net::io_context io{1};
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
    net::signal_set signals(io, SIGTERM, SIGINT);
    // SIGTERM or SIGINT stops the loop; run() then returns and Http returns 0.
    signals.async_wait([&io](beast::error_code, int) { io.stop(); });
    Accept(acceptor);
    io.run();
    return 0;
}

int Inserts(const std::string& database, long count)
{
    auto archive = velkar::server::OpenArchive(database);
    std::vector<velkar::server::SidsPost> batch;
    // The clock starts after the archive is opened, so only the stores are timed.
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < count; ++n) {
        velkar::server::SidsPost post;
        post.Station = "BENCH";
        post.ReceptionMs = 1700000000250;
        // Every frame is 0x5A except bytes 100 to 107, which hold n big-endian, so the posts
        // differ; n = 258 (0x0102) gives byte 106 = 1 and byte 107 = 2.
        post.Frame.fill(0x5A);
        for (int k = 0; k < 8; ++k) {
            post.Frame[100 + k] = static_cast<std::uint8_t>(static_cast<unsigned long>(n) >> (56 - 8 * k));
        }
        batch.push_back(std::move(post));
        // Full batches of 50 plus a shorter last one: count 120 gives batches of 50, 50 and 20.
        if (batch.size() == 50 || n + 1 == count) {
            archive->Store(batch);
            batch.clear();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", static_cast<double>(count) / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Any other mode or argument count falls through to the usage text and status 2.
    if (mode == "http" && argc == 3) {
        return Http(static_cast<unsigned short>(std::atoi(argv[2])));
    }
    if (mode == "inserts" && argc == 4) {
        return Inserts(argv[2], std::atol(argv[3]));
    }
    std::fprintf(stderr, "usage: server_ceilings http PORT | inserts DB COUNT\n");
    return 2;
}
