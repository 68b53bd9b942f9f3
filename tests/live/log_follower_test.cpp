// Following a growing log, in the library and through velkar-export: half
// a frame completed later, a log that shrinks or is replaced, lines that
// come out as beacons arrive, and SIGTERM/SIGINT ending a run whole.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include "intake/window_link.h"
#include "intake/kiss_reader.h"
#include "live/followed_file.h"
#include "live/log_follower.h"
#include "output/record_lines.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

using namespace velkar;
using namespace velkar::live;

namespace {

// A log of stamped beacons, as a logger writes it.
QByteArray Log(int from, int to)
{
    // Beacons are generated for every i below to, even those not written. The random sequence
    // therefore advances the same way each time, and Log(0, 3) followed by Log(3, 5) is byte for
    // byte Log(0, 5).
    kiss::Bytes log;
    std::uint32_t random = 11;
    for (int i = 0; i < to; ++i) {
        kiss::Bytes beacon = kiss::PlausibleBeacon(1526135977 + i * 10, i, random);
        // A FEND in the body of every beacon, so every frame needs an escape when framed.
        beacon[70] = 0xC0;  // an escape in every frame
        if (i >= from) {
            // Each beacon is preceded by a text timestamp frame. Beacon i is stamped 14:39 plus
            // 10+i seconds.
            kiss::Append(log, kiss::Framed(kiss::TimestampFrame("2018-05-12 14:39:" + std::to_string(10 + i))));
            kiss::Append(log, kiss::Framed(beacon));
        }
    }
    return QByteArray(reinterpret_cast<const char*>(log.data()), static_cast<int>(log.size()));
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QIODevice::Append creates the file if it does not exist, so the first Append makes the log.
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::vector<std::array<double, ChannelCount>> ValuesOf(const test::LogState& state)
{
    std::vector<std::array<double, ChannelCount>> values;
    for (const TlmRecord& r : state.Store.Records()) {
        values.push_back(r.Values);
    }
    return values;
}

// The reference: the bytes read in one go by the file reader, for the follower's records to be
// compared against.
test::LogState FileLoad(const QByteArray& bytes)
{
    test::LogState state;
    StoreSink sink(state.Store);
    KissFramer framer(state.Reading, sink);
    framer.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    framer.Finish();
    return state;
}

// The beacons of Log(0, count) as frame lines ("time|hex") or as JSON lines.
std::vector<QByteArray> TextLines(int count, bool json)
{
    std::vector<QByteArray> lines;
    const test::LogState state = FileLoad(Log(0, count));
    for (const TlmRecord& record : state.Store.Records()) {
        std::string line;
        AppendFrameLine(line, record);
        if (json) {
            // A frame line is the time text, a bar, the frame's hex digits and a newline.
            const std::size_t bar = line.find('|');
            // The hex is taken without its trailing newline (size − bar − 2 characters) and placed
            // in a JSON object along with the time and an observer field. The object ends with its
            // own newline.
            line = "{\"frame\": \"" + line.substr(bar + 1, line.size() - bar - 2) + "\", \"timestamp\": \"" +
                   line.substr(0, bar) + "\", \"observer\": \"N0CALL\"}\n";
        }
        lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
    }
    return lines;
}

QStringList Said(const QSignalSpy& spy)
{
    QStringList said;
    for (const auto& s : spy) {
        // The first argument of each captured signal, as text.
        said.append(s.first().toString());
    }
    return said;
}

QProcess* StartExporter(QObject* parent, const QStringList& args)
{
    // The process is a child of parent, so it is deleted with the test object. VELKAR_EXPORT is
    // the path of the velkar-export program.
    auto* exporter = new QProcess(parent);
    exporter->start(VELKAR_EXPORT, args);
    exporter->waitForStarted();
    return exporter;
}

}  // namespace

class LogFollowerTest : public QObject {
    Q_OBJECT

private slots:
    void HalfAFrameIsCompletedWhenItsRestArrives()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "pass.kss").string());
        const QByteArray whole = Log(0, 6);
        // The first five beacons are complete, and the sixth is cut.
        const int cut = whole.size() - 60;  // inside the sixth beacon, after its escape
        Append(path, whole.left(cut));

        test::LogState state;
        WindowLink link;
        IntakePipeline pipeline(state.Store, state.Reading);
        LogFollower follower(pipeline);
        QSignalSpy arrived(&follower, &LogFollower::recordsArrived);
        QSignalSpy statuses(&follower, &LogFollower::statusChanged);
        follower.Follow(path);
        // Only the five complete beacons are stored. The partial sixth is held back.
        QTRY_COMPARE(state.Store.RecordCount(), 5);
        QCOMPARE(statuses.last().first().toString(), path + ": 5 beacons read, following");

        // Thirty more bytes of the sixth beacon still leave it incomplete.
        Append(path, whole.mid(cut, 30));
        QTest::qWait(1300);  // the watcher or the timer has looked by now
        QCOMPARE(state.Store.RecordCount(), 5);
        Append(path, whole.mid(cut + 30));
        QTRY_COMPARE_WITH_TIMEOUT(state.Store.RecordCount(), 6, 3000);
        // The follower's six records, read in three pieces, equal a one-shot file load.
        QVERIFY(ValuesOf(state) == ValuesOf(FileLoad(whole)));
        // The sixth record takes its time from its stamp frame: 10+5 gives 14:39:15.
        QCOMPARE(state.Store.Records()[5].TimeText, std::string("2018-05-12 14:39:15"));
        QCOMPARE(statuses.last().first().toString(), path + ": 6 beacons read, following");
        // The follower reports arrivals twice: once for the first five beacons and once for the
        // sixth.
        QCOMPARE(arrived.size(), 2);
    }

    // A rotated log: the beacons appended just before it was renamed away
    // are read, then the new file; a log rewritten longer while nobody
    // looked is read again from its start.
    void ARotatedOrRewrittenLogLosesNothing()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "pass.kss").string());
        Append(path, Log(0, 3));
        test::LogState state;
        IntakePipeline pipeline(state.Store, state.Reading);
        LogFollower follower(pipeline);
        QSignalSpy statuses(&follower, &LogFollower::statusChanged);
        follower.Follow(path);
        QTRY_COMPARE(follower.Beacons(), std::uint64_t{3});
        // These two beacons are written to the old file just before it is renamed. The follower
        // must still read them from the renamed file before moving on to the new one.
        Append(path, Log(3, 5));  // the last beacons, then the rotation
        QVERIFY(QFile::rename(path, path + ".1"));
        // Log(5, 9) continues the same beacon sequence, so the old file and the new one together
        // equal Log(0, 9).
        Append(path, Log(5, 9));
        QTRY_COMPARE_WITH_TIMEOUT(follower.Beacons(), std::uint64_t{9}, 3000);  // the new file's after the old one's
        // The old file's five beacons are reported before the new file's are read.
        QVERIFY2(Said(statuses).contains(path + ": 5 beacons read, following"), qPrintable(Said(statuses).join(" | ")));
        QVERIFY(ValuesOf(state) == ValuesOf(FileLoad(Log(0, 9))));

        // Stop ends the follow. The next Follow starts a new one.
        follower.Stop();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(Log(0, 2));
        }
        follower.Follow(path);
        QTRY_COMPARE(follower.Beacons(), std::uint64_t{2});
        {
            QFile file(path);  // truncated and written anew, longer than before
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The new content is longer than what was read. A shrink check alone would miss this,
            // and the follower must still see it as a rewrite and read it again from the start.
            file.write(Log(20, 26));
        }
        QTRY_VERIFY_WITH_TIMEOUT(Said(statuses).contains(path + ": 6 beacons read, following (the file was rewritten: read again from its start)"), 3000);
        // After the rewrite, the store holds only the six beacons of the new content; the two read
        // earlier are gone.
        QCOMPARE(state.Store.RecordCount(), 6);
        QVERIFY(ValuesOf(state) == ValuesOf(FileLoad(Log(20, 26))));
        QVERIFY2(Said(statuses).contains(path + ": 6 beacons read, following (the file was rewritten: read again from its start)"),
                 qPrintable(Said(statuses).join(" | ")));
    }

    void AShrunkOrReplacedLogIsReadAgain()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "pass.kss").string());
        Append(path, Log(0, 4));
        test::LogState state;
        WindowLink link;
        IntakePipeline pipeline(state.Store, state.Reading);
        LogFollower follower(pipeline);
        QSignalSpy restarted(&follower, &LogFollower::restarted);
        QSignalSpy statuses(&follower, &LogFollower::statusChanged);
        follower.Follow(path);
        QTRY_COMPARE(state.Store.RecordCount(), 4);

        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));  // a logger starting anew
            // Two beacons make the file shorter than the four already read, which signals a
            // shrink.
            const QByteArray shorter = Log(10, 12);
            file.write(shorter);
        }
        // A shrink emits restarted once, and the store is reloaded with only the new content.
        QTRY_COMPARE_WITH_TIMEOUT(restarted.size(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(state.Store.RecordCount(), 2, 3000);
        QVERIFY(ValuesOf(state) == ValuesOf(FileLoad(Log(10, 12))));
        QVERIFY2(Said(statuses).contains(path + ": 2 beacons read, following (the file shrank: read again from its start)"),
                 qPrintable(Said(statuses).join(" | ")));

        const QString other = path + ".new";
        Append(other, Log(20, 25));
        // std::rename puts a different file in place under the same name. Its content is longer
        // than the two beacons read before, so only the replacement can tell the follower to read
        // it from its start.
        QVERIFY(std::rename(other.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(state.Store.RecordCount(), 5, 3000);
        QVERIFY(ValuesOf(state) == ValuesOf(FileLoad(Log(20, 25))));
        QVERIFY2(Said(statuses).contains(path + ": 5 beacons read, following (the file was replaced: read again from its start)"),
                 qPrintable(Said(statuses).join(" | ")));
        // Appending goes on in the new file.
        Append(path, Log(25, 26));
        // After the replacement, the follower reads what is appended to the new file, not the old
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(state.Store.RecordCount(), 6, 3000);
    }

    // A log longer than the store, read in many chunks: the newest records
    // stay, oldest first.
    void ALongLogKeepsItsNewestRecords()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "long.kss").string());
        // 700 more beacons than the store holds, so the oldest must roll out while the file is
        // read in chunks.
        const QByteArray log = Log(0, MaxRecords + 700);
        Append(path, log);
        test::LogState state;
        WindowLink link;
        IntakePipeline pipeline(state.Store, state.Reading);
        LogFollower follower(pipeline);
        std::vector<std::uint32_t> seen;
        // Every stored batch is watched, including the records that later roll out of the store.
        connect(&pipeline, &IntakePipeline::batchStored, this, [&](const BatchEvent& event) {
            for (const TlmRecord* r : event.Records) {
                seen.push_back(r->OnboardTime);
            }
        });
        follower.Follow(path);
        // Every beacon passes through a batch once, though only MaxRecords stay.
        QTRY_COMPARE(seen.size(), std::size_t{MaxRecords + 700});
        QCOMPARE(state.Store.RecordCount(), MaxRecords);
        for (int i = 0; i < MaxRecords; ++i) {
            // The store keeps the newest MaxRecords, oldest first. Its first record is the 701st
            // beacon seen.
            QCOMPARE(state.Store.Records()[static_cast<std::size_t>(i)].OnboardTime, seen[static_cast<std::size_t>(i + 700)]);
        }
        // Beacons reach the batches in the file's order; onboard times rise with the beacon index.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }

    // A log of text lines, followed while it is appended to, rotated and
    // written half a line at a time: every beacon is stored once, in order.
    void TextLogsLoseAndRepeatNothing()
    {
        // The same steps for both text forms. Each form gets its own directory, store and
        // follower.
        for (const bool json : {false, true}) {
            const char* form = json ? "JSON lines" : "frame lines";
            test::TempDir dir;
            const QString path = QString::fromStdString((dir.Path() / "pass.log").string());
            const std::vector<QByteArray> lines = TextLines(9, json);
            QCOMPARE(lines.size(), std::size_t{9});
            Append(path, lines[0] + lines[1] + lines[2]);
            test::LogState state;
            IntakePipeline pipeline(state.Store, state.Reading);
            LogFollower follower(pipeline);
            std::vector<std::uint32_t> seen;
            connect(&pipeline, &IntakePipeline::batchStored, this, [&](const BatchEvent& event) {
                for (const TlmRecord* r : event.Records) {
                    seen.push_back(r->OnboardTime);
                }
            });
            follower.Follow(path);
            QTRY_COMPARE(seen.size(), std::size_t{3});

            const QByteArray cut = lines[4];
            Append(path, lines[3] + cut.left(cut.size() / 2));
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{4}, 3000);
            // Two polls and a margin pass without the half line being stored.
            QTest::qWait(2 * FollowedFile::PollMs + 100);  // half a line is nothing yet
            QVERIFY2(seen.size() == 4, form);
            Append(path, cut.mid(cut.size() / 2));
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{5}, 3000);

            Append(path, lines[5]);  // the last line, then the rotation
            QVERIFY(QFile::rename(path, path + ".1"));
            Append(path, lines[6] + lines[7] + lines[8]);
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{9}, 3000);
            QTest::qWait(2 * FollowedFile::PollMs + 100);  // and nothing more
            // Nine in all: the six read from the old file plus the three from the new one.
            QCOMPARE(follower.Beacons(), std::uint64_t{9});  // a rotation adds the new file to the count
            follower.Stop();

            const test::LogState whole = FileLoad(Log(0, 9));
            std::vector<std::uint32_t> expected;
            for (const TlmRecord& r : whole.Store.Records()) {
                expected.push_back(r.OnboardTime);
            }
            // Every beacon is stored once and in order, matching a load of the equivalent KISS
            // log.
            QVERIFY2(seen == expected, form);
        }
    }

    // Lines come out while the log grows; SIGTERM ends the run with 0.
    void TheExporterFollowsAndEndsAtSigterm()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "pass.kss").string());
        Append(path, Log(0, 3));
        // The exporter follows the log and writes JSON lines to standard output.
        QProcess* exporter = StartExporter(this, {"--follow", path, "--jsonl", "-"});
        QByteArray lines;
        // Lines are gathered from each read until there are three, one per beacon already in the
        // log.
        QTRY_COMPARE_WITH_TIMEOUT((lines += exporter->readAllStandardOutput()).count('\n'), 3, 5000);
        Append(path, Log(3, 5));
        QByteArray more;
        QTRY_VERIFY_WITH_TIMEOUT((more += exporter->readAllStandardOutput()).count('\n') == 2, 5000);
        // The appended beacons continue the record numbering; the first new line is record 4.
        QVERIFY(more.startsWith("{\"record\": 4,"));
        ::kill(static_cast<pid_t>(exporter->processId()), SIGTERM);
        QVERIFY(exporter->waitForFinished(5000));
        QCOMPARE(exporter->exitStatus(), QProcess::NormalExit);
        QCOMPARE(exporter->exitCode(), 0);
        // On SIGTERM, the run ends normally with status 0 and prints its final count on standard
        // error.
        QVERIFY(exporter->readAllStandardError().endsWith("5 beacons read\n"));
    }

    // A TNC that never answers: tried again and again, said once.
    void TheExporterSaysARetriedFailureOnce()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString address = QString("127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        // The port was bound and then released, so every connection attempt is refused. The run is
        // limited to four seconds.
        QProcess* exporter = StartExporter(this, {"--connect", address, "--frames", "-", "--seconds", "4"});
        QVERIFY(exporter->waitForFinished(10000));
        QCOMPARE(exporter->exitCode(), 0);
        const QString said = QString::fromLocal8Bit(exporter->readAllStandardError());
        // The refusal is repeated during the run, but the message appears once, and no other
        // "could not connect" text follows.
        QCOMPARE(said.count("could not connect to " + address + ": Connection refused, retrying in 1 s"), 1);
        QCOMPARE(said.count("could not connect"), 1);
    }

    // An output naming the followed log, or the recording naming another
    // output, is a usage error before anything is opened: the log stays.
    void TheExporterNeverWritesOverWhatItReads()
    {
        test::TempDir dir;
        const QString path = QString::fromStdString((dir.Path() / "pass.kss").string());
        Append(path, Log(0, 3));
        const QString link = QString::fromStdString((dir.Path() / "link.kss").string());
        // A symbolic link to the log. Naming the output through the link must be caught as the
        // same file.
        QVERIFY(QFile::link(path, link));
        const QByteArray before = ReadFile(path);
        const QString out = QString::fromStdString((dir.Path() / "out").string());
        // The followed log named as the output; the same log named through the link; and a
        // recording with the same path as the frames output.
        const QStringList runs[] = {
            {"--follow", path, "--jsonl", path, "--seconds", "2"},
            {"--follow", path, "--frames", link, "--seconds", "2"},
            {"--connect", "127.0.0.1:9", "--record", out, "--frames", out, "--seconds", "2"},
        };
        for (const QStringList& args : runs) {
            QProcess* exporter = StartExporter(this, args);
            QVERIFY(exporter->waitForFinished(5000));
            // Each run ends with usage status 2 before anything is opened.
            QCOMPARE(exporter->exitCode(), 2);
            // The two runs that name the followed log must give the "not written over" message.
            // The --record run is checked only for its status.
            QVERIFY2(exporter->readAllStandardError().contains("it is not written over") ||
                         args.contains("--record"),
                     qPrintable(args.join(' ')));
            // The followed log is unchanged and out was never created, whichever run it was.
            QCOMPARE(ReadFile(path), before);
            QVERIFY(!QFile::exists(out));
        }
    }

    // --all ended by a signal: its temporary files go, the earlier outputs
    // stay, and the exit status says which signal.
    void AnInterruptedArchiveRunLeavesNoTemporaryFile()
    {
        test::TempDir dir;
        const std::string log = dir.Write("big.kss", test::Pass(300000));
        const QString out = QString::fromStdString((dir.Path() / "out.jsonl").string());
        // Each status is 128 plus the signal's number: SIGTERM 15, SIGINT 2, SIGHUP 1.
        for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}}) {
            {
                QFile earlier(out);
                QVERIFY(earlier.open(QIODevice::WriteOnly));
                earlier.write("earlier\n");
            }
            QProcess* exporter = StartExporter(this, {"--all", "--jsonl", out, QString::fromStdString(log)});
            QVERIFY(exporter->waitForStarted(5000));
            const QDir folder(QString::fromStdString(dir.Path().string()));
            // The directory holds three files while the run is in progress: the log, the earlier
            // output and the run's temporary file.
            QTRY_COMPARE_WITH_TIMEOUT(folder.entryList(QDir::Files).size(), 3, 5000);  // its temporary file is there
            ::kill(static_cast<pid_t>(exporter->processId()), signal);
            QVERIFY(exporter->waitForFinished(5000));
            QCOMPARE(exporter->exitStatus(), QProcess::NormalExit);
            // The run exits normally, with a status that tells which signal ended it.
            QCOMPARE(exporter->exitCode(), status);
            // The earlier content of out is untouched, and the temporary file is gone, leaving
            // only the log and out.
            QCOMPARE(ReadFile(out), QByteArray("earlier\n"));
            QCOMPARE(QDir(QString::fromStdString(dir.Path().string())).entryList(QDir::Files).size(), 2);  // log, out
        }
    }

    // A recording made through --connect, closed by SIGINT, reads back as
    // the beacons the run printed.
    void TheExporterRecordsWhatItReceives()
    {
        test::TempDir dir;
        const QString recording = QString::fromStdString((dir.Path() / "rec.kss").string());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray stream;
        std::uint32_t random = 5;
        std::vector<kiss::Bytes> beacons;
        for (int i = 0; i < 8; ++i) {
            beacons.push_back(kiss::PlausibleBeacon(1526135977 + i, i, random));
            // A FESC in every beacon's body, so the stream and the recording both carry escapes.
            beacons.back()[30] = 0xDB;
            const kiss::Bytes framed = kiss::Framed(beacons.back());
            stream.append(reinterpret_cast<const char*>(framed.data()), static_cast<int>(framed.size()));
        }
        // Each connection is sent all eight framed beacons at once.
        connect(&server, &QTcpServer::newConnection, this, [&] { server.nextPendingConnection()->write(stream); });
        QProcess* exporter = StartExporter(
            this, {"--connect", QString("127.0.0.1:%1").arg(server.serverPort()), "--record", recording, "--frames", "-"});
        QByteArray lines;
        QTRY_COMPARE_WITH_TIMEOUT((lines += exporter->readAllStandardOutput()).count('\n'), 8, 5000);
        ::kill(static_cast<pid_t>(exporter->processId()), SIGINT);
        QVERIFY(exporter->waitForFinished(5000));
        // A run with --connect ends on SIGINT with status 0, unlike the --all run, which reports
        // the signal.
        QCOMPARE(exporter->exitCode(), 0);
        // The last line counts what arrived and what was recorded, and names the recording.
        QVERIFY(exporter->readAllStandardError().endsWith("8 beacons received, 8 recorded in " + recording.toLocal8Bit() + "\n"));

        test::LogState state;
        WindowLink quiet;
        const LoadResult read = LoadKissFile(state.Store, state.Reading, recording.toStdString(), quiet);
        QVERIFY(read.Ok);
        // The recording gives each beacon a text stamp of its own.
        QCOMPARE(read.Stats.TextStamps, std::uint64_t{8});
        QCOMPARE(state.Store.RecordCount(), 8);
        for (int i = 0; i < 8; ++i) {
            // Each recorded frame holds the beacon's bytes unchanged.
            QVERIFY(std::equal(beacons[i].begin(), beacons[i].end(), state.Store.Records()[i].Frame.begin()));
            // Nineteen characters, the length of a stamp like "2018-05-12 14:39:10".
            QCOMPARE(state.Store.Records()[i].TimeText.size(), std::size_t{19});
            QVERIFY(state.Store.Records()[i].ReceptionMs >= 0);  // the UTC instant, kept
        }
    }
};

QTEST_GUILESS_MAIN(LogFollowerTest)
#include "log_follower_test.moc"
