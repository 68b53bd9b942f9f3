#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

namespace velkar::server {

class EventHub;

// One open Server-Sent Events answer: the header, then each event handed
// to it. A client that falls 256 events behind is dropped. Lives on the
// server's I/O thread.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    EventStream(boost::asio::ip::tcp::socket socket, EventHub& hub);
    void Start(const std::string& first);
    void Send(const std::string& event);
    void Close();

private:
    void WriteNext();

    boost::beast::tcp_stream stream_;
    EventHub& hub_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool writing_ = false;
    bool closed_ = false;
};

// Every open stream; Broadcast and the rest run on the I/O thread.
class EventHub {
public:
    explicit EventHub(boost::asio::io_context& io);
    // Takes the socket of a request for /api/events.
    void Open(boost::asio::ip::tcp::socket socket, const std::string& first);
    // From any thread.
    void Broadcast(const std::string& event);
    void CloseAll();
    std::size_t Count() const { return streams_.size(); }
    void Left(EventStream* stream);

private:
    void KeepAlive();

    boost::asio::io_context& io_;
    boost::asio::steady_timer keepAlive_;
    std::set<std::shared_ptr<EventStream>> streams_;
    bool closed_ = false;
};

}  // namespace velkar::server
