// Reading from a telemetry server: the download against a stand-in server
// on 127.0.0.1, and velkar-export --server through the same fetch.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>

#include "app/export_cli.h"
#include "app/export_server.h"
#include "live/server_download.h"
#include "live/stand_in_server.h"

using velkar::test::Canned;
using velkar::test::StandInServer;

namespace velkar {
namespace {

const QDateTime Now(QDate(2026, 12, 13), QTime(20, 30), Qt::UTC);

QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

struct Run {
    int Code = 0;
    std::string Out, Err;
};

Run Export(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    Run run;
    run.Code = RunExporter(args, out, err, LocaleFormat::C(), false, FetchFromServer);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

}  // namespace

class ServerClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir temp_;  // the user's temporary folder for every test

private slots:
    void initTestCase() { qputenv("TMPDIR", temp_.path().toUtf8()); }

    void AddressesTimesAndTokens()
    {
        const struct {
            const char* Typed;
            const char* Error;  // part of it; empty: accepted
        } addresses[] = {
            {"https://telemetry.example.org/", ""},
            {"  http://127.0.0.1:8480  ", ""},
            {"ftp://example.org", "http:// or https://"},
            {"example.org:8480", "http:// or https://"},
            {"http://", "no host"},
            {"https://team:secret@example.org", "user name or password"},
            {"https://example.org/?token=abc", "query"},
            {"", "no server address"},
        };
        for (const auto& a : addresses) {
            QUrl url;
            const QString error = live::ParseServerUrl(a.Typed, url);
            QVERIFY2(QByteArray(a.Error).isEmpty() ? error.isEmpty() : error.contains(a.Error), a.Typed);
        }

        QUrl base;
        QVERIFY(live::ParseServerUrl("https://example.org/team/", base).isEmpty());
        QCOMPARE(live::ShownUrl(base), QString("https://example.org/team"));
        live::ServerQuery query{base, QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC),
                                QDateTime(QDate(2026, 12, 13), QTime(11, 30), Qt::OffsetFromUTC, 3600), {}};
        QCOMPARE(live::TelemetryUrl(query).toString(),
                 QString("https://example.org/team/api/telemetry.jsonl?from=2026-12-12T10:00:00Z&to=2026-12-13T10:30:00Z"));
        query.From = {};
        QCOMPARE(live::TelemetryUrl(query).query(), QString("to=2026-12-13T10:30:00Z"));

