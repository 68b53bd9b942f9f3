#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace velkar::server {

// A bucket of tokens per sender address: Rate a second, at most Burst held.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(double rate, double burst) : rate_(rate), burst_(burst) {}

    // 0 when the sender may post now; else the seconds to wait (at least 1).
    int Take(const std::string& sender, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double Tokens;
        Clock::time_point Filled;
    };
    double rate_;
    double burst_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point swept_{};
};

}  // namespace velkar::server
