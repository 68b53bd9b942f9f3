#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/answer.h"
#include "server/form_fields.h"

namespace velkar::server {

// A request as a route sees it: the path and query already taken from the
// target (origin or absolute form), the client's address.
struct Call {
    const Request& Req;
    std::string Path;
    Fields Query;
    std::string Client;
};

using Handler = std::function<Answer(const Call& call)>;

// Requests to answers, with no sockets: framing and Host checked first,
// then the route of the path (an exact path, else the longest prefix) and
// the method. HEAD is GET without the body, which the session leaves out.
class Router {
public:
    void Add(http::verb method, std::string path, Handler handler);
    // Every path under prefix (which ends in "/"), as static files are.
    void AddPrefix(http::verb method, std::string prefix, Handler handler);

    Answer Handle(const Request& request, const std::string& client) const;

private:
    struct Route {
        std::map<http::verb, Handler> Methods;
    };
    Answer Dispatch(const Route& route, const Call& call) const;

    std::map<std::string, Route, std::less<>> exact_;
    std::map<std::string, Route, std::less<>> prefixes_;
};

// The answer to a request that could not be read: 400, 413, 431 or 501.
Response RefusedFraming(unsigned version, http::status status, std::string reason);

}  // namespace velkar::server
