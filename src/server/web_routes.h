#pragma once

#include "server/http_server.h"
#include "server/live_feed.h"
#include "server/read_pool.h"
#include "server/router.h"

namespace velkar::server {

// What the pages' routes work with; all of it outlives the router.
struct WebParts {
    const ServerOptions& Options;
    ReadPool& Pool;
    LiveFeed& Feed;
};

// The dashboard: / and its files (/web/…, Debian's dygraphs at
// /dygraphs/…), /api/events (Server-Sent Events), /api/alarms,
// /api/channels, /api/trends, /api/passes, /api/stations.json.
void AddWebRoutes(Router& router, WebParts& parts);

// The headers every page and answer of the pages carries.
void SetPageHeaders(Response& response);

}  // namespace velkar::server
