#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "intake/intake_batch.h"

namespace velkar {
namespace {

IntakeBatch Frames(std::size_t count, std::uint8_t mark)
{
    IntakeBatch batch;
    batch.Frames.resize(count);
    batch.TimeTexts.resize(count);
    batch.ReceptionMs.resize(count, -1);
    if (count > 0) {
        batch.Frames[0][0] = mark;
    }
    return batch;
}

// A source ahead of the owner waits while the queue is full, and no longer
// than a tenth of a second once it is told to stop; batches come out in
// order, whole, about as many frames as asked at a time.
TEST(BatchQueue, AFullQueueHoldsTheSourceUntilRoomOrStop)
{
    BatchQueue queue;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(queue.Push(Frames(BatchQueue::MaxFrames, 1), stop));
    std::atomic<bool> pushed{false};
    std::thread source([&] { pushed = queue.Push(Frames(10, 2), stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(pushed);
    const auto taken = queue.Take(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Frames[0][0], 1);
    source.join();
    EXPECT_TRUE(pushed);

    ASSERT_TRUE(queue.Push(Frames(BatchQueue::MaxFrames, 3), stop));
    const auto start = std::chrono::steady_clock::now();
    std::thread stopped([&] { pushed = queue.Push(Frames(10, 4), stop); });
    stop = true;  // without Wake: the wait's own bound sees it
    stopped.join();
    EXPECT_FALSE(pushed);
    // a few of the wait's steps, with room for a loaded sanitized run
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const auto rest = queue.Take(BatchQueue::MaxFrames * 2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].Frames[0][0], 2);
    EXPECT_EQ(rest[1].Frames[0][0], 3);
    EXPECT_FALSE(queue.Pending());
}

// Beacons go out in batches of BatchFrames; an event closes the batch it
// follows, and a restart opens a new one with the count from zero.
TEST(BatchBuilder, BatchesEndAtTheirSizeOrAnEvent)
{
    std::vector<IntakeBatch> sent;
    BatchBuilder builder([&](IntakeBatch&& batch) {
        sent.push_back(std::move(batch));
        return true;
    });
    std::array<std::uint8_t, FrameBytes> frame{};
    for (std::size_t i = 0; i < BatchBuilder::BatchFrames + 5; ++i) {
        builder.Take(frame.data(), Reception{"2018-05-12 14:39:37", 1526135977000, 0});
    }
    builder.Event({IntakeEvent::Kind::CaughtUp, {}});
    builder.Restart("the file shrank");
    builder.Take(frame.data(), Reception{});
    builder.Send();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Frames.size(), BatchBuilder::BatchFrames);
    EXPECT_EQ(sent[1].Frames.size(), 5u);
    ASSERT_EQ(sent[1].Events.size(), 1u);
    EXPECT_EQ(sent[1].TimeTexts[0], "2018-05-12 14:39:37");
    EXPECT_TRUE(sent[2].Restart);
    EXPECT_EQ(sent[2].RestartNote, "the file shrank");
    EXPECT_EQ(builder.Beacons(), 1u);
}

}  // namespace
}  // namespace velkar
