// File / Open from Server against stand-in servers on 127.0.0.1, and its
// dialog.
#include <QAction>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "live/stand_in_server.h"
#include "support/test_support.h"
#include "ui/server_dialog.h"
#include "ui/ui_support.h"

using velkar::test::Canned;
using velkar::test::Control;
using velkar::test::StandInServer;

namespace velkar {
namespace {

// Finds one of the window's QActions by object name.
QAction* Action(const ui::MainWindow& w, const char* name) { return Control<QAction>(&w, name); }
QLineEdit* Text4(const ui::MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }

// From and To form a fixed UTC range. The CSV name checked in OpensTheRangeAsMergedRecords is
// built from both ends.
const QDateTime From(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);
const QDateTime To(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC);

// Reads a whole file. If the file cannot be opened, readAll returns an empty array, so a missing
// conf.ini just fails the contains checks.
QByteArray FileText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

class ServerOpenTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

    // TMPDIR points here, so tests can check that a download leaves no temporary files behind.
    QString Temp() const { return home_.filePath("tmp"); }
    QString UserConf() const { return home_.filePath("config/velkar-decoder/conf.ini"); }

private slots:
    // Set once for all slots: temporary files, user config and data all go under home_, which
    // QTemporaryDir removes when the test object is destroyed.
    void initTestCase()
    {
        QDir(home_.path()).mkpath("tmp");
        qputenv("TMPDIR", Temp().toUtf8());
        qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    }

    // The first 5000 records, each beacon with every station that heard
    // it; the status line names the server and counts what is not stored;
    // the address is kept, the token is not; exports are named after the
    // server and the range.
    void OpensTheRangeAsMergedRecords()
    {
        // The server answers with TelemetryLines(5003, 2, 2). The store keeps 5000 records and
        // reports 3 beacons skipped.
        StandInServer server({"200 OK", "application/x-ndjson", test::TelemetryLines(5003, 2, 2)});
        test::TempDir folder;
        auto w = test::ShownWindow(folder.Path());
        // ServerDialog is replaced, so no dialog opens and the query is returned directly, token
        // included.
        w->ServerDialog = [&] { return std::optional(live::ServerQuery{server.Url(), From, To, "s3cret-token"}); };
        Action(*w, "OpenFromServer")->trigger();

        const RecordStore& store = w->Store();
        QCOMPARE(store.RecordCount(), 5000);
        QCOMPARE(store.Skipped(), 3u);
        QVERIFY(store.Merged());
        // Record 0 was heard by two stations and record 2 by one, as merged from the served lines.
        QCOMPARE(store.Records()[0].HeardBy.size(), 2u);
        QCOMPARE(store.Records()[2].HeardBy.size(), 1u);
        const QString url = server.Url().toString();
        QCOMPARE(Text4(*w)->toolTip(), url + ": 5000 records; 3 beacons not stored (5000 at most)");
        // Only the start of the line is checked, since the line may shorten the address; the
        // tooltip carries the full text.
        QVERIFY2(Text4(*w)->text().startsWith("http://127"), qPrintable(Text4(*w)->text()));
        QVERIFY(Action(*w, "MenuFileOpen")->isEnabled());
        QVERIFY(!Action(*w, "CancelOpen")->isEnabled());

        const QByteArray conf = FileText(UserConf());
        QVERIFY2(conf.contains("SERVER_URL = " + url.toUtf8()), conf);
        QVERIFY(!conf.contains("s3cret"));
        // The download leaves nothing behind in TMPDIR.
        QCOMPARE(QDir(Temp()).entryList(QDir::Files), QStringList());

        Action(*w, "WriteCSVFile")->trigger();
        // The export name is built from the server's host and port and the two ends of the range,
        // under XDG_DATA_HOME.
        const QString csv = home_.filePath("data/velkar-decoder/server/127.0.0.1-%1-20261213T1000Z-20261214T0000Z.csv")
                                .arg(server.Port());
        QCOMPARE(Text4(*w)->toolTip(), csv + " has been written");
        QVERIFY(QFileInfo(csv).size() > 0);
    }

