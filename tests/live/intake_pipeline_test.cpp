// The owner's end of the intake: an Open's batches are stored as soon as the
// event loop is free, a live session's on its coalescing tick.
#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <atomic>
#include <thread>

#include "decode/read_state.h"
#include "decode/record_store.h"
#include "live/intake_pipeline.h"

using namespace velkar;
using namespace velkar::live;

namespace {

// One beacon and an event, pushed from a thread of its own as a source does.
void PushFromSource(BatchQueue& queue)
{
    std::thread source([&queue] {
        const std::atomic<bool> stop{false};
        BatchBuilder builder([&](IntakeBatch&& batch) { return queue.Push(std::move(batch), stop); });
        builder.AddSource("pass.kss");
        const std::array<std::uint8_t, FrameBytes> frame{};
        builder.Take(frame.data(), Reception{"2018-05-12 14:39:10", 1526135950000, 0});
        builder.Event({IntakeEvent::Kind::FileEnded});
    });
    source.join();
}

}  // namespace

class IntakePipelineTest : public QObject {
    Q_OBJECT
private slots:
    void LoadStoredWithoutWaitingForTheTick()
    {
        RecordStore store;
        ReadState reading;
        IntakePipeline pipeline(store, reading);
        int batches = 0;
        int records = 0;
        connect(&pipeline, &IntakePipeline::batchStored, this, [&](const BatchEvent& event) {
            ++batches;
            records += static_cast<int>(event.Records.size());
        });
        pipeline.StartLoad();
        PushFromSource(pipeline.Queue());
        // One turn of the event loop, no waiting: the 40 ms tick is not due.
        QCoreApplication::processEvents();
        QCOMPARE(batches, 1);
        QCOMPARE(records, 1);
        QCOMPARE(store.RecordCount(), 1);
        // A stopped load stores nothing more, however it is woken.
        pipeline.Stop();
        PushFromSource(pipeline.Queue());
        QTest::qWait(2 * IntakePipeline::TickMs);
        QCOMPARE(batches, 1);
    }

    // After a load, a live session coalesces again: what arrives waits for
    // the tick (checked only where the tick cannot have come yet).
    void LiveSessionStoredOnItsTick()
    {
        RecordStore store;
        ReadState reading;
        IntakePipeline pipeline(store, reading);
        int batches = 0;
        connect(&pipeline, &IntakePipeline::batchStored, this, [&] { ++batches; });
        pipeline.StartLoad();
        QElapsedTimer since;
        since.start();
        pipeline.Start("127.0.0.1:8001");
        PushFromSource(pipeline.Queue());
        QCoreApplication::processEvents();
        if (since.elapsed() < IntakePipeline::TickMs * 9 / 10) {
            QCOMPARE(batches, 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(batches, 1, 2000);
    }
};

QTEST_GUILESS_MAIN(IntakePipelineTest)
#include "intake_pipeline_test.moc"
