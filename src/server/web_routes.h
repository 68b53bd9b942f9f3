#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/archive.h"
#include "server/live_feed.h"

namespace velkar::server {

struct WebAnswer {
    int Status = 200;
    std::string Type = "application/json";
    std::string Body;
};

using QueryFields = std::map<std::string, std::string>;

// The pages and the answers that need no archive read: /, /web/…,
// /dygraphs/…, /api/alarms, /api/channels. Nullopt for any other path.
std::optional<WebAnswer> WebPage(const std::string& path, const QueryFields& query, const LiveFeed& feed);

// /api/trends, /api/passes and /api/stations.json: read on a read thread.
bool IsWebRead(const std::string& path);
WebAnswer WebRead(const std::string& path, const QueryFields& query, const TimeRange& range, Archive& archive,
                  const Limits* limits);

// Headers every answer carries: the pages run only their own files.
inline constexpr const char* ContentSecurityPolicy = "default-src 'self'";

}  // namespace velkar::server
