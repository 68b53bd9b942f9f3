/*
 * Serves one TCP connection as a loop of reading a request, routing it, writing the answer, then
 * reading again or closing. An answer is either a whole Response written at once, or a Streamed
 * one whose pieces are pulled from a Producer on the read pool or pushed from other threads
 * through PushOut, or a Deferred one completed later by a reply callback or a timeout. Session
 * fields are changed from handlers on the stream's executor; other threads reach the session only
 * by posting there with a weak_ptr. hold_ keeps the session alive while no pending I/O owns it.
 * Close half-closes and drains for a second before Kill, which ends everything at once.
 */
#include "server/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace velkar::server {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto RequestTime = std::chrono::seconds(10);   // a whole request
constexpr auto PieceTime = std::chrono::seconds(10);     // the client takes nothing
// Measured against Waited, the summed duration of a finite answer's piece writes, not wall-clock
// time since the request.
constexpr auto AnswerWait = std::chrono::seconds(60);    // in all, on a finite answer
// A pulled stream asks for another piece only while fewer than this many bytes wait unwritten; a
// pushed stream is cut once PushOut's unwritten count passes PushBuffer.
constexpr std::size_t HighWater = 256 * 1024;            // pulled pieces ahead of the client
constexpr std::size_t PushBuffer = 1024 * 1024;          // pushed pieces ahead of the client

}  // namespace

// Pieces pushed from any thread into a session's stream.
class PushOut : public StreamOut {
public:
    PushOut(std::weak_ptr<Session> session, net::any_io_executor executor)
        : session_(std::move(session)), executor_(std::move(executor))
    {
    }
    // Runs on the pusher's thread. pending_ counts bytes handed over but not yet written, and
    // Written lowers it on the I/O thread after each write. A false return tells the pusher to
    // stop: the writer is shut, or this piece put it over the limit.
    bool Write(std::string piece) override
    {
        if (!open_) {
            return false;
        }
        // The atomic += returns the new total: with 1,048,000 bytes pending, a 1,000-byte piece
        // makes 1,049,000, over 1,048,576, so the writer shuts and the stream is cut.
        if ((pending_ += piece.size()) > PushBuffer) {
            open_ = false;
            // The cut runs on the session's executor; the lock fails once the session is gone, and
            // the out_ check skips a stream that has already ended.
            net::post(executor_, [session = session_] {
                if (auto s = session.lock(); s && s->out_) {
                    s->hub_.Log().Note("cut", s->client_, "a client fell a whole buffer behind an endless answer");
                    s->EndStream(false);
                }
            });
            return false;
        }
        net::post(executor_, [session = session_, piece = std::move(piece)]() mutable {
            // Pieces arriving after Done are dropped. Bytes counts pushed pieces too, though only
            // pulled streams compare it with HighWater.
            if (auto s = session.lock(); s && s->out_ && !s->out_->Done) {
                s->out_->Bytes += piece.size();
                s->out_->Pieces.push_back(std::move(piece));
                s->Pump();
            }
        });
        return true;
    }
    // Refuses later writes at once and marks the stream Done, so Pump ends it when its queue is
    // empty.
    void End() override
    {
        open_ = false;
        net::post(executor_, [session = session_] {
            if (auto s = session.lock(); s && s->out_) {
                s->out_->Done = true;
                s->Pump();
            }
        });
    }
    // Called by WritePiece on the I/O thread with the size of each pushed piece once it is
    // written.
    void Written(std::size_t bytes) { pending_ -= bytes; }
    // Called by Kill and EndStream so later pushes are refused without posting anything.
    void Shut() { open_ = false; }

private:
    std::weak_ptr<Session> session_;
    net::any_io_executor executor_;
    // Atomic because Write and End run on the pusher's thread while Shut and Written run on the
    // I/O thread.
    std::atomic<bool> open_{true};
    std::atomic<std::size_t> pending_{0};
};

// client_ starts as the peer and is replaced for each request by Hub::ClientOf. Both timers share
// the stream's executor, so their handlers run alongside the session's other handlers.
Session::Session(tcp::socket socket, Hub& hub, std::string peer)
    : stream_(std::move(socket)), hub_(hub), peer_(std::move(peer)), client_(peer_), retry_(stream_.get_executor()),
      pace_(stream_.get_executor())
{
}

