// Sharing from the window: a live session's beacons reach a real server,
// with the station's token, which never enters conf.ini.
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <sys/stat.h>

#include <set>

#include "pass_generator.h"
#include "support/test_support.h"
#include "ui/share_control.h"
#include "ui_support.h"

using namespace velkar;
using velkar::test::Control;

namespace {

// A SiDS stand-in on this thread: every post answered 201 on a kept-alive
// connection, its frame field kept.
class SidsStandIn : public QObject {
public:
    // Listens on a free localhost port. Each new connection's readyRead calls Read with that
    // socket, so requests on one kept-alive connection are parsed in order.
    SidsStandIn()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] { Read(peer); });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    // The frame field of every request received, lowercased, in order of arrival.
    QStringList Frames;

private:
    // Buffers bytes per socket and handles every complete request found in the buffer. Headers end
    // at the first blank line, and the body length is Content-Length if that header comes before
    // the blank line, otherwise 0. Example: headers ending at index 100 with Content-Length 20
    // need 124 bytes; with fewer, Read returns and waits for more.
    void Read(QTcpSocket* peer)
    {
        QByteArray& pending = pending_[peer];
        pending += peer->readAll();
        for (;;) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            // Lowercasing lets the header name match in any case; 15 is the length of
            // "content-length:".
            const qsizetype at = pending.toLower().indexOf("content-length:");
            const qsizetype length = at < 0 || at > end ? 0 : pending.mid(at + 15, pending.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (pending.size() < end + 4 + length) {
                return;
            }
            const QByteArray body = pending.mid(end + 4, length);
            // The handled request is cut from the buffer, so the next loop round starts on the
            // following pipelined request.
            pending.remove(0, end + 4 + length);
            for (const QByteArray& field : body.split('&')) {
                if (field.startsWith("frame=")) {
                    // The value after "frame=" is kept as sent, only lowercased, so letter case
                    // from the sender does not matter when frames are compared.
                    Frames.append(QString::fromLatin1(field.mid(6)).toLower());
                }
            }
            // Each request is answered with an empty 201, and the connection stays open for the
            // next post.
            peer->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

}  // namespace

// Every Qt warning fails the test (the thread rule among them); the note
// about XDG_RUNTIME_DIR, which a test machine lacks, aside.
QStringList warnings;

// Keeps every message above debug and info level except the XDG_RUNTIME_DIR note. cleanup fails
// the test if any message was kept.
void Warnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) {
        warnings.append(text);
    }
}

class ShareWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        warnings.clear();
        // Installed before each test, so messages from the whole test are caught.
        qInstallMessageHandler(Warnings);
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        // The handler is removed first, so the failure report goes out through Qt's default
        // handler.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }

    // What a server would refuse is caught in the dialog, naming the field;
    // degrees are read in the user's form and kept with a point.
    void StationChecks()
    {
        const QLocale german(QLocale::German, QLocale::Germany), english(QLocale::English, QLocale::UnitedStates);
        struct Case {
            ShareStation Station;
            const QLocale* Locale;
            QString Problem;  // the start of the message; empty: accepted
            std::string Latitude, Longitude;
        };
        // Locators of 4, 6 or 8 characters pass in any letter case. ZZ99, a too-short JN4 and a
        // subsquare letter beyond x fail. German input takes both comma and point decimals;
        // English refuses a comma. A locator together with coordinates, or only one coordinate, is
        // refused. The NORAD number must be digits only.
        const std::vector<Case> cases = {
            {{"N0CALL", "JN49", "", "", ""}, &english, "", "", ""},
            {{"N0CALL/P", "JN49cm", "", "", "25544"}, &english, "", "", ""},
            {{"N0CALL-1", "jn49CM12", "", "", ""}, &english, "", "", ""},
            {{"N0CALL", "ZZ99", "", "", ""}, &english, "Locator:", "", ""},
            {{"N0CALL", "JN4", "", "", ""}, &english, "Locator:", "", ""},
            {{"N0CALL", "JN49cz", "", "", ""}, &english, "Locator:", "", ""},
            {{"N0 CALL", "", "", "", ""}, &english, "Call sign:", "", ""},
            {{"N0CALL", "", "95", "11", ""}, &english, "Latitude:", "", ""},
            {{"N0CALL", "", "45", "-180,5", ""}, &german, "Longitude:", "", ""},
            {{"N0CALL", "", "48,5", "11,25", ""}, &german, "", "48.5", "11.25"},
            {{"N0CALL", "", "48.5", "-11.25", ""}, &german, "", "48.5", "-11.25"},
            {{"N0CALL", "", "1.234", "11", ""}, &german, "", "1.234", "11"},
            {{"N0CALL", "", "11,5", "9", ""}, &english, "Latitude:", "", ""},
            {{"N0CALL", "JN49", "48.5", "9", ""}, &english, "Give a locator", "", ""},
            {{"N0CALL", "", "48.5", "", ""}, &english, "Give latitude and longitude", "", ""},
            {{"N0CALL", "", "", "", "25544a"}, &english, "NORAD number:", "", ""},
        };
        // Each case is copied, because CheckStation rewrites an accepted latitude and longitude
        // with a decimal point.
        for (Case c : cases) {
            const QString problem = ui::CheckStation(c.Station, *c.Locale);
            QVERIFY2(c.Problem.isEmpty() ? problem.isEmpty() : problem.startsWith(c.Problem),
                     qPrintable(QString::fromStdString(c.Station.Callsign + " " + c.Station.Locator + " " +
                                                       c.Station.Latitude + " " + c.Station.Longitude) + ": " + problem));
            // Only accepted cases with coordinates are checked for the rewritten form, for example
            // "48,5" becoming "48.5".
            if (c.Problem.isEmpty() && !c.Latitude.empty()) {
                QCOMPARE(c.Station.Latitude, c.Latitude);
                QCOMPARE(c.Station.Longitude, c.Longitude);
            }
        }
    }

    void LiveBeaconsReachTheServer()
    {
        test::TempDir dir;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.Path() / "xdg").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir.Path() / "data").string()));
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QString url = QString("http://127.0.0.1:%1/api/telemetry/").arg(port);
        QString error;
        // SaveToken stores the token outside conf.ini, in a file only its owner may read or write
        // (mode 0600).
        QVERIFY(ui::SaveToken(url, "s3cret", error));
        struct stat info {};
        QCOMPARE(::stat(ui::TokenFilePath().toUtf8().constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        // The server gets the same token through --token-file, so the window's uploads are
        // accepted.
        const std::string tokenFile = dir.Write("token", std::string("s3cret\n"));
        // This conf.ini turns sharing on for the server's URL, with a call sign and a locator but
        // no token.
        dir.Write("xdg/velkar-decoder/conf.ini",
                  "SHARE = YES\nSHARE_URLS = " + url.toStdString() + "\nCALLSIGN = N0CALL\nLOCATOR = JN49\n");

        QProcess server;
        server.start(VELKAR_SERVER, {"--listen", QString("127.0.0.1:%1").arg(port), "--db",
                                     QString::fromStdString((dir.Path() / "a.sqlite").string()), "--token-file",
                                     QString::fromStdString(tokenFile)});
        QVERIFY(server.waitForStarted());
        QNetworkAccessManager network;
        // A blocking GET done through a local event loop. It is used to poll the server's health
        // and the beacons it has stored.
        const auto get = [&](const QString& path) {
            QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path))));
            QEventLoop wait;
            QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
            wait.exec();
            reply->deleteLater();
            return QString::fromUtf8(reply->readAll());
        };
        // Waits up to five seconds for the freshly started server to answer its health check.
        QVERIFY(QTest::qWaitFor([&] { return get("/healthz") == "ok\n"; }, 5000));

        test::TncPeer tnc;
        auto w = test::ShownWindow(dir.Path() / "program");
        QVERIFY(Control<QAction>(w.get(), "ShareLoadedRecords")->isEnabled());
        // TncDialog is replaced, so the window connects straight to the local TNC peer.
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Control<QAction>(w.get(), "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        tnc.Send(0, 5);
        // The five beacons sent by tnc.Send(0, 5) must show up on the server under the configured
        // call sign.
        QTRY_VERIFY(get("/api/telemetry.jsonl").count("\"observer\":\"N0CALL\"") == 5);
        auto* status = Control<QLineEdit>(w.get(), "Text4");
        auto* place = Control<QLabel>(w.get(), "ShareStatus");
        QTRY_COMPARE(place->text(), QString("shared 5, 0 waiting"));
        QVERIFY(place->isVisible());
        QVERIFY2(place->toolTip().startsWith(url + ": shared 5, 0 waiting, 0 rejected; last answer: 201"),
                 qPrintable(place->toolTip()));
        Control<QAction>(w.get(), "DisconnectTnc")->trigger();

        // Loaded records with station-clock times are left out, and said so.
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir.Write("pass.kss", test::Pass(3)))}));
        // The three log records carry station-clock times, so none are shared. The status still
        // includes the five shared earlier.
        Control<QAction>(w.get(), "ShareLoadedRecords")->trigger();
        QVERIFY2(status->text().startsWith("0 to share, 3 left out (no UTC time); shared 5, 0 waiting"),
                 qPrintable(status->text()));
        const std::string conf = test::ReadText((dir.Path() / "xdg" / "velkar-decoder" / "conf.ini").string());
        QVERIFY(conf.find("s3cret") == std::string::npos);

        // The server's beacons opened back: downloaded and read on the Open's
        // own thread while the window answers, then stored here.
        const QUrl base(QString("http://127.0.0.1:%1").arg(port));
        // The query has only the server's root URL and the token, with no range.
        w->ServerDialog = [&] { return std::optional(live::ServerQuery{base, {}, {}, "s3cret"}); };
        // AfterOpen waits for the open to finish. Opening() being true right after trigger shows
        // that the download does not block the window.
        QVERIFY(test::AfterOpen(*w, [&] {
            Control<QAction>(w.get(), "OpenFromServer")->trigger();
            QVERIFY(w->Opening());
        }));
        const RecordStore& store = w->Store();
        QCOMPARE(store.RecordCount(), 5);
        QVERIFY(store.Merged());
        // Each record served back was heard by one station and carries a reception time.
        QCOMPARE(store.Records()[0].HeardBy.size(), 1u);
        QVERIFY(store.Records()[0].ReceptionMs > 0);
        QCOMPARE(Control<QLineEdit>(w.get(), "Text2")->text(), QString("#1 / 5"));
        QVERIFY2(status->toolTip().endsWith(": 5 records from 5 receptions"), qPrintable(status->toolTip()));
        // No velkar-server- name appears in the status tooltip.
        QVERIFY(!status->toolTip().contains("velkar-server-"));
        server.terminate();
        QVERIFY(server.waitForFinished());
    }

    // A followed log over 4 MiB: its backlog is appended to the store batch
    // by batch, like what comes after it, so every beacon is shared once.
    void AFollowedBacklogOver4MiBIsSharedOnce()
    {
        test::TempDir dir;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.Path() / "xdg").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir.Path() / "data").string()));
        SidsStandIn sids;
        const QString url = QString("http://127.0.0.1:%1/api/telemetry/").arg(sids.Port());
        std::filesystem::create_directories(dir.Path() / "xdg" / "velkar-decoder");
        dir.Write("xdg/velkar-decoder/conf.ini",
                  "SHARE = YES\nSHARE_URLS = " + url.toStdString() + "\nCALLSIGN = N0CALL\nLOCATOR = JN49\n");
        // 1200 beacons with binary stamps, placed after more than 4 MiB of other frames.
        kiss::PassOptions pass;
        pass.Beacons = 1200;
        pass.BinaryStamps = true;
        const kiss::Bytes beacons = kiss::GeneratePass(pass);
        std::string log;
        for (int i = 0; i < 4400; ++i) {
            // Each filler is a KISS frame: FEND, command byte 0, 1000 bytes of 0x11, FEND. 4400 of
            // them give 4,413,200 bytes, over 4 MiB (4,194,304).
            log += std::string("\xC0\x00", 2) + std::string(1000, '\x11') + "\xC0";  // frames that are no beacons
        }
        log.append(reinterpret_cast<const char*>(beacons.data()), beacons.size());
        QVERIFY(log.size() > 4 * 1024 * 1024);
        const std::string path = dir.Write("big.kss", log);

        auto w = test::ShownWindow(dir.Path() / "program");
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Control<QAction>(w.get(), "FollowLog")->trigger();
        // Allows up to 20 seconds for every beacon to be posted.
        QTRY_COMPARE_WITH_TIMEOUT(sids.Frames.size(), pass.Beacons, 20000);
        // A further 300 ms gives any repeated post time to arrive before the exact count is
        // checked.
        QTest::qWait(300);
        QCOMPARE(sids.Frames.size(), pass.Beacons);  // and no more
        // All frames are distinct, so no beacon was posted twice.
        QCOMPARE(std::set<QString>(sids.Frames.begin(), sids.Frames.end()).size(), std::size_t(pass.Beacons));
        Control<QAction>(w.get(), "StopFollowing")->trigger();
    }
};

QTEST_MAIN(ShareWindowTest)
#include "share_window_test.moc"
