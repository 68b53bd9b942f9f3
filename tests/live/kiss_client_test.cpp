// The live KISS client against a loopback server of our own: bytes in small
// chunks split inside escapes, a connection closed in the middle of a frame,
// a port nobody listens on, and a full store.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "intake/window_link.h"
#include "intake/kiss_reader.h"
#include "live/kiss_client.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

using namespace velkar;
using namespace velkar::live;

namespace {

// Beacon frames as a TNC hands them over; two hold FEND and FESC bytes.
std::vector<kiss::Bytes> Frames(int count)
{
    // Each beacon's onboard time is ten seconds after the last, and all of them come from one
    // shared random sequence, so two calls with the same count give the same frames.
    std::vector<kiss::Bytes> frames;
    std::uint32_t random = 3;
    for (int i = 0; i < count; ++i) {
        frames.push_back(kiss::PlausibleBeacon(1526135977 + i * 10, i, random));
    }
    // Only with three or more frames. Frame 1 gets a FEND inside its body, and frame 2 gets a FESC
    // followed by a FEND. When framed, these need escapes, and the chunked sender can then split
    // them between writes.
    if (count > 2) {
        frames[1][60] = 0xC0;
        frames[2][61] = 0xDB;
        frames[2][62] = 0xC0;
    }
    return frames;
}

// A TNC's stream: one FEND between frames; port 1 for every third frame.
QByteArray Stream(const std::vector<kiss::Bytes>& frames, std::size_t from, std::size_t to)
{
    // The frames are joined as one TNC stream, not as separate framed messages.
    QByteArray out;
    for (std::size_t i = from; i < to; ++i) {
        kiss::Bytes frame = frames[i];
        // This is the KISS command byte. Frames 2, 5, 8 and so on go out on port 1 (0x10) and the
        // rest on port 0. FileLoad reads the unmodified frames, so the tests that compare Values
        // also show that the port does not change the decoded record.
        frame[0] = i % 3 == 2 ? 0x10 : 0x00;
        const kiss::Bytes framed = kiss::Framed(frame);
        // The last byte of each framed frame is dropped, so neighbouring frames share a single
        // FEND. The FEND appended after the loop closes the last frame.
        out.append(reinterpret_cast<const char*>(framed.data()), static_cast<int>(framed.size()) - 1);
    }
    out.append(char(0xC0));
    return out;
}

// The same frames read as a log file.
test::LogState FileLoad(const std::vector<kiss::Bytes>& frames, std::size_t count)
{
    // The reference: the same frames written as a framed log and read by the file reader, for the
    // live records to be compared against.
    test::LogState state;
    kiss::Bytes log;
    for (std::size_t i = 0; i < count; ++i) {
        kiss::Append(log, kiss::Framed(frames[i]));
    }
    StoreSink sink(state.Store);
    KissFramer framer(state.Reading, sink);
    framer.Feed(log.data(), log.size());
    framer.Finish();
    return state;
}

// Sends bytes in chunks of 1 to 7 bytes, each written and flushed on its
// own, a few chunks a millisecond.
void SendInChunks(QTcpSocket* peer, const QByteArray& bytes, std::function<void()> done = {})
{
    // Without Nagle's delay, each small write is more likely to reach the client as its own read,
    // so frames and escapes really arrive in pieces.
    peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The timer is a child of the peer socket, so it is deleted with the connection even if it
    // never finishes.
    auto* timer = new QTimer(peer);
    timer->setTimerType(Qt::PreciseTimer);
    // The position and the chunk counter are shared pointers, because the lambda captures by copy
    // and must keep its progress from one tick to the next.
    auto at = std::make_shared<int>(0);
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, peer, [=] {
        // Once every byte is written, the timer stops before done is called, so done runs exactly
        // once, on the tick after the last chunk.
        if (*at >= bytes.size()) {
            timer->stop();
            if (done) {
                done();
            }
            return;
        }
        for (int k = 0; k < 8 && *at < bytes.size(); ++k) {
            // Chunk sizes cycle 1, 2, 3, 4, 5, 6, 7, 1, … With up to 8 chunks a tick, the first
            // tick sends 1+2+3+4+5+6+7+1 = 29 bytes.
            const int size = 1 + (*step)++ % 7;
            peer->write(bytes.mid(*at, size));
            peer->flush();
            *at += size;
        }
    });
    timer->start(1);
}

// Every status the client tells, in order.
class StatusLog {
public:
    explicit StatusLog(KissClient& client)
    {
        // The client is the connection's context, so the connection ends when the client is
        // destroyed.
        QObject::connect(&client, &KissClient::statusChanged, &client, [this](const TncStatus& s) { all_.push_back(s); });
    }
    int size() const { return static_cast<int>(all_.size()); }
    bool isEmpty() const { return all_.empty(); }
    const TncStatus& at(int i) const { return all_[static_cast<std::size_t>(i)]; }
    QString Text(int i) const { return at(i).Text(); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TncStatus& s : all_) {
            texts.append(s.Text());
        }
        return texts;
    }

