/*
 * Records request times into histogram buckets and renders every counter as Prometheus text,
 * ending with the families an Extra callback adds.
 */
#include "server/metrics.h"

#include <cstdio>

namespace velkar::server {

void Metrics::Request(double seconds)
{
    std::size_t bucket = 0;
    // A time lands in the first bucket whose bound it does not exceed: 0.003 s skips 0.001 and
    // 0.0025 and counts at 0.005, and anything over 1 s goes to the last slot, +Inf.
    while (bucket < Bounds.size() && seconds > Bounds[bucket]) {
        ++bucket;
    }
    ++latency_[bucket];
    ++requests_;
    // The sum is kept in whole microseconds; fractions of one are dropped.
    microseconds_ += static_cast<std::uint64_t>(seconds * 1e6);
}

std::string Metrics::Text(std::uint64_t beacons, std::uint64_t stations) const
{
    // Labels in PostEnd's order, one for each counter in posts_.
    static const char* const names[] = {"stored", "duplicate", "rejected", "limited", "unauthorized", "too_large",
                                        "failed"};
    std::string text = "# HELP velkar_posts_total SiDS posts by outcome.\n# TYPE velkar_posts_total counter\n";
    for (std::size_t i = 0; i < posts_.size(); ++i) {
        text += "velkar_posts_total{outcome=\"" + std::string(names[i]) + "\"} " + std::to_string(posts_[i]) + "\n";
    }
    text += "# HELP velkar_beacons Distinct beacons in the archive.\n# TYPE velkar_beacons gauge\nvelkar_beacons " +
            std::to_string(beacons) + "\n";
    text += "# HELP velkar_duplicates_total Posts of a beacon a station had posted before.\n"
            "# TYPE velkar_duplicates_total counter\nvelkar_duplicates_total " +
            std::to_string(Posts(PostEnd::Duplicate)) + "\n";
    text += "# HELP velkar_stations Stations that posted a beacon.\n# TYPE velkar_stations gauge\nvelkar_stations " +
            std::to_string(stations) + "\n";
    text += "# HELP velkar_request_duration_seconds Time from a request read to its answer.\n"
            "# TYPE velkar_request_duration_seconds histogram\n";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < latency_.size(); ++i) {
        // Buckets are stored apart but exposed cumulatively, as the histogram type needs: each le
        // counts every request up to that bound, and the +Inf line equals the count.
        cumulative += latency_[i];
        char le[32];
        if (i < Bounds.size()) {
            std::snprintf(le, sizeof le, "%g", Bounds[i]);
        } else {
            std::snprintf(le, sizeof le, "+Inf");
        }
        text += "velkar_request_duration_seconds_bucket{le=\"" + std::string(le) + "\"} " + std::to_string(cumulative) +
                "\n";
    }
    char sum[48];
    std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(microseconds_) / 1e6);
    text += "velkar_request_duration_seconds_sum " + std::string(sum) + "\n";
    text += "velkar_request_duration_seconds_count " + std::to_string(requests_) + "\n";
    if (extra_) {
        text += extra_();
    }
    return text;
}

}  // namespace velkar::server
