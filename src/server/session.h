#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/answer.h"
#include "server/bulk_pacer.h"
#include "server/metrics.h"
#include "server/quiet_log.h"
#include "server/read_pool.h"
#include "server/router.h"

namespace velkar::server {

class Session;

// What sessions need of the server; called on the server's one I/O thread.
class Hub {
public:
    virtual ~Hub() = default;
    virtual const Router& Routes() const = 0;
    virtual ReadPool& Pool() = 0;
    virtual Metrics& Counters() = 0;
    virtual QuietLog& Log() = 0;
    virtual BulkPacer& Pacer() = 0;
    virtual bool Stopping() const = 0;
    // The client's address: the peer's, or a trusted proxy's X-Forwarded-For.
    virtual std::string ClientOf(const std::string& peer, const Request& request) const = 0;
    // False when the client has as many streamed answers open as it may.
    virtual bool OpenStream(const std::string& client) = 0;
    virtual void CloseStream(const std::string& client) = 0;
    virtual void Left(Session* session) = 0;
};

// One connection: reads requests (all of one within 10 s), hands them to
// the router and writes the answers, streamed ones piece by piece with at
// most a bounded buffer ahead of the client.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(boost::asio::ip::tcp::socket socket, Hub& hub, std::string peer);
    ~Session();
    void Start();
    // The server stops: a connection waiting for a request ends, an answer
    // being written ends after it, a stream is cut.
    void Stop();
    // Closed now, whatever it was doing.
    void Kill();
    const std::string& Peer() const { return peer_; }

private:
    friend class PushOut;
    void ReadRequest();
    void OnRead(boost::beast::error_code error);
    void Take(Answer answer);
    void Send(Response response);
    void StartStream(Streamed streamed);
    void Pump();
    void AskPiece();
    void OnPiece(std::string piece, bool more, std::string error);
    void WritePiece();
    void WriteHead();
    void EndStream(bool whole);
    void Close();
    void Drain();

    boost::beast::tcp_stream stream_;
    Hub& hub_;
    std::string peer_, client_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    std::shared_ptr<Response> response_;
    std::chrono::steady_clock::time_point started_{};
    bool reading_ = false, closing_ = false, closed_ = false;
    std::shared_ptr<Session> hold_;  // kept alive while an answer is made elsewhere
    std::array<char, 4096> drain_{};

    // A streamed answer.
    struct Stream {
        std::shared_ptr<Producer> Body;
        std::shared_ptr<class PushOut> Out;
        bool Endless = false, Chunked = true;
        bool Asking = false, Done = false, Writing = false, Counted = false, HeadSent = false, Paced = false;
        std::deque<std::string> Pieces;
        std::size_t Bytes = 0;
        std::chrono::steady_clock::duration Waited{};  // on the client, in all
    };
    std::optional<Stream> out_;
    boost::asio::steady_timer retry_, pace_;
};

}  // namespace velkar::server
