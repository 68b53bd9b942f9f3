/*
 * Checks each request's framing and Host, parses its target into a Call, and then picks a handler.
 * An exact path in exact_ comes first, else the longest registered prefix, and then the method
 * within that route; HEAD is served by GET when no HEAD handler exists. Framing and target faults
 * get RefusedFraming, which closes the connection. Query faults, unknown paths and wrong methods
 * get TextAnswer, which keeps the client's keep-alive choice.
 */
#include "server/router.h"

#include <algorithm>

#include <boost/beast/http/rfc7230.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace velkar::server {

namespace {

bool SameWord(std::string_view a, std::string_view b)
{
    // Compares ASCII letters without case; the four-iterator std::equal also requires equal
    // lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Why the request's framing or Host cannot be taken, with the status; empty
// when it can.
std::pair<http::status, std::string> FramingFault(const Request& request)
{
    if (request.method() == http::verb::unknown) {
        return {http::status::not_implemented, "unknown method"};
    }
    // Beast stores versions as major*10+minor, so 10 is HTTP/1.0 and 11 is HTTP/1.1.
    if (request.version() != 10 && request.version() != 11) {
        return {http::status::http_version_not_supported, "HTTP/1.0 and HTTP/1.1 only"};
    }
    const auto hosts = request.count(http::field::host);
    // HTTP/1.1 needs exactly one Host field; HTTP/1.0 may leave it out but may not repeat it.
    if (hosts > 1 || (hosts == 0 && request.version() == 11)) {
        return {http::status::bad_request, "one Host field is needed"};
    }
    if (request.count(http::field::content_length) > 1) {
        return {http::status::bad_request, "Content-Length given twice"};
    }
    if (request.count(http::field::transfer_encoding) > 0) {
        // The codings of every Transfer-Encoding field are joined in order, as if they were one
        // comma-separated list.
        std::vector<std::string> codings;
        const auto [first, last] = request.equal_range(http::field::transfer_encoding);
        for (auto field = first; field != last; ++field) {
            for (const auto coding : http::token_list(field->value())) {
                codings.emplace_back(coding);
            }
        }
        // chunked must come last. The 400 checks run before the 501 check, so "gzip, chunked" gets
        // 501 and "chunked, gzip" gets 400.
        if (codings.empty() || !SameWord(codings.back(), "chunked")) {
            return {http::status::bad_request, "Transfer-Encoding must end in chunked"};
        }
        if (request.count(http::field::content_length) > 0) {
            return {http::status::bad_request, "Transfer-Encoding and Content-Length together"};
        }
        if (codings.size() > 1) {
            return {http::status::not_implemented, "only Transfer-Encoding: chunked"};
        }
    }
    return {http::status::ok, {}};
}

}  // namespace

Response TextAnswer(const Request& request, http::status status, std::string body, int retryAfter)
{
    // The reply is HTTP/1.0 only for a 1.0 request, and 1.1 otherwise.
    Response response{status, request.version() == 10 ? 10u : 11u};
    response.set(http::field::server, "velkar-server");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    if (retryAfter > 0) {
        response.set(http::field::retry_after, std::to_string(retryAfter));
    }
    response.body() = std::move(body);
    response.keep_alive(request.keep_alive());
    // prepare_payload sets Content-Length from the body.
    response.prepare_payload();
    return response;
}

Response RefusedFraming(unsigned version, http::status status, std::string reason)
{
    Response response{status, version == 10 ? 10u : 11u};
    response.set(http::field::server, "velkar-server");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(reason) + "\n";
    // The connection is closed: with framing that was not understood, there is no reliable point
    // where a next request would begin.
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

void Router::Add(http::verb method, std::string path, Handler handler)
{
    // operator[] creates the route on first use; adding the same path and method again replaces
    // the handler.
    exact_[std::move(path)].Methods[method] = std::move(handler);
}

void Router::AddPrefix(http::verb method, std::string prefix, Handler handler)
{
    prefixes_[std::move(prefix)].Methods[method] = std::move(handler);
}

Answer Router::Handle(const Request& request, const std::string& client) const
{
    if (const auto [status, reason] = FramingFault(request); !reason.empty()) {
        return RefusedFraming(request.version(), status, reason);
    }
    const std::string_view target(request.target().data(), request.target().size());
    // The view lives in the parse's result: the url is used only while it does.
    const auto parsed = target.starts_with('/') ? boost::urls::parse_origin_form(target)
                                                : boost::urls::parse_absolute_uri(target);
    // A target that starts with '/' is in origin form; anything else must parse as an absolute
    // http or https URI, so '*' and any other scheme get 400.
    if (!parsed || (!target.starts_with('/') && parsed->scheme_id() != boost::urls::scheme::http &&
                    parsed->scheme_id() != boost::urls::scheme::https)) {
        return RefusedFraming(request.version(), http::status::bad_request, "bad request target");
    }
    const boost::urls::url_view& url = *parsed;
    // url.path() is percent-decoded, so routes are matched on the decoded text.
    Call call{request, url.path(), {}, client};
    if (call.Path.empty()) {
        call.Path = "/";
    }
    // DecodeForm yields either Fields or an error text; an undecodable query gets a 400 that keeps
    // the connection open.
    auto query = DecodeForm(std::string_view(url.encoded_query().data(), url.encoded_query().size()));
    if (auto* fault = std::get_if<std::string>(&query)) {
        return TextAnswer(request, http::status::bad_request, *fault + "\n");
    }
    call.Query = std::move(std::get<Fields>(query));

    // An exact path wins even over a prefix of the same length.
    if (const auto exact = exact_.find(call.Path); exact != exact_.end()) {
        return Dispatch(exact->second, call);
    }
    const Route* best = nullptr;
    std::size_t longest = 0;
    for (const auto& [prefix, route] : prefixes_) {
        // The longest matching prefix wins: for /static/css/a.css, /static/css/ beats /static/.
        if (call.Path.starts_with(prefix) && prefix.size() >= longest) {
            best = &route;
            longest = prefix.size();
        }
    }
    if (best == nullptr) {
        return TextAnswer(request, http::status::not_found, "no such place\n");
    }
    return Dispatch(*best, call);
}

Answer Router::Dispatch(const Route& route, const Call& call) const
{
    auto method = route.Methods.find(call.Req.method());
    // HEAD falls back to GET only when the route has no HEAD handler of its own.
    if (method == route.Methods.end() && call.Req.method() == http::verb::head) {
        method = route.Methods.find(http::verb::get);
    }
    if (method != route.Methods.end()) {
        return method->second(call);
    }
    std::string allow;
    for (const auto& [verb, handler] : route.Methods) {
        // Every registered method is listed, with HEAD added after GET because GET also serves it:
        // a route with only GET answers 405 with Allow: GET, HEAD.
        allow += (allow.empty() ? "" : ", ") + std::string(http::to_string(verb));
        if (verb == http::verb::get) {
            allow += ", HEAD";
        }
    }
    Response refused = TextAnswer(call.Req, http::status::method_not_allowed, "only " + allow + "\n");
    refused.set(http::field::allow, allow);
    return refused;
}

}  // namespace velkar::server
