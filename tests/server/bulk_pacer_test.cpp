/*
 * Checks BulkPacer against a clock the tests move by hand. Posted marks a post's arrival, Wait
 * says how long bulk work must pause, and Spent books the time that work used. With no posts Wait
 * stays zero. While posts keep coming, bulk writes are held to about the 0.2 share. Time spent
 * beyond that share is paid back by waiting, and writing runs at full speed again once 200 ms pass
 * without a post.
 */
#include "server/bulk_pacer.h"

#include <gtest/gtest.h>

namespace velkar::server {
namespace {

using namespace std::chrono_literals;
using Clock = BulkPacer::Clock;

TEST(BulkPacer, WritesFreelyWithoutPosts)
{
    BulkPacer pacer(0.2, 200ms, 4ms);
    Clock::time_point now{10s};
    for (int i = 0; i < 100; ++i) {
        // No post has arrived, so 5 ms written per 1 ms of clock never causes a wait.
        EXPECT_EQ(pacer.Wait(now), Clock::duration::zero());
        pacer.Spent(5ms);
        now += 1ms;
    }
}

TEST(BulkPacer, KeepsWritesToTheirShareWhilePostsFlow)
{
    BulkPacer pacer(0.2, 200ms, 4ms);
    Clock::time_point now{10s};
    Clock::duration written{};
    const Clock::time_point start = now;
    // Writes of 1 ms each, as soon as allowed, over 2 s of posts.
    while (now - start < 2s) {
        pacer.Posted(now);
        const Clock::duration wait = pacer.Wait(now);
        if (wait > Clock::duration::zero()) {
            now += wait;
            continue;
        }
        pacer.Spent(1ms);
        written += 1ms;
        now += 1ms;
    }
    // The written time divided by the elapsed time must fall near the 0.2 share.
    const double share = std::chrono::duration<double>(written) / std::chrono::duration<double>(now - start);
    EXPECT_GT(share, 0.15);
    EXPECT_LT(share, 0.25);
}

TEST(BulkPacer, FullSpeedAgainOncePostsStop)
{
    BulkPacer pacer(0.2, 200ms, 4ms);
    Clock::time_point now{10s};
    pacer.Posted(now);
    pacer.Wait(now);
    pacer.Spent(50ms);
    // 50 ms spent at once far exceeds a 0.2 share, so the next Wait pays it back.
    EXPECT_GT(pacer.Wait(now + 1ms), 100ms);  // paying back the debt
    // 201 ms after the only post, past the 200 ms window, the debt no longer holds writes back.
    EXPECT_EQ(pacer.Wait(now + 201ms), Clock::duration::zero());
}

}  // namespace
}  // namespace velkar::server
