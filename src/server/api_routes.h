#pragma once

#include "server/http_server.h"
#include "server/metrics.h"
#include "server/post_writer.h"
#include "server/quiet_log.h"
#include "server/rate_limit.h"
#include "server/read_pool.h"
#include "server/router.h"

namespace velkar::server {

// What the API's routes work with; all of it outlives the router.
struct ApiParts {
    const ServerOptions& Options;
    PostWriter& Writer;
    ReadPool& Pool;
    Metrics& Counters;
    RateLimit& Limit;  // used on the I/O thread only
    QuietLog& Log;
};

// The token, when the server has one, in "Authorization: Token …".
bool Authorized(const Call& call, const std::string& token);
Response Unauthorized(const Call& call);

// SiDS posts, the reads, /api/stations, /healthz and /metrics.
void AddApiRoutes(Router& router, ApiParts& parts);

}  // namespace velkar::server