    // A failed download leaves the records on show and says why; a silent
    // server is cancelled by Esc's command.
    void FailuresKeepTheRecordsOnShow()
    {
        test::TempDir folder;
        auto w = test::ShownWindow(folder.Path());
        // Twelve records from a local log are loaded first, so each failure can be shown to leave
        // them in place.
        w->OpenLogs({QString::fromStdString(folder.Write("pass.kss", test::Pass(12)))});
        QCOMPARE(w->Store().RecordCount(), 12);

        StandInServer refusing({"401 Unauthorized", "text/plain", "token needed\n"});
        // A default QDateTime leaves To invalid, the same as the dialog's LastWeek choice.
        w->ServerDialog = [&] { return std::optional(live::ServerQuery{refusing.Url(), From, {}, "wrong-token"}); };
        Action(*w, "OpenFromServer")->trigger();
        QCOMPARE(Text4(*w)->toolTip(), refusing.Url().toString() +
                                           " could not be loaded: the server did not accept the token (HTTP 401)");
        QCOMPARE(w->Store().RecordCount(), 12);

        // Canned::Ending::Silent keeps the connection open without an answer, so only the cancel
        // ends this open.
        StandInServer silent({"200 OK", "", "", Canned::Ending::Silent});
        w->ServerDialog = [&] { return std::optional(live::ServerQuery{silent.Url(), From, {}, {}}); };
        bool offWhileAsking = false;
        // The timer fires while the trigger() below has not yet returned. It records whether both
        // open actions are disabled, then triggers CancelOpen.
        QTimer::singleShot(300, [&] {
            offWhileAsking = !Action(*w, "MenuFileOpen")->isEnabled() && !Action(*w, "OpenFromServer")->isEnabled();
            Action(*w, "CancelOpen")->trigger();
        });
        Action(*w, "OpenFromServer")->trigger();
        QVERIFY(offWhileAsking);
        QCOMPARE(Text4(*w)->toolTip(),
                 silent.Url().toString() + ": cancelled; nothing was loaded, the records on show stay");
        QCOMPARE(w->Store().RecordCount(), 12);
        QVERIFY(Action(*w, "OpenFromServer")->isEnabled());
        // A cancelled download also leaves no file in TMPDIR.
        QCOMPARE(QDir(Temp()).entryList(QDir::Files), QStringList());
    }

    // OK is taken only with an address, range and token that can be used.
    void DialogChecksBeforeOk()
    {
        QTemporaryDir dir;
        QFile tokenFile(dir.filePath("token"));
        tokenFile.open(QIODevice::WriteOnly);
        tokenFile.write("from-the-file\n");
        tokenFile.close();
        // A fixed "now" gives the range choices a known From; LastWeek, for example, must start
        // exactly seven days earlier.
        const QDateTime now(QDate(2026, 12, 13), QTime(20, 30), Qt::UTC);
        const struct {
            const char* Url;
            const char* Range;  // the radio button
            const char* Token;
            bool File;
            const char* Error;  // empty: accepted
        } cases[] = {
            {"ftp://example.org", "LastDay", "", false, "http:// or https://"},
            {"https://example.org", "LastDay", "abc", true, "not both"},
            {"https://example.org", "LastDay", "two words", false, "blanks"},
            {"https://example.org", "Between", "", false, "start before it ends"},
            {"https://example.org", "LastWeek", "", true, ""},
        };
        for (const auto& c : cases) {
            // A fresh dialog each round, with an empty address and the fixed now.
            ui::ServerOpenDialog dialog("", now);
            Control<QLineEdit>(&dialog, "ServerUrl")->setText(c.Url);
            Control<QRadioButton>(&dialog, c.Range)->setChecked(true);
            if (QByteArray(c.Range) == "Between") {
                // Between gets an end three days before now, a range that the dialog must refuse.
                Control<QDateTimeEdit>(&dialog, "ToTime")->setDateTime(now.addDays(-3));
            }
            Control<QLineEdit>(&dialog, "Token")->setText(c.Token);
            Control<QLineEdit>(&dialog, "TokenFile")->setText(c.File ? tokenFile.fileName() : QString());
            // accept() runs the checks. On an error the dialog stays unaccepted and ServerError
            // shows a message naming the problem.
            dialog.accept();
            auto* error = Control<QLabel>(&dialog, "ServerError");
            if (QByteArray(c.Error).isEmpty()) {
                QCOMPARE(dialog.result(), int(QDialog::Accepted));
                // The token comes from the file with its trailing newline removed. LastWeek sets
                // From seven days before now and leaves To invalid.
                QCOMPARE(dialog.Query().Token, QByteArray("from-the-file"));
                QCOMPARE(dialog.Query().From, now.addDays(-7));
                QVERIFY(!dialog.Query().To.isValid());
            } else {
                QVERIFY2(dialog.result() != QDialog::Accepted, c.Url);
                QVERIFY2(error->text().contains(c.Error), qPrintable(error->text()));
                QVERIFY(!error->isHidden());
            }
        }
    }
};

}  // namespace velkar

QTEST_MAIN(velkar::ServerOpenTest)
#include "server_open_test.moc"