private:
    std::vector<TncStatus> all_;
};

}  // namespace

class KissClientTest : public QObject {
    Q_OBJECT

private slots:
    void SmallChunksGiveTheRecordsOfAFileLoad()
    {
        const auto frames = Frames(40);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this,
                [&] { SendInChunks(server.nextPendingConnection(), Stream(frames, 0, frames.size())); });

        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        KissClient client(pipeline);
        // A fixed clock gives every live record the same reception instant: 1526135977250 ms,
        // which is 14:39:37.250 UTC on 2018-05-12.
        client.Clock = [] { return std::int64_t{1526135977250}; };
        StatusLog statuses(client);
        client.Connect("127.0.0.1", server.serverPort());
        // All 40 frames count as beacons, including those on port 1.
        QTRY_COMPARE_WITH_TIMEOUT(client.Beacons(), std::uint64_t{40}, 10000);
        pipeline.DrainAll();  // stored at the next tick otherwise
        // The first status announces the connection before any frame arrives, and the last one
        // gives the final count.
        QCOMPARE(statuses.Text(0),
                 QString("connected to 127.0.0.1:%1, no frames yet").arg(server.serverPort()));
        QCOMPARE(statuses.Text(statuses.size() - 1), QString("40 beacons received"));

        const test::LogState file = FileLoad(frames, frames.size());
        QCOMPARE(state.Store.RecordCount(), 40);
        for (int i = 0; i < 40; ++i) {
            const TlmRecord& live = state.Store.Records()[static_cast<std::size_t>(i)];
            const TlmRecord& stored = file.Store.Records()[static_cast<std::size_t>(i)];
            QCOMPARE(live.Values, stored.Values);
            // The time text comes from the fixed clock, not from the beacon: 1526135977 s is 27 s
            // after the 14:39:10 instant, hence 14:39:37.
            QCOMPARE(live.TimeText, std::string("2018-05-12 14:39:37"));
            QCOMPARE(live.ReceptionMs, std::int64_t{1526135977250});
        }
        client.Disconnect();
    }

    // Tests reconnection. The first connection sends ten frames and half of the eleventh, then
    // closes. The second sends frames 10 to 19, so frame 10 arrives whole only the second time.
    void AConnectionLostMidFrameLosesNothingAndComesBack()
    {
        const auto frames = Frames(20);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* peer = server.nextPendingConnection();
            if (++connections == 1) {
                QByteArray first = Stream(frames, 0, 11);
                // Cutting 80 bytes off the end lands inside frame 10, given how long these beacons
                // are when framed. The client must drop that partial frame instead of storing it
                // or joining it to the next connection's bytes.
                first.chop(80);  // half of the eleventh frame
                SendInChunks(peer, first, [peer] { peer->disconnectFromHost(); });
            } else {
                SendInChunks(peer, Stream(frames, 10, 20));
            }
        });

        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        KissClient client(pipeline);
        StatusLog statuses(client);
        client.Connect("127.0.0.1", server.serverPort());
        // Exactly 20: the half frame from the first connection added nothing, and its whole copy
        // is counted once.
        QTRY_COMPARE_WITH_TIMEOUT(client.Beacons(), std::uint64_t{20}, 15000);
        pipeline.DrainAll();  // stored at the next tick otherwise
        QCOMPARE(connections, 2);
        const QStringList said = statuses.Texts();
        QVERIFY2(said.contains("connection lost, retrying in 1 s"), qPrintable(said.join(" | ")));
        // One "connected to" status for each of the two connections.
        QCOMPARE(said.filter(QString("connected to 127.0.0.1:%1").arg(server.serverPort())).size(), 2);
        const test::LogState file = FileLoad(frames, 20);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(state.Store.Records()[static_cast<std::size_t>(i)].Values, file.Store.Records()[static_cast<std::size_t>(i)].Values);
        }
        client.Disconnect();
    }

    // A TNC pausing in the middle of a frame: nothing until its rest comes.
    void HalfAFrameThenAPause()
    {
        const auto frames = Frames(3);
        const QByteArray stream = Stream(frames, 0, 3);
        // Cutting 70 bytes from the end lands inside the third frame, so the first write holds two
        // whole frames and part of the third.
        const int cut = stream.size() - 70;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket* peer = nullptr;
        connect(&server, &QTcpServer::newConnection, this, [&] { peer = server.nextPendingConnection(); });
        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        KissClient client(pipeline);
        client.Connect("127.0.0.1", server.serverPort());
        QTRY_VERIFY(peer != nullptr);
        peer->write(stream.left(cut));
        QTRY_COMPARE(client.Beacons(), std::uint64_t{2});
        pipeline.DrainAll();  // stored at the next tick otherwise
        // During the pause the partial frame must stay buffered and uncounted.
        QTest::qWait(300);
        QCOMPARE(client.Beacons(), std::uint64_t{2});
        peer->write(stream.mid(cut));
        QTRY_COMPARE(client.Beacons(), std::uint64_t{3});
        pipeline.DrainAll();  // stored at the next tick otherwise
        // The third record, put together from two writes, decodes like the file load's.
        QCOMPARE(state.Store.Records()[2].Values, FileLoad(frames, 3).Store.Records()[2].Values);
        client.Disconnect();
    }

    void NobodyListeningIsRetriedUntilDisconnect()
    {
        // The port was bound and then released, so nothing listens on it when the client connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        KissClient client(pipeline);
        StatusLog statuses(client);
        client.Connect("127.0.0.1", port);
        QTRY_VERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.Text(0),
                 QString("could not connect to 127.0.0.1:%1: Connection refused, retrying in 1 s").arg(port));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 2, 4000);
        QVERIFY(statuses.Text(1).endsWith("retrying in 2 s"));
        // The second status is the same kind of state as the first, with a longer pause; the
        // RetrySeconds field carries the pause.
        QVERIFY(statuses.at(1).What == TncStatus::Kind::Unreachable && statuses.at(1).SameState(statuses.at(0)));
        QCOMPARE(statuses.at(1).RetrySeconds, 2);
        client.Disconnect();
        const int said = statuses.size();
        // This wait is longer than the pending 2 s retry. Disconnect must cancel it, so no further
        // status appears.
        QTest::qWait(2500);
        QCOMPARE(statuses.size(), said);
    }

    // A server that accepts and drops at once gets the growing pauses too:
    // three connections in four seconds (at 0, 1 and 3 s), not one a second.
    void AServerThatDropsAtOnceIsRetriedWithPauses()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            ++connections;
            // Each connection is accepted and aborted at once. The client sees a connection that
            // was made and then lost, not a refusal.
            server.nextPendingConnection()->abort();
        });
        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        KissClient client(pipeline);
        StatusLog statuses(client);
        client.Connect("127.0.0.1", server.serverPort());
        QTest::qWait(4000);
        client.Disconnect();
        // Three connections, at 0, 1 and 3 s. The pauses keep growing even though each attempt
        // connected.
        QCOMPARE(connections, 3);
        // The status after the third drop announces a 5 s pause, which is why no fourth connection
        // falls within the 4 s wait.
        QVERIFY(statuses.Text(statuses.size() - 1).endsWith("retrying in 5 s"));
    }

    // Live, a full store keeps the newest records: the oldest rolls out,
    // in order after each read, however many beacons the read held.
    void AFullStoreRollsTheOldestOut()
    {
        test::LogState state;
        // The store starts full, and record n carries onboard time n. Records()[n-1] holds n, so
        // it is easy to see which records roll out.
        test::FillStore(state.Store, MaxRecords);
        for (int n = 1; n <= MaxRecords; ++n) {
            state.Store.Edit(n).OnboardTime = static_cast<std::uint32_t>(n);
        }
        LiveStore store(state.Store, state.Reading);
        store.Start();
        const auto frames = Frames(5);
        const auto take = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                // The reception is left default-constructed; this test is only about which records
                // stay.
                store.Take(frames[i].data(), {});
            }
            // Publish ends one read. Rolling out happens per read, in order, whether the read held
            // three beacons or two.
            store.Publish();
        };
        take(0, 3);  // one read
        take(3, 5);  // the next
        QCOMPARE(state.Store.RecordCount(), MaxRecords);
        // Five new records push out the five oldest, onboard times 1 to 5.
        QCOMPARE(store.RolledOut(), std::uint64_t{5});
        QCOMPARE(state.Store.Records()[0].OnboardTime, std::uint32_t{6});
        // The newest of the original records, onboard time MaxRecords, now sits just before the
        // five new ones.
        QCOMPARE(state.Store.Records()[MaxRecords - 6].OnboardTime, std::uint32_t{MaxRecords});
        const test::LogState file = FileLoad(frames, 5);
        for (std::size_t i = 0; i < 5; ++i) {
            QCOMPARE(state.Store.Records()[MaxRecords - 5 + i].Values, file.Store.Records()[i].Values);
        }
        // Nothing is skipped: in a live session, a full store drops its oldest records, not the
        // incoming ones.
        QCOMPARE(state.Store.Skipped(), std::uint64_t{0});
    }
};

QTEST_GUILESS_MAIN(KissClientTest)
#include "kiss_client_test.moc"
