/*
 * Serves Server-Sent Events. EventHub keeps the open streams, and each EventStream writes its
 * header and then queued events over its socket. Send queues an event, and WriteNext keeps one
 * async_write in flight, each completion popping the written event and starting the next. Close
 * runs on overflow, on a write error or at shutdown; it shuts the socket and removes the stream
 * from the hub through Left. After that, the stream lives only as long as a pending handler holds
 * shared_from_this. Every 15 seconds the hub's timer sends a comment line to each stream.
 */
#include "server/event_stream.h"

#include <boost/beast/http.hpp>

#include <sstream>

namespace velkar::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// This counts whole queued events, not bytes.
constexpr std::size_t MostBehind = 256;

EventStream::EventStream(net::ip::tcp::socket socket, EventHub& hub) : stream_(std::move(socket)), hub_(hub) {}

void EventStream::Start(const std::string& first)
{
    // keep_alive(false) sends "Connection: close", so the client takes the end of the body to be
    // the socket closing.
    http::response<http::empty_body> head{http::status::ok, 11};
    head.set(http::field::server, "velkar-server");
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.set("X-Content-Type-Options", "nosniff");
    head.set("Content-Security-Policy", "default-src 'self'");
    head.keep_alive(false);
    std::ostringstream text;
    text << head;  // header without a length: the body runs until closed
    // "retry: 1000" asks the browser to reconnect after 1000 ms. The first event goes out in the
    // same write as the header.
    Send(text.str() + "retry: 1000\n\n" + first);
}

void EventStream::Send(const std::string& event)
{
    if (closed_) {
        return;
    }
    // Rather than letting the queue grow without bound, a client that is this far behind is cut
    // off.
    if (queue_.size() >= MostBehind) {
        Close();
        return;
    }
    // The lambda in WriteNext captures this shared_ptr, which keeps the buffer alive while the
    // write runs.
    queue_.push_back(std::make_shared<const std::string>(event));
    if (!writing_) {
        WriteNext();
    }
}

void EventStream::WriteNext()
{
    if (queue_.empty() || closed_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto data = queue_.front();
    // A write that stalls for 30 seconds fails and the stream closes.
    stream_.expires_after(std::chrono::seconds(30));
    // The captured self keeps the stream alive after the hub has let go of it.
    net::async_write(stream_, net::buffer(*data), [self = shared_from_this(), data](beast::error_code error, std::size_t) {
        self->queue_.pop_front();
        if (error) {
            self->Close();
            return;
        }
        self->WriteNext();
    });
}

void EventStream::Close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    queue_.clear();
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    hub_.Left(this);
}

EventHub::EventHub(net::io_context& io) : io_(io), keepAlive_(io)
{
    KeepAlive();
}

void EventHub::Open(net::ip::tcp::socket socket, const std::string& first)
{
    // The stream is inserted before Start, so the hub already holds it when the first write
    // begins.
    auto stream = std::make_shared<EventStream>(std::move(socket), *this);
    streams_.insert(stream);
    stream->Start(first);
}

void EventHub::Broadcast(const std::string& event)
{
    // Posting moves the work onto the I/O thread, so streams_ is touched there only. The event is
    // copied into the lambda.
    net::post(io_, [this, event] {
        // The loop runs over a copy because Send may Close, and Left then erases from streams_.
        for (const auto& stream : std::set<std::shared_ptr<EventStream>>(streams_)) {
            stream->Send(event);
        }
    });
}

void EventHub::CloseAll()
{
    closed_ = true;
    // Cancelling makes a pending wait complete with an error. closed_ also covers a wait that has
    // already completed.
    keepAlive_.cancel();
    for (const auto& stream : std::set<std::shared_ptr<EventStream>>(streams_)) {
        stream->Close();
    }
}

void EventHub::Left(EventStream* stream)
{
    for (auto at = streams_.begin(); at != streams_.end(); ++at) {
        if (at->get() == stream) {
            streams_.erase(at);  // the stream lives on in its own handlers
            return;
        }
    }
}

void EventHub::KeepAlive()
{
    keepAlive_.expires_after(std::chrono::seconds(15));
    keepAlive_.async_wait([this](beast::error_code error) {
        if (error || closed_) {
            return;
        }
        for (const auto& stream : std::set<std::shared_ptr<EventStream>>(streams_)) {
            // A line starting with ':' is an SSE comment, which clients ignore; it only keeps idle
            // connections carrying traffic.
            stream->Send(": still here\n\n");
        }
        KeepAlive();
    });
}

}  // namespace velkar::server
