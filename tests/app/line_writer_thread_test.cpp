#include "app/line_writer_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decode/beacon_decoder.h"
#include "decode/record_store.h"
#include "output/record_lines.h"

namespace velkar {
namespace {

// Records of a random-looking but fixed kind, numbered from 1.
class Records {
public:
    Records() { store_.AddSource("n0call.kss"); }
    const TlmRecord& Next()
    {
        for (auto& byte : frame_) {
            state_ = state_ * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<std::uint8_t>(state_ >> 56);
        }
        DecodeFrame(frame_.data(), {"2018-05-12 14:39:37", 1526135977000, 0}, record_);
        return record_;
    }
    const RecordStore& Store() const { return store_; }

private:
    RecordStore store_;
    std::array<std::uint8_t, FrameBytes> frame_{};
    std::uint64_t state_ = 29;
    TlmRecord record_;
};

// Every line reaches the sink once and in order, over many chunks and a
// sink slower than the filling (the queue fills and the filler waits).
TEST(LineWriterThread, EveryLineInOrder)
{
    for (const bool json : {true, false}) {
        Records records;
        std::string expected, written;
        int pieces = 0;
        LineWriterThread thread(json, [&](std::string_view text) {
            if (++pieces % 3 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            written += text;
            return true;
        });
        const std::uint64_t count = 20 * LineWriterThread::ChunkLines + 7;
        for (std::uint64_t n = 1; n <= count; ++n) {
            const TlmRecord& record = records.Next();
            if (json) {
                AppendJsonLine(expected, records.Store(), record, n);
            } else {
                AppendAnalysisCsvLine(expected, records.Store(), record, n);
            }
            thread.Chunk().Add(records.Store(), record, n);
            thread.Submit();
        }
        thread.Finish();
        EXPECT_FALSE(thread.Failed());
        EXPECT_EQ(pieces, 21);
        EXPECT_TRUE(written == expected) << json;
    }
}

// A sink that takes no more is offered nothing after; Stop drops what
// waits, returns once the chunk in hand is written, and nothing reaches
// the sink after it. The counts show the drop; the time only guards
// against a hang, since a loaded sanitized run writes a chunk slowly.
TEST(LineWriterThread, FailedSinkAndStop)
{
    Records records;
    int offered = 0;
    LineWriterThread failing(true, [&](std::string_view) { return ++offered < 2; });
    for (std::uint64_t n = 1; n <= 6 * LineWriterThread::ChunkLines; ++n) {
        failing.Chunk().Add(records.Store(), records.Next(), n);
        failing.Submit();
    }
    failing.Finish();
    EXPECT_TRUE(failing.Failed());
    EXPECT_EQ(offered, 2);

    std::atomic<int> taken{0};
    LineWriterThread slow(true, [&](std::string_view) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++taken;
        return true;
    });
    for (std::uint64_t n = 1; n <= 5 * LineWriterThread::ChunkLines; ++n) {
        slow.Chunk().Add(records.Store(), records.Next(), n);
        slow.Submit();
    }
    const auto start = std::chrono::steady_clock::now();
    slow.Stop();
    const int atStop = taken.load();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(atStop, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(taken.load(), atStop);
}

}  // namespace
}  // namespace velkar