Session::~Session()
{
    // Runs only after the last owner is gone, including hold_ and every handler's captured
    // shared_ptr.
    hub_.Left(this);
}

void Session::Start()
{
    ReadRequest();
}

// With no request byte read yet, the connection is killed. A partial request has its read
// cancelled, so OnRead gets an error and kills it. A stream is cut. A whole response still being
// written is left alone: its handler calls ReadRequest, which sees Stopping and closes.
void Session::Stop()
{
    if (closed_) {
        return;
    }
    if (reading_ && buffer_.size() == 0) {
        Kill();  // waiting for a request that has not begun
    } else if (reading_) {
        beast::error_code ignored;
        stream_.socket().cancel(ignored);
    } else if (out_) {
        EndStream(false);
    }
}

void Session::Kill()
{
    // Set first so every handler still pending returns on seeing it.
    closed_ = true;
    // Dropping hold_ lets the session be destroyed once its pending handlers finish; the timers
    // are cancelled so their handlers get an error.
    hold_.reset();
    retry_.cancel();
    pace_.cancel();
    if (out_ && out_->Out) {
        out_->Out->Shut();
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
}

void Session::ReadRequest()
{
    if (hub_.Stopping()) {
        Close();
        return;
    }
    // A beast parser takes one message, so each request gets a fresh one. buffer_ keeps bytes read
    // past the previous request, so a pipelined request is parsed from them.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(64 * 1024);
    // The whole request within the limit: a sender that trickles is cut off.
    stream_.expires_after(RequestTime);
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
}

void Session::OnRead(beast::error_code error)
{
    reading_ = false;
    // started_ is the end of the read; request timing and the pacer's Posted both count from here.
    started_ = Clock::now();
    if (closed_) {
        return;
    }
    // An error from beast's HTTP category other than end_of_stream or partial_message means the
    // bytes were malformed or over a limit, which gets an answer. A close between requests or
    // midway through one is handled like a network error.
    const bool parseFault = error && error.category() == http::make_error_code(http::error::end_of_stream).category() &&
                            error != http::error::end_of_stream && error != http::error::partial_message;
    if (error && !parseFault) {
        // Gone, silent too long, or cut off by a stop: nothing to answer.
        if (error == beast::error::timeout && buffer_.size() > 0) {
            hub_.Log().Note("408", peer_, "a request not whole within 10 s");
        }
        Kill();
        return;
    }
    // Only 1.0 and 1.1 are answered; any other version is answered as 1.1.
    const unsigned version = parser_->get().version() == 10 ? 10 : 11;
    if (error) {
        http::status status = http::status::bad_request;
        if (error == http::error::body_limit) {
            status = http::status::payload_too_large;
            hub_.Counters().Post(PostEnd::TooLarge);
        } else if (error == http::error::header_limit) {
            status = http::status::request_header_fields_too_large;
        }
        const std::string reason =
            error == http::error::body_limit     ? std::string("body over 64 KiB")
            : error == http::error::header_limit ? std::string("headers over 8 KiB")
                                                 : "the request cannot be read: " + error.message();
        hub_.Log().Note(std::to_string(static_cast<int>(status)), peer_, "a request refused: " + reason);
        // Send takes its version and keep-alive from request_, so this empty request makes the
        // refusal close the connection: what follows the bad bytes cannot be parsed.
        request_ = {};
        request_.version(version);
        request_.keep_alive(false);
        Send(RefusedFraming(version, status, reason));
        return;
    }
    request_ = parser_->release();
    if (request_.method() == http::verb::post) {
        hub_.Pacer().Posted(started_);
    }
    // Resolved before routing so the route and its logs see the forwarded address.
    client_ = hub_.ClientOf(peer_, request_);
    Answer answer;
    try {
        answer = hub_.Routes().Handle(request_, client_);
    } catch (const std::exception& e) {
        // One request's fault ends that request, never the server.
        hub_.Log().Note("500", client_, std::string("a request failed: ") + e.what());
        request_.keep_alive(false);
        answer = TextAnswer(request_, http::status::internal_server_error, "the server failed on this request\n");
    }
    Take(std::move(answer));
}

// A Deferred answer has hold_ keep the session alive while the answer is made elsewhere. The
// shared answered flag lets only the first of the handler's reply and the Late timeout send; both
// post to the executor, so Send runs there. With Within at zero or no Late, there is no timeout.
void Session::Take(Answer answer)
{
    if (auto* response = std::get_if<Response>(&answer)) {
        Send(std::move(*response));
        return;
    }
    if (auto* streamed = std::get_if<Streamed>(&answer)) {
        StartStream(std::move(*streamed));
        return;
    }
    auto& deferred = std::get<Deferred>(answer);
    hold_ = shared_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto executor = stream_.get_executor();
    auto reply = [weak = weak_from_this(), executor, answered](Response response) {
        // reply may be called from any thread and more than once; exchange returns the previous
        // value, so only the first call goes on.
        if (answered->exchange(true)) {
            return;
        }
        net::post(executor, [weak, response = std::move(response)]() mutable {
            if (auto s = weak.lock(); s && !s->closed_) {
                // Cancels the Late timer when the real reply wins; when Late fired first, the
                // cancel finds an already finished timer.
                s->retry_.cancel();
                s->hold_.reset();
                s->Send(std::move(response));
            }
        });
    };
    if (deferred.Within.count() > 0 && deferred.Late) {
        retry_.expires_after(deferred.Within);
        retry_.async_wait([reply, late = deferred.Late](beast::error_code error) {
            // A cancelled wait gets an error, so nothing is sent.
            if (!error) {
                reply(*late);
            }
        });
    }
    deferred.Start(reply);
}

void Session::Send(Response response)
{
    if (closed_) {
        return;
    }
    // Keep-alive survives only when the response, the request and the server all allow it, so a
    // stopping server closes after this answer.
    response.version(request_.version() == 10 ? 10 : 11);
    response.keep_alive(response.keep_alive() && request_.keep_alive() && !hub_.Stopping());
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(PieceTime);
    // After each response, a write error kills the connection, a close ends it, and otherwise the
    // next request is read.
    const auto done = [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->hub_.Counters().Request(std::chrono::duration<double>(Clock::now() - self->started_).count());
        if (error) {
            self->Kill();
        } else if (!self->response_->keep_alive()) {
            self->Close();
        } else {
            self->ReadRequest();
        }
    };
    if (request_.method() == http::verb::head) {
        // HEAD writes only the header. The serializer is captured in the handler so it lives until
        // the write completes.
        auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response_);
        http::async_write_header(stream_, *serializer,
                                 [done, serializer](beast::error_code error, std::size_t n) { done(error, n); });
    } else {
        http::async_write(stream_, *response_, done);
    }
}

