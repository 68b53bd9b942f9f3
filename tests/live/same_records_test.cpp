// One log's beacons through every path that decodes them: a file load, a
// merge of that one file, the streaming exporter, a followed log and a live
// TNC on loopback. Each must make the records of the file load.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstring>
#include <sstream>

#include "app/export_stream.h"
#include "intake/kiss_reader.h"
#include "intake/open_command.h"
#include "live/kiss_client.h"
#include "live/log_follower.h"
#include "output/record_lines.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

using namespace velkar;
using namespace velkar::live;

namespace {

constexpr int Count = 12;

// Beacons ten seconds apart; some hold FEND and FESC bytes, every third
// came in on TNC port 1.
std::vector<kiss::Bytes> Beacons()
{
    std::vector<kiss::Bytes> beacons;
    std::uint32_t random = 5;
    for (int i = 0; i < Count; ++i) {
        kiss::Bytes beacon = kiss::PlausibleBeacon(1526135977 + i * 10, i, random);
        if (i % 3 == 2) {
            beacon[0] = 0x10;
        }
        beacons.push_back(beacon);
    }
    beacons[1][60] = 0xC0;
    beacons[4][61] = 0xDB;
    beacons[4][62] = 0xC0;
    beacons[7][100] = 0xDB;
    return beacons;
}

// As a station logs them: the first before any stamp, then text and binary
// stamps, two beacons under one stamp, and a frame that is no beacon.
kiss::Bytes Log(const std::vector<kiss::Bytes>& beacons)
{
    kiss::Bytes log;
    for (int i = 0; i < Count; ++i) {
        const std::int64_t second = 1526135977 + i * 10;
        if (i > 0 && i != 6) {
            kiss::Append(log, kiss::Framed(i % 2 == 0 ? kiss::BinaryTimestampFrame(second * 1000 + 250)
                                                      : kiss::TimestampFrame(kiss::TimeTextOf(second))));
        }
        if (i == 3) {
            kiss::Append(log, kiss::Framed(kiss::Bytes(30, 0x00)));
        }
        kiss::Append(log, kiss::Framed(beacons[static_cast<std::size_t>(i)]));
    }
    return log;
}

// A TNC's stream of the beacons alone: one FEND between frames.
QByteArray Stream(const std::vector<kiss::Bytes>& beacons)
{
    QByteArray out;
    for (const kiss::Bytes& beacon : beacons) {
        const kiss::Bytes framed = kiss::Framed(beacon);
        out.append(reinterpret_cast<const char*>(framed.data()), static_cast<int>(framed.size()) - 1);
    }
    out.append(char(0xC0));
    return out;
}

// Empty when got holds the records of want; else the first difference.
// Without reception, the time and source are not compared.
QString Difference(const test::LogState& got, const test::LogState& want, bool reception)
{
    if (got.Store.RecordCount() != want.Store.RecordCount()) {
        return QString("%1 records, not %2").arg(got.Store.RecordCount()).arg(want.Store.RecordCount());
    }
    for (int p = 1; p <= want.Store.RecordCount(); ++p) {
        const TlmRecord& g = got.Store.At(p);
        const TlmRecord& w = want.Store.At(p);
        QString field;
        if (std::memcmp(g.Values.data(), w.Values.data(), sizeof w.Values) != 0) {
            field = "values";
        } else if (g.OnboardTime != w.OnboardTime) {
            field = "on-board time";
        } else if (g.Frame != w.Frame) {
            field = "frame";
        } else if (reception && (g.TimeText != w.TimeText || g.ReceptionMs != w.ReceptionMs)) {
            field = QString("reception %1 %2, not %3 %4")
                        .arg(QString::fromStdString(g.TimeText))
                        .arg(g.ReceptionMs)
                        .arg(QString::fromStdString(w.TimeText))
                        .arg(w.ReceptionMs);
        } else if (reception && got.Store.SourceOf(g) != want.Store.SourceOf(w)) {
            field = "source " + QString::fromStdString(got.Store.SourceOf(g));
        }
        if (!field.isEmpty()) {
            return QString("record %1: %2").arg(p).arg(field);
        }
    }
    return {};
}

std::function<DialogOutcome()> Chosen(const std::string& path)
{
    return [path] { return DialogOutcome{DialogResult::FilesChosen, {path}}; };
}

}  // namespace

class SameRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void EveryPathMakesTheRecordsOfAFileLoad()
    {
        const std::vector<kiss::Bytes> beacons = Beacons();
        test::TempDir dir;
        const std::string path = dir.Write("pass.kss", Log(beacons));
        test::RecordingLink link;

        test::LogState file;
        QVERIFY(LoadKissFile(file.Store, file.Reading, path, link).Ok);
        QCOMPARE(file.Store.RecordCount(), Count);
        // The fixture's receptions: unknown, text, binary, one stamp twice.
        QCOMPARE(file.Store.At(1).ReceptionMs, std::int64_t{-1});
        QCOMPARE(file.Store.At(2).TimeText, std::string("2018-05-12 14:39:47"));
        QCOMPARE(file.Store.At(3).ReceptionMs, std::int64_t{1526135997250});
        QCOMPARE(file.Store.At(7).TimeText, file.Store.At(6).TimeText);

        test::LogState merged;
        FileList list;
        OpenOptions merge;
        merge.Merge = true;
        const OpenResult mergeResult =
            RunOpenCommand(merged.Store, merged.Reading, merged.InputPath, list, link, Chosen(path), merge);
        QCOMPARE(mergeResult.Merge.Duplicates, std::uint64_t{0});
        QVERIFY2(Difference(merged, file, true).isEmpty(), qPrintable("merge: " + Difference(merged, file, true)));
        for (const TlmRecord& record : merged.Store.Records()) {
            QCOMPARE(record.HeardBy.size(), std::size_t{1});
            QVERIFY(!record.Conflict);
        }

        // The exporter's lines are those of the file load's records.
        test::LogState exported;
        std::ostringstream jsonOut, framesOut;
        StreamOutput json(StreamOutput::Form::Jsonl, "-", jsonOut);
        StreamOutput frames(StreamOutput::Form::Frames, "-", framesOut);
        const LocaleFormat locale = LocaleFormat::C();
        ExportStream stream(exported.Store, {&json, &frames}, locale);
        OpenOptions streaming;
        streaming.Stream = &stream;
        QVERIFY(!RunOpenCommand(exported.Store, exported.Reading, exported.InputPath, list, link, Chosen(path), streaming)
                     .Failed);
        std::string error;
        QVERIFY(json.Finish(error) && frames.Finish(error));
        QCOMPARE(exported.Store.RecordCount(), 0);
        std::string jsonWanted, framesWanted;
        for (int p = 1; p <= Count; ++p) {
            AppendJsonLine(jsonWanted, file.Store, file.Store.At(p), static_cast<std::uint64_t>(p));
            AppendFrameLine(framesWanted, file.Store.At(p));
        }
        QCOMPARE(QString::fromStdString(jsonOut.str()), QString::fromStdString(jsonWanted));
        QCOMPARE(QString::fromStdString(framesOut.str()), QString::fromStdString(framesWanted));

        test::LogState followed;
        IntakePipeline followedPipeline(followed.Store, followed.Reading);
        LogFollower follower(followedPipeline);
        follower.Follow(QString::fromStdString(path));
        QTRY_COMPARE(follower.Beacons(), std::uint64_t{Count});
        QVERIFY2(Difference(followed, file, true).isEmpty(), qPrintable("follower: " + Difference(followed, file, true)));
        follower.Stop();

        // A TNC gives no stamps: the client stamps each beacon as it comes.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QByteArray bytes = Stream(beacons);
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* peer = server.nextPendingConnection();
            peer->write(bytes);
            peer->flush();
        });
        test::LogState received;
        IntakePipeline receivedPipeline(received.Store, received.Reading);
        KissClient client(receivedPipeline);
        client.Connect("127.0.0.1", server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(client.Beacons(), std::uint64_t{Count}, 10000);
        receivedPipeline.DrainAll();
        QVERIFY2(Difference(received, file, false).isEmpty(), qPrintable("client: " + Difference(received, file, false)));
        client.Disconnect();
    }
};

QTEST_GUILESS_MAIN(SameRecordsTest)
#include "same_records_test.moc"
