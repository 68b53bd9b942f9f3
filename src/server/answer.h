#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/read_pool.h"

namespace velkar::server {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The body of a streamed answer, made piece by piece on the read pool: Next
// appends the next piece (some tens of KiB) to out and returns false after
// the last. A throw cuts the answer short, so the client sees it unfinished.
class Producer {
public:
    virtual ~Producer() = default;
    // thread: the pool thread's own connection to the archive.
    virtual bool Next(ReadPool::Thread& thread, std::string& out) = 0;
};

// Where pushed pieces of a streamed answer go; safe from any thread. Write
// is false once the client is gone, cut off or has fallen a whole buffer
// behind, or the server stops: then stop pushing.
class StreamOut {
public:
    virtual ~StreamOut() = default;
    virtual bool Write(std::string piece) = 0;
    virtual void End() = 0;
};

// An answer whose body comes in pieces: pulled from Body on the read pool,
// or pushed by Push (given its writer once the head is out), as a stream of
// events would be. A client that keeps a finite answer waiting for more
// than 60 s in all is cut off; an endless one is cut only by its buffer.
struct Streamed {
    Response Head;  // status and fields; its body is not sent
    std::shared_ptr<Producer> Body;
    std::function<void(std::shared_ptr<StreamOut>)> Push;
    bool Endless = false;
};

// An answer given later, exactly once, from any thread.
using Reply = std::function<void(Response)>;
struct Deferred {
    std::function<void(Reply)> Start;
    // Given instead when no answer came within this time (0: no limit).
    std::chrono::milliseconds Within{0};
    std::shared_ptr<Response> Late;
};

using Answer = std::variant<Response, Streamed, Deferred>;

// A plain-text answer in the request's HTTP version.
Response TextAnswer(const Request& request, http::status status, std::string body, int retryAfter = 0);

}  // namespace velkar::server
