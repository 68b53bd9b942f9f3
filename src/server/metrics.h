/*
 * Counts posts by outcome and request latencies in atomic counters, so any thread can record
 * without a lock. Text renders them in the Prometheus text format.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace velkar::server {

// How posts ended.
enum class PostEnd { Stored, Duplicate, Rejected, Limited, Unauthorized, TooLarge, Failed, Count };

// The server's counters, in the Prometheus text format.
class Metrics {
public:
    void Post(PostEnd end) { ++posts_[static_cast<std::size_t>(end)]; }
    void Request(double seconds);
    std::uint64_t Posts(PostEnd end) const { return posts_[static_cast<std::size_t>(end)]; }
    std::string Text(std::uint64_t beacons, std::uint64_t stations) const;
    // More families, appended to Text. Set before serving.
    void Extra(std::function<std::string()> more) { extra_ = std::move(more); }

private:
    std::function<std::string()> extra_;
    // Upper bounds of the latency buckets in seconds; latency_ has one slot more, the +Inf bucket.
    static constexpr std::array<double, 8> Bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 1};
    // One counter per PostEnd, with Count giving the size; the names in Text follow the enum's
    // order.
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(PostEnd::Count)> posts_{};
    std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> latency_{};
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> microseconds_{0};
};

}  // namespace velkar::server
