#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "view/limits.h"

namespace velkar::server {

struct ServerOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8480;
    std::string Database;  // an SQLite path or a postgresql:// URL
    std::optional<std::uint32_t> Norad;
    std::string Token;     // empty: posts are open
    bool Private = false;  // reads need the token too
    double RateLimit = 50;  // posts a second per address; 0 turns it off
    bool MetricsOpen = false;  // /metrics without the token, also when private
    std::int64_t SinceMs = 946684800000;  // posts timed before this are refused (2000-01-01)
    std::size_t MaxPerAddress = 32;  // connections at once from one address
    std::string TrustProxy;  // the proxy whose X-Forwarded-For names the client
    std::optional<Limits> AlarmLimits;  // --limits: every new beacon is judged
};

// Serves until SIGTERM or SIGINT, then finishes the requests in flight.
// Returns the exit status; the reason for a failure to start on stderr.
int Serve(const ServerOptions& options);

}  // namespace velkar::server
