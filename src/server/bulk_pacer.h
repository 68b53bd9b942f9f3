#pragma once

#include <chrono>

namespace velkar::server {

// Keeps the writes of long reads to a share of the I/O thread while posts
// flow, so that a crowd of readers cannot crowd out the posts; with no post
// for a moment they write at full speed. Used on one thread only.
class BulkPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit BulkPacer(double share = 0.2, Clock::duration quiet = std::chrono::milliseconds(200),
                       Clock::duration burst = std::chrono::milliseconds(4))
        : share_(share), quiet_(quiet), burst_(burst)
    {
    }

    // A post came in.
    void Posted(Clock::time_point now) { lastPost_ = now; }
    // How long the next bulk write should wait; zero: write now.
    Clock::duration Wait(Clock::time_point now);
    // A bulk write took this long of the thread.
    void Spent(Clock::duration taken) { credit_ -= taken; }

private:
    double share_;
    Clock::duration quiet_, burst_;
    Clock::time_point lastPost_{}, lastWait_{};
    Clock::duration credit_{};
};

}  // namespace velkar::server
