// The window and Trends as the store changes under them: an Open read in
// a worker while the window answers, a live store rolling under a view
// scrolled back, a followed log growing under a zoomed Trends.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "pass_generator.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/trend_plot.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"

using namespace velkar;
using namespace velkar::ui;

namespace {

using test::Control;

// Controls are looked up by object name; Box builds the name from its index, so Box(w, 0) is the
// box whose text the scroll test keeps as the shown beacon's identity.
QLineEdit* Box(const MainWindow& w, int i) { return Control<QLineEdit>(&w, QString("Text1_%1").arg(i)); }
QLineEdit* Text4(const MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }
QLineEdit* Text2(const MainWindow& w) { return Control<QLineEdit>(&w, "Text2"); }
QScrollBar* HScroll1(const MainWindow& w) { return Control<QScrollBar>(&w, "HScroll1"); }
QAction* Action(const MainWindow& w, const char* name) { return Control<QAction>(&w, name); }

// A log of many passes, about 250 MB: 100,000 beacons written 15 times.
std::string LargeLog(const test::TempDir& dir)
{
    kiss::Bytes log;
    // A fixed starting value, so each run builds the same bytes.
    std::uint32_t random = 3;
    for (int i = 0; i < 100000; ++i) {
        // Each beacon follows a timestamp frame, and times step by 10 s, so beacon i is stamped
        // 1526135977 + 10·i; for example, i = 3 is stamped 1526135977 + 30.
        kiss::Append(log, kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(1526135977 + i * 10))));
        kiss::Append(log, kiss::Framed(kiss::PlausibleBeacon(1526135977 + i * 10, i, random)));
    }
    const std::string path = (dir.Path() / "large.kss").string();
    std::ofstream out(path, std::ios::binary);
    // The pass is written 15 times, giving 1,500,000 beacons. The store keeps only the newest
    // 5000, which is why the open test expects 1,495,000 not stored.
    for (int copy = 0; copy < 15; ++copy) {
        out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    }
    return path;
}

}  // namespace

class StoreViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;

    // Each test gets its own shown window, rooted in that test's temporary folder.
    std::unique_ptr<MainWindow> NewWindow() { return test::ShownWindow(dir_->Path()); }