        const struct {
            const char* Typed;
            QDateTime Expected;  // invalid: refused
        } times[] = {
            {"2026-12-13T10:00:00Z", QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC)},
            {"2026-12-13T10:00:00.250Z", QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0, 250), Qt::UTC)},
            {"2026-12-13T12:00:00+02:00", QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC)},
            {"2026-12-13T10:00", QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC)},
            {"2026-12-13", QDateTime(QDate(2026, 12, 13), QTime(0, 0), Qt::UTC)},
            {"-24h", Now.addDays(-1)},
            {"-7d", Now.addDays(-7)},
            {"yesterday", {}},
            {"2026-13-01", {}},
        };
        for (const auto& t : times) {
            QCOMPARE(live::ParseRangeTime(t.Typed, Now), t.Expected);
        }

        QTemporaryDir dir;
        const auto write = [&](const char* name, const QByteArray& text) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(text);
            return file.fileName();
        };
        QByteArray token;
        QVERIFY(live::ReadTokenFile(write("ok", "  s3cret-token \r\nsecond line\n"), token).isEmpty());
        QCOMPARE(token, QByteArray("s3cret-token"));
        for (const QByteArray& bad : {QByteArray("\n"), QByteArray("two words\n"), QByteArray("caf\xC3\xA9")}) {
            const QString error = live::ReadTokenFile(write("bad", bad), token);
            QVERIFY(!error.isEmpty());
            QVERIFY2(!error.contains("two") && !error.contains("caf"), qPrintable(error));  // never the contents
        }
        QVERIFY(live::ReadTokenFile(dir.filePath("missing"), token).contains("could not be read"));
    }

    // The answer lands whole in a file of the temporary folder; the token
    // goes in its header, the range in the query.
    void DownloadStreamsTheAnswerToATemporaryFile()
    {
        const QByteArray body = velkar::test::TelemetryLines(2000, 2);  // ~1.3 MB
        StandInServer server({"200 OK", "application/x-ndjson; charset=utf-8", body, Canned::Ending::Whole});
        live::ServerQuery query{server.Url("/velkar/"), QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC), {},
                                "s3cret-token"};
        live::ServerDownload download;
        live::DownloadNow(download, query);
        QVERIFY2(download.Ok(), qPrintable(download.Error()));
        QCOMPARE(download.Bytes(), body.size());
        QCOMPARE(QFileInfo(download.FilePath()).absolutePath(), QFileInfo(temp_.path()).absoluteFilePath());
        QFile file(download.FilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        file.close();
        const QByteArray head = server.Requests().at(0);
        QVERIFY2(head.startsWith("GET /velkar/api/telemetry.jsonl?from=2026-12-13T10:00:00Z HTTP/1.1\r\n"), head);
        QVERIFY(head.contains("\r\nAuthorization: Token s3cret-token"));
        download.RemoveFile();
        QCOMPARE(FilesIn(temp_.path()), QStringList());

        // Without a token, no Authorization header at all.
        live::ServerDownload open;
        live::DownloadNow(open, {server.Url(), {}, {}, {}});
        QVERIFY(open.Ok());
        QVERIFY(!server.Requests().at(1).contains("Authorization"));
    }

    void FailuresSayWhyAndLeaveNothing()
    {
        const struct {
            const char* Name;
            Canned Answer;
            QByteArray Token;
            const char* Error;  // part of it
        } cases[] = {
            {"no token", {"401 Unauthorized", "text/plain", "token needed\n"}, {}, "needs a token (HTTP 401)"},
            {"wrong token", {"401 Unauthorized", "text/plain", "bad token s3cret-token\n"}, "s3cret-token",
             "did not accept the token (HTTP 401)"},
            {"server error", {"503 Service Unavailable", "text/plain", "database is locked\nat line 3\n"}, {},
             "HTTP 503 Service Unavailable: database is locked"},
            {"echoed token", {"400 Bad Request", "text/plain", "no such range for s3cret-token\n"}, "s3cret-token",
             "no such range for <token>"},
            {"a web page", {"200 OK", "text/html", "<html>login</html>"}, {}, "text/html, not JSON lines"},
            {"cut short", {"200 OK", "application/x-ndjson", velkar::test::TelemetryLines(50, 1), Canned::Ending::Cut},
             {}, "closed"},
            {"silent", {"200 OK", "", "", Canned::Ending::Silent}, {}, "did not answer within 300 ms"},
            {"silent mid-answer",
             {"200 OK", "application/x-ndjson", velkar::test::TelemetryLines(50, 1), Canned::Ending::SilentAfter}, {},
             "went silent for 300 ms"},
        };
        for (const auto& c : cases) {
            StandInServer server(c.Answer);
            live::ServerDownload download;
            download.SetSilenceLimit(std::chrono::milliseconds(300));
            live::DownloadNow(download, {server.Url(), {}, {}, c.Token});
            QVERIFY2(!download.Ok(), c.Name);
            QVERIFY2(download.Error().contains(c.Error), qPrintable(c.Name + (": " + download.Error())));
            QVERIFY2(c.Token.isEmpty() || !download.Error().contains(c.Token), c.Name);
            QCOMPARE(download.FilePath(), QString());
            QCOMPARE(FilesIn(temp_.path()), QStringList());
        }

        // Nobody listening.
        quint16 port = 0;
        {
            StandInServer gone({});
            port = gone.Port();
        }
        live::ServerDownload refused;
        live::DownloadNow(refused, {QUrl(QString("http://127.0.0.1:%1").arg(port)), {}, {}, {}});
        QVERIFY(!refused.Ok());
        QVERIFY2(refused.Error().contains("refused", Qt::CaseInsensitive), qPrintable(refused.Error()));
    }

    // HTTPS checks the server's certificate against the trusted ones: one
    // nobody trusts fails, the same trusted (as a system's CA store would)
    // serves the answer.
    void HttpsTrustsOnlyTrustedCertificates()
    {
        const QByteArray body = velkar::test::TelemetryLines(3, 1);
        StandInServer server({"200 OK", "application/x-ndjson", body}, true);
        live::ServerDownload untrusted;
        untrusted.SetSilenceLimit(std::chrono::milliseconds(3000));
        live::DownloadNow(untrusted, {server.Url(), {}, {}, "s3cret-token"});
        QVERIFY(!untrusted.Ok());
        QVERIFY2(untrusted.Error().contains("SSL", Qt::CaseInsensitive) ||
                     untrusted.Error().contains("certificate", Qt::CaseInsensitive),
                 qPrintable(untrusted.Error()));
        QVERIFY(server.Requests().empty());  // nothing, the token least, went out

        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(QSslCertificate(velkar::test::LoopbackCertificate));
        QSslConfiguration::setDefaultConfiguration(trusting);
        live::ServerDownload trusted;
        trusted.SetSilenceLimit(std::chrono::milliseconds(3000));
        live::DownloadNow(trusted, {server.Url(), {}, {}, {}});
        QSslConfiguration::setDefaultConfiguration(before);
        QVERIFY2(trusted.Ok(), qPrintable(trusted.Error()));
        QCOMPARE(trusted.Bytes(), body.size());
        QCOMPARE(server.Requests().size(), 1u);
    }

    // Each beacon one record with every station; the summary names the
    // server, never the temporary file or the token.
    void ExporterReadsTheServerWithMergeOn()
    {
        // Beacons 0-1 heard by three stations, 2-3 by one.
        StandInServer server({"200 OK", "application/x-ndjson", velkar::test::TelemetryLines(4, 3, 2)});
        QTemporaryDir dir;
        QFile token(dir.filePath("token"));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("s3cret-token\n");
        token.close();
        const std::string url = server.Url("/").toString().toStdString();
        const Run run = Export({"--server", url, "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-14",
                                "--token-file", token.fileName().toStdString(), "--jsonl", "-"});
        QCOMPARE(run.Code, 0);
        const QList<QByteArray> lines = QByteArray::fromStdString(run.Out).split('\n');
        QCOMPARE(lines.size(), 5);  // four records and the end
        QVERIFY(lines[0].contains("\"heard_by\": 3, \"sources\": [{\"file\": \"N0CALL\", \"reception_time\": "
                                  "\"2026-12-13 10:00:00\"}, {\"file\": \"Q1ABC\", \"reception_time\": "
                                  "\"2026-12-13 10:00:00\"}, {\"file\": \"Q2XYZ\""));
        QVERIFY(lines[1].contains("\"heard_by\": 3"));
        QVERIFY(lines[2].contains("\"heard_by\": 1, \"sources\": [{\"file\": \"N0CALL\", \"reception_time\": "
                                  "\"2026-12-13 10:00:20\"}]"));
        const std::string shown = server.Url().toString().toStdString() +
                                  " (from 2026-12-13 10:00:00 UTC to 2026-12-14 00:00:00 UTC)";
        QVERIFY2(run.Err.find("server: " + shown + "\n") != std::string::npos, run.Err.c_str());
        QVERIFY2(run.Err.find("records stored: 4\n") != std::string::npos, run.Err.c_str());
        QVERIFY(run.Err.find("velkar-server-") == std::string::npos);
        QVERIFY((run.Out + run.Err).find("s3cret") == std::string::npos);
        QVERIFY(server.Requests().at(0).contains("?from=2026-12-13T10:00:00Z&to=2026-12-14T00:00:00Z "));
        QCOMPARE(FilesIn(temp_.path()), QStringList());
    }

    // The store keeps the first 5000 and counts the rest; --all writes all.
    void ExporterStoreAndAll()
    {
        StandInServer server({"200 OK", "application/x-ndjson", velkar::test::TelemetryLines(5003, 2, 1)});
        const std::string url = server.Url().toString().toStdString();
        const Run stored = Export({"--server", url, "--stats"});
        QCOMPARE(stored.Code, 0);
        QVERIFY2(stored.Out.find("records stored: 5000\nbeacons skipped: 3\n") != std::string::npos, stored.Out.c_str());
        QVERIFY(stored.Out.find("merge: 5000 records from 5004 beacons") != std::string::npos);
        QVERIFY(stored.Out.find("velkar-server-") == std::string::npos);  // --stats names the server too

        QTemporaryDir dir;
        const QString frames = dir.filePath("all.frames");
        const Run all = Export({"--server", url, "--all", "--frames", frames.toStdString()});
        QCOMPARE(all.Code, 0);
        QFile file(frames);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 5003);
        QCOMPARE(FilesIn(temp_.path()), QStringList());
    }

    // A run stopped while it waits for the server leaves no download behind.
    void ExporterStoppedLeavesNoDownload()
    {
        StandInServer server({"200 OK", "application/x-ndjson", velkar::test::TelemetryLines(50, 1),
                              Canned::Ending::SilentAfter});
        QProcess run;
        run.start(VELKAR_EXPORT, {"--server", server.Url().toString(), "--jsonl", "-"});
        QVERIFY(QTest::qWaitFor([&] { return !FilesIn(temp_.path()).isEmpty(); }, 10000));
        run.terminate();
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);  // ended by the signal
        QCOMPARE(FilesIn(temp_.path()), QStringList());
    }

    void ExporterFailures()
    {
        StandInServer server({"401 Unauthorized", "text/plain", "token needed\n"});
        const std::string url = server.Url().toString().toStdString();
        const struct {
            std::vector<std::string> Args;
            int Code;
            const char* Error;
        } cases[] = {
            {{"--server", url, "--jsonl", "-"}, 1, "(all records): the server needs a token (HTTP 401)"},
            {{"--server", url, "--token-file", "/no/such/token", "--jsonl", "-"}, 1, "/no/such/token could not be read"},
            {{"--server", url, "log.kss"}, 2, "give either --server or logs"},
            {{"--from", "-24h", "log.kss"}, 2, "go with --server"},
            {{"--server", url, "--from", "2026-12-14", "--to", "2026-12-13"}, 2, "--from must lie before --to"},
            {{"--server", "file:///etc/passwd"}, 2, "http:// or https://"},
            {{"--server", url, "--token", "s3cret"}, 2, "use --token-file"},
        };
        for (const auto& c : cases) {
            const Run run = Export(c.Args);
            QCOMPARE(run.Code, c.Code);
            QVERIFY2(run.Err.find(c.Error) != std::string::npos, run.Err.c_str());
            QVERIFY(run.Out.empty());
        }
        QCOMPARE(FilesIn(temp_.path()), QStringList());
    }
};

}  // namespace velkar

QTEST_GUILESS_MAIN(velkar::ServerClientTest)
#include "server_client_test.moc"
