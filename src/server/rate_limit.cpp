/*
 * A token-bucket limiter: each sender's bucket refills at rate_ per second up to burst_, and Take
 * spends one token or reports how long to wait. A zero or negative rate turns it off.
 */
#include "server/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace velkar::server {

int RateLimit::Take(const std::string& sender, Clock::time_point now)
{
    if (rate_ <= 0) {
        return 0;
    }
    // Buckets that have filled up again are the same as none.
    if (now - swept_ > std::chrono::minutes(1)) {
        swept_ = now;
        std::erase_if(buckets_, [&](const auto& entry) {
            const double seconds = std::chrono::duration<double>(now - entry.second.Filled).count();
            // A bucket that would be full by now is dropped, because try_emplace recreates it
            // full.
            return entry.second.Tokens + seconds * rate_ >= burst_;
        });
    }
    auto [at, added] = buckets_.try_emplace(sender, Bucket{burst_, now});
    Bucket& bucket = at->second;
    const double seconds = std::chrono::duration<double>(now - bucket.Filled).count();
    bucket.Tokens = std::min(burst_, bucket.Tokens + seconds * rate_);
    bucket.Filled = now;
    if (bucket.Tokens >= 1) {
        bucket.Tokens -= 1;
        return 0;
    }
    // This is the number of seconds until one whole token: at rate 0.5 with 0.2 left, 0.8/0.5 =
    // 1.6 rounds up to 2.
    return std::max(1, static_cast<int>(std::ceil((1 - bucket.Tokens) / rate_)));
}

}  // namespace velkar::server