// A finite stream is counted against the client's limit, and Counted makes EndStream release it
// once. HTTP/1.0 clients get a raw body ended by the close; 1.1 clients get chunks.
void Session::StartStream(Streamed streamed)
{
    // Event streams are cheap and count as connections only: a team's
    // dashboards behind one address are not held to the reads' limit.
    if (!streamed.Endless && !hub_.OpenStream(client_)) {
        hub_.Log().Note("503", client_, "too many reads from one address at once");
        Send(TextAnswer(request_, http::status::service_unavailable, "too many reads from this address at once; try again\n", 5));
        return;
    }
    out_.emplace();
    out_->Counted = !streamed.Endless;
    out_->Body = std::move(streamed.Body);
    out_->Endless = streamed.Endless;
    out_->Chunked = request_.version() != 10;
    response_ = std::make_shared<Response>(std::move(streamed.Head));
    if (out_->Body) {
        AskPiece();  // the head waits for the first piece: a failure is still a 503
        return;
    }
    // Pushed: the head goes out now, then the writer is handed over. The
    // session lives on until the stream ends: nothing else holds it.
    hold_ = shared_from_this();
    WriteHead();
    // The writer is made after WriteHead. Pieces pushed before the head finishes wait in Pieces,
    // since Pump writes nothing while Writing is set.
    out_->Out = std::make_shared<PushOut>(weak_from_this(), stream_.get_executor());
    if (streamed.Push) {
        streamed.Push(out_->Out);
    }
}