private slots:
    // init and cleanup run around every test slot, so each test starts with a new empty folder and
    // drops it afterwards.
    void init() { dir_ = std::make_unique<test::TempDir>(); }
    void cleanup() { dir_.reset(); }

    // The window keeps answering while a large log is read: a timer's
    // gaps stay short, and what touches the store is off meanwhile.
    void OpenReadsWhileTheWindowAnswers()
    {
        const QString path = QString::fromStdString(LargeLog(*dir_));
        auto w = NewWindow();
        // Filled once, on the second tick, with the names of the actions that are disabled while
        // OpenLogs is still running.
        QStringList offDuringOpen;
        bool cancelOn = false;
        QElapsedTimer clock;
        qint64 last = -1, longest = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(5);
        // This timer can fire during OpenLogs only if the event loop turns while the log is read.
        // It records the longest gap between ticks, so a blocked thread would show up as one long
        // gap.
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0) {
                longest = std::max(longest, now - last);
            }
            last = now;
            // The check waits for the second tick, by which point the loop has already turned once
            // inside OpenLogs.
            if (++ticks == 2) {
                for (const char* name : {"MenuFileOpen", "ConnectToTnc", "FollowLog", "MergeStations", "WriteCSVFile",
                                         "WriteTLMFile", "WriteAnalysisCSVFile"}) {
                    if (!Action(*w, name)->isEnabled()) {
                        offDuringOpen << name;
                    }
                }
                cancelOn = Action(*w, "CancelOpen")->isEnabled();
            }
        });
        clock.start();
        tick.start();
        w->OpenLogs({path});
        tick.stop();
        // At 5 ms intervals, three or more ticks show that the loop turned repeatedly, not just
        // once at the end.
        QVERIFY2(ticks >= 3, qPrintable(QString("the event loop ran %1 times while the log was read").arg(ticks)));
        // All seven actions listed above must have been off during the read.
        QCOMPARE(offDuringOpen.size(), 7);
        QVERIFY(cancelOn);
        // A gap of 100 ms or more between 5 ms ticks counts as a stall.
        QVERIFY2(longest < 100, qPrintable(QString("longest stall %1 ms").arg(longest)));
        // Only the newest 5000 records stay, and the view starts on the first of them.
        QCOMPARE(Text2(*w)->text(), QString("#1 / 5000"));
        QVERIFY(Action(*w, "ConnectToTnc")->isEnabled());
        QVERIFY(!Action(*w, "CancelOpen")->isEnabled());
        QVERIFY(Text4(*w)->toolTip().contains("1495000 beacons not stored"));
    }

    // Cancel Open: the reading stops, what was read stays and is shown.
    void CancelKeepsWhatWasRead()
    {
        const QString path = QString::fromStdString(LargeLog(*dir_));
        auto w = NewWindow();
        // Fires once the loop turns inside OpenLogs, so the cancel arrives partway through the
        // read.
        QTimer::singleShot(1, w.get(), [&] { Action(*w, "CancelOpen")->trigger(); });
        w->OpenLogs({path});
        QVERIFY2(Text4(*w)->toolTip().contains(path + ": cancelled; what was read is kept"), qPrintable(Text4(*w)->toolTip()));
        // How much is kept depends on timing, so the count is taken from the store instead of
        // being fixed.
        const int kept = w->Store().RecordCount();
        QVERIFY(kept > 0);
        QCOMPARE(Text2(*w)->text(), QString("#1 / %1").arg(kept));
        QVERIFY(Action(*w, "MenuFileOpen")->isEnabled());
        // The same log read again whole.
        w->OpenLogs({path});
        // Reading the same file whole a second time ends with the store full at 5000 records.
        QCOMPARE(w->Store().RecordCount(), 5000);
    }

    // A view scrolled back in a full live store stays on its beacon while
    // older records roll out, and says once when that beacon rolled out too.
    void ScrolledBackViewKeepsItsBeaconWhileTheStoreRolls()
    {
        // Saves XDG_DATA_HOME and points it into the temporary folder while the live connection
        // runs; it is put back at the end of the test.
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_->Path() / "data").string()));
        test::TncPeer tnc;
        // Sends count beacons through the TNC peer, numbered from first.
        const auto send = [&](int first, int count) { tnc.Send(first, count); };
        auto w = NewWindow();
        // Replaces the connection dialog, so ConnectToTnc goes to the local peer without asking.
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Action(*w, "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        // Fills the store to MaxRecords; while not scrolled back, the view follows the newest
        // record.
        send(0, MaxRecords);
        QTRY_COMPARE(Text2(*w)->text(), QString("#5000 / 5000"));
        // Scrolling back to 4949 takes the view off the newest record, so new records must not
        // move it to the end.
        HScroll1(*w)->setValue(4949);
        QCOMPARE(Text2(*w)->text(), QString("#4949 / 5000"));
        const QString packetId = Box(*w, 0)->text();
        for (int round = 0; round < 3; ++round) {
            send(MaxRecords + round * 10, 10);
            // Each round of 10 new records pushes the 10 oldest out, so the same beacon moves down
            // 10 places, to 4939, 4929 and then 4919, while box 0 keeps its text.
            QTRY_COMPARE(Text2(*w)->text(), QString("#%1 / 5000").arg(4949 - 10 * (round + 1)));
            QCOMPARE(Box(*w, 0)->text(), packetId);
        }
        // The beacon shown rolls out itself.
        send(MaxRecords + 30, 4940);
        // The 4940 further records push the beacon at 4919 out as well, and the view falls back to
        // the first record.
        QTRY_COMPARE(Text2(*w)->text(), QString("#1 / 5000"));
        // The 30 records that rolled out in the rounds plus these 4940 give 4970.
        QTRY_VERIFY(w->Store().RolledOut() == 4970);
        Action(*w, "DisconnectTnc")->trigger();
        qputenv("XDG_DATA_HOME", savedData);
    }

    // Following a large log: its first pass is read while the window
    // answers, then the newest records are shown.
    void FollowingALargeLogKeepsTheWindowAnswering()
    {
        // 60,000 beacons, each after a timestamp frame, 10 s apart, written once.
        kiss::Bytes log;
        std::uint32_t random = 5;
        for (int i = 0; i < 60000; ++i) {
            kiss::Append(log, kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(1526135977 + i * 10))));
            kiss::Append(log, kiss::Framed(kiss::PlausibleBeacon(1526135977 + i * 10, i, random)));
        }
        const std::string path = dir_->Write("large.kss", log);
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        QElapsedTimer clock;
        qint64 last = -1, longest = 0;
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            // The first tick only sets last; each later tick keeps the largest gap seen.
            longest = last >= 0 ? std::max(longest, now - last) : 0;
            last = now;
        });
        clock.start();
        tick.start();
        Action(*w, "FollowLog")->trigger();
        // Triggering Follow Log must return in under 100 ms, so the file is read after the trigger
        // returns.
        QVERIFY2(clock.elapsed() < 100, "Follow Log returns at once");
        // Allows up to 20 s for the whole file; the tooltip must report all 60,000 read and 5000
        // kept.
        QTRY_COMPARE_WITH_TIMEOUT(Text4(*w)->toolTip(),
                                  QString::fromStdString(path + ": 60000 beacons read, following (newest 5000 kept)"),
                                  20000);
        QTRY_COMPARE(Text2(*w)->text(), QString("#5000 / 5000"));  // drawn at the next tick
        tick.stop();
        QVERIFY2(longest < 100, qPrintable(QString("longest stall %1 ms").arg(longest)));
        // At(5000), the newest kept record, must come from beacon 59999, the last one in the file.
        QCOMPARE(w->Store().At(5000).Values[0], double((0x1200 + 59999) % 65536));
        Action(*w, "StopFollowing")->trigger();
    }

    // Trends keeps the user's zoom while a followed log grows; a view of
    // everything goes on showing everything.
    void TrendsKeepsTheZoomWhileAFollowedLogGrows()
    {
        // A pass of 60 beacons, so the store and the plot start with 60 records.
        const std::string path = dir_->Write("growing.kss", test::Pass(60));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        QTRY_COMPARE(Text2(*w)->text(), QString("#60 / 60"));
        TrendsWindow* trends = OpenTrends(*w);
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        TrendPlot* plot = trends->Plot();
        // Zooms to 100–400 s after the start, inside the 590 s that the 60 beacons span.
        const QCPRange zoom(1526135977.0 + 100, 1526135977.0 + 400);
        plot->SetVisibleRange(zoom);
        {
            std::ofstream more(path, std::ios::binary | std::ios::app);
            const kiss::Bytes extra = test::Pass(5, 1526135977 + 600);
            more.write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
        }
        // Five beacons are appended starting 600 s after the start; the follower has 3 s to pick
        // them up, reaching 65 records.
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#65 / 65"), 3000);
        // Gives Trends time to take in the new data before its range is compared.
        QTest::qWait(100);
        // The user's zoom survives the update, even though the timeline now holds 65 points.
        QCOMPARE(plot->VisibleRange(), zoom);
        QCOMPARE(plot->Data().Timeline.X.size(), std::size_t{65});

        // After Show All the view must widen with the data: five beacons starting 1000 s after the
        // start move the full range's upper end, and the visible range must follow it.
        plot->ShowAll();
        {
            std::ofstream more(path, std::ios::binary | std::ios::app);
            const kiss::Bytes extra = test::Pass(5, 1526135977 + 1000);
            more.write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#70 / 70"), 3000);
        QTRY_COMPARE(plot->VisibleRange().upper, plot->FullRange().upper);
        Action(*w, "StopFollowing")->trigger();
    }

    // A followed log cut to nothing empties every view: no address line, no
    // record in Trends, no time or band drawn for it.
    void AFollowedLogTruncatedLeavesNothingOnShow()
    {
        // A red_low of 100 on Batt Volt would paint red if any band or record were still drawn.
        dir_->Write("limits.ini", std::string("[Batt Volt]\nred_low = 100\n"));
        const std::string path = dir_->Write("cut.kss", test::Pass(20));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        // Label6 gets text once the followed log has been read.
        QTRY_VERIFY(!Control<QLabel>(w.get(), "Label6")->text().isEmpty());
        TrendsWindow* trends = OpenTrends(*w);
        // Channel 44 is the one the limits file names.
        trends->SetChannels({44});
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        // Cutting the file to zero length makes the follower empty the store.
        std::filesystem::resize_file(path, 0);
        // With no records, the position reads #1 / 0.
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#1 / 0"), 3000);
        QCOMPARE(Control<QLabel>(w.get(), "Label6")->text(), QString());
        QTRY_VERIFY(trends->Plot()->Empty());
        TrendPlot* plot = trends->Plot();
        // Forces a full draw before the grab is read.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(!plot->Pane(0)->axis(QCPAxis::atBottom)->tickLabels());
        const QImage image = plot->grab().toImage();
        const QRect pane = plot->Pane(0)->rect();
        int red = 0;
        // Samples every third pixel in both directions; any reddish pixel fails the test.
        for (int y = pane.top(); y <= pane.bottom(); y += 3) {
            for (int x = pane.left(); x <= pane.right(); x += 3) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > c.green() + 25 ? 1 : 0;
            }
        }
        QCOMPARE(red, 0);
        Action(*w, "StopFollowing")->trigger();
    }
};

QTEST_MAIN(StoreViewsTest)
#include "store_views_test.moc"