// The head carries keep_alive false because a streamed answer always ends its connection. A HEAD
// request ends the stream after the header, with Chunked cleared so no last chunk is written.
void Session::WriteHead()
{
    auto head = std::make_shared<http::response<http::empty_body>>(std::move(response_->base()));
    head->version(out_->Chunked ? 11 : 10);
    head->keep_alive(false);
    head->chunked(out_->Chunked);
    out_->HeadSent = true;
    out_->Writing = true;
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    stream_.expires_after(PieceTime);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), head, serializer](beast::error_code error, std::size_t) {
                                 if (!self->out_ || self->closed_) {
                                     return;
                                 }
                                 self->out_->Writing = false;
                                 if (error) {
                                     self->EndStream(false);
                                 } else if (self->request_.method() == http::verb::head) {
                                     self->out_->Pieces.clear();
                                     self->out_->Done = true;
                                     self->out_->Chunked = false;
                                     self->EndStream(true);
                                 } else {
                                     self->Pump();
                                 }
                             });
}

// One step of a stream: it returns while a write or pace wait is pending, because each finishing
// handler calls Pump again. Otherwise it waits out the pacer, writes the front piece, or ends a
// Done stream whose queue is empty. A pulled stream then asks for another piece while none is
// pending and under HighWater: with 200 KiB waiting it asks; at 300 KiB it waits until writes
// drain the queue.
void Session::Pump()
{
    if (closed_ || !out_ || out_->Writing || out_->Paced) {
        return;
    }
    // A read's pieces yield to the posts; pushed events are few and go now.
    const auto wait = out_->Pieces.empty() || !out_->Body ? Clock::duration{} : hub_.Pacer().Wait(Clock::now());
    if (wait > Clock::duration::zero()) {
        out_->Paced = true;
        pace_.expires_after(wait);
        pace_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (self->out_) {
                // Paced is cleared even on a cancel so that a later Pump is not held back.
                self->out_->Paced = false;
            }
            if (!error && !self->closed_) {
                self->Pump();
            }
        });
    } else if (!out_->Pieces.empty()) {
        WritePiece();
    } else if (out_->Done) {
        EndStream(true);
        // Returns so that no new piece is asked for after the end.
        return;
    }
    if (out_->Body && !out_->Asking && !out_->Done && out_->Bytes < HighWater) {
        AskPiece();
    }
}

// Producer::Next runs on a pool thread and its result is posted back to OnPiece. While the pool
// works, only hold_ owns the session, because the task holds a weak pointer. A full pool is
// retried after 50 ms through Pump.
void Session::AskPiece()
{
    if (hub_.Stopping()) {
        EndStream(false);
        return;
    }
    out_->Asking = true;
    hold_ = shared_from_this();
    const auto executor = stream_.get_executor();
    // The task holds the Producer by shared_ptr, so the producer outlives a session that dies
    // mid-read.
    const bool queued = hub_.Pool().Submit([weak = weak_from_this(), body = out_->Body, executor](ReadPool::Thread& thread) {
        std::string piece, error;
        bool more = false;
        try {
            more = body->Next(thread, piece);
        } catch (const std::exception& e) {
            // An exception becomes an error string for OnPiece on the I/O thread.
            error = e.what();
        }
        net::post(executor, [weak, piece = std::move(piece), more, error = std::move(error)]() mutable {
            if (auto s = weak.lock()) {
                s->OnPiece(std::move(piece), more, std::move(error));
            }
        });
    });
    if (!queued) {
        out_->Asking = false;
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([self = shared_from_this()](beast::error_code error) {
            // hold_ is released on success and on cancel alike; Pump's next AskPiece takes it
            // again.
            self->hold_.reset();
            if (!error && !self->closed_) {
                self->Pump();
            }
        });
    }
}

// A failure before the head was sent still gets a whole 503. Because out_ is reset, the count is
// released here rather than through EndStream. After the head, the stream is cut short. The first
// good piece sends the head, and WriteHead's handler then continues with Pump.
void Session::OnPiece(std::string piece, bool more, std::string error)
{
    hold_.reset();
    if (closed_ || !out_) {
        return;
    }
    out_->Asking = false;
    if (!error.empty()) {
        hub_.Log().Note("storage", "", "a read failed: " + error);
        if (!out_->HeadSent) {
            hub_.CloseStream(client_);
            out_.reset();
            Send(TextAnswer(request_, http::status::service_unavailable,
                            "the archive cannot be read now; try again\n", 10));
        } else {
            EndStream(false);  // cut short: the client sees it unfinished
        }
        return;
    }
    // Done follows more even when the last piece is empty.
    out_->Done = !more;
    if (!piece.empty()) {
        out_->Bytes += piece.size();
        out_->Pieces.push_back(std::move(piece));
    }
    if (!out_->HeadSent) {
        WriteHead();
        return;
    }
    Pump();
}

void Session::WritePiece()
{
    out_->Writing = true;
    // A reference to the front piece stays valid while other pieces are pushed behind it, because
    // deque::push_back does not invalidate references. The piece leaves the queue only in the
    // handler.
    const std::string& piece = out_->Pieces.front();
    const auto began = Clock::now();
    stream_.expires_after(PieceTime);
    const auto done = [self = shared_from_this(), began](beast::error_code error, std::size_t) {
        if (!self->out_ || self->closed_) {
            return;
        }
        auto& out = *self->out_;
        out.Writing = false;
        out.Waited += Clock::now() - began;
        if (error) {
            self->hub_.Log().Note("cut", self->client_, "a reader a whole buffer behind for 10 s");
            self->EndStream(false);
            return;
        }
        // Each write may take up to 10 s, but a finite answer is cut once their sum passes 60 s:
        // seven writes of 9 s each make 63 s.
        if (!out.Endless && out.Waited > AnswerWait) {
            self->hub_.Log().Note("cut", self->client_, "a reader that took over 60 s over an answer");
            self->EndStream(false);
            return;
        }
        // Lowering Bytes lets Pump ask for more; a pushed piece also lowers PushOut's pending
        // count.
        out.Bytes -= out.Pieces.front().size();
        if (out.Out) {
            out.Out->Written(out.Pieces.front().size());
        }
        out.Pieces.pop_front();
        self->Pump();
    };
    // On a fast client the write is mostly done before async_write returns.
    if (out_->Chunked) {
        net::async_write(stream_, http::make_chunk(net::buffer(piece)), done);
    } else {
        net::async_write(stream_, net::buffer(piece), done);
    }
    // Only pulled pieces are charged to the pacer.
    if (out_->Body) {
        hub_.Pacer().Spent(Clock::now() - began);
    }
}

// Ends a stream whole or cut. Counted is cleared so the client's count is released once. out_
// stays set, so handlers that arrive later still find it. A cut or closed session is killed. An
// unchunked body ends at the close. A chunked one gets its last chunk first, with Writing set so
// Pump writes nothing after it.
void Session::EndStream(bool whole)
{
    if (!out_) {
        return;
    }
    // Keeps the session alive through this method, since hold_ may be its last owner.
    const auto self = shared_from_this();
    hold_.reset();
    if (out_->Counted) {
        out_->Counted = false;
        hub_.CloseStream(client_);
    }
    if (out_->Out) {
        out_->Out->Shut();
    }
    hub_.Counters().Request(std::chrono::duration<double>(Clock::now() - started_).count());
    if (!whole || closed_) {
        Kill();
        return;
    }
    if (!out_->Chunked) {
        Close();
        return;
    }
    out_->Writing = true;
    stream_.expires_after(PieceTime);
    net::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            self->Kill();
        } else {
            self->Close();
        }
    });
}

void Session::Close()
{
    // closing_ makes a second Close a no-op while the drain runs.
    if (closed_ || closing_) {
        return;
    }
    // The answer is out; what the client still sends is read and dropped for
    // a moment, so that the close does not reset the answer away.
    closing_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Bounds the drain: its timeout error ends in Kill.
    stream_.expires_after(std::chrono::seconds(1));
    Drain();
}

void Session::Drain()
{
    // Reads into drain_ and discards everything until an error, such as end of stream or the
    // timeout.
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error || self->closed_) {
            self->Kill();
        } else {
            self->Drain();
        }
    });
}

}  // namespace velkar::server
