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

#include <qcustomplot.h>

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

QLineEdit* Box(const MainWindow& w, int i) { return Control<QLineEdit>(&w, QString("Text1_%1").arg(i)); }
QLineEdit* Text4(const MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }
QLineEdit* Text2(const MainWindow& w) { return Control<QLineEdit>(&w, "Text2"); }
QScrollBar* HScroll1(const MainWindow& w) { return Control<QScrollBar>(&w, "HScroll1"); }
QAction* Action(const MainWindow& w, const char* name) { return Control<QAction>(&w, name); }
QCPBars* Bars(const MainWindow& w) { return Control<QCPBars>(Control<QCustomPlot>(&w, "MSChart1"), "BarSeries"); }

// Where the counter, the scrollbar, the chart and the value boxes show
// different records; empty where they agree (and the boxes hold the
// record the counter names).
QString ViewDisagreement(const MainWindow& w)
{
    const QStringList counter = Text2(w)->text().mid(1).split(" / ");
    const int position = counter.value(0).toInt();
    const int maximum = counter.value(1).section(' ', 0, 0).toInt();
    const QScrollBar* scrollbar = HScroll1(w);
    const bool scrollbarAgrees = maximum == 0 ? scrollbar->maximum() <= 1 && scrollbar->value() == 1
                                              : scrollbar->maximum() == maximum && scrollbar->value() == position;
    const int bars = Bars(w)->data()->size();
    // Records on show are records of the store, their Packet ID never empty.
    QString box;
    const RecordStore& store = w.Store();
    if (maximum > 0) {
        box = position <= store.RecordCount()
                  ? QString::fromStdString(ChannelText(store.At(position), 0, {}, LocaleFormat::C()))
                  : QString("(no record %1 in the store)").arg(position);
    }
    if (!scrollbarAgrees || bars != maximum || Box(w, 0)->text() != box) {
        return QString("counter %1, scrollbar %2 of %3, %4 bars, Packet ID \"%5\" where \"%6\" belongs")
            .arg(Text2(w)->text()).arg(scrollbar->value()).arg(scrollbar->maximum()).arg(bars).arg(Box(w, 0)->text(), box);
    }
    return {};
}

// A log of many passes, about 250 MB: 100,000 beacons written 15 times.
std::string LargeLog(const test::TempDir& dir)
{
    kiss::Bytes log;
    std::uint32_t random = 3;
    for (int i = 0; i < 100000; ++i) {
        kiss::Append(log, kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(1526135977 + i * 10))));
        kiss::Append(log, kiss::Framed(kiss::PlausibleBeacon(1526135977 + i * 10, i, random)));
    }
    const std::string path = (dir.Path() / "large.kss").string();
    std::ofstream out(path, std::ios::binary);
    for (int copy = 0; copy < 15; ++copy) {
        out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    }
    return path;
}

// Merge Stations on from now on, kept in a conf.ini of the test's own.
void MergeOn(MainWindow& w, const test::TempDir& dir)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.Path() / "xdg").string()));
    w.SetMerge(true);
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace

class StoreViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;

    std::unique_ptr<MainWindow> NewWindow() { return test::ShownWindow(dir_->Path()); }

private slots:
    void init()
    {
        test::WatchWarnings();
        dir_ = std::make_unique<test::TempDir>();
    }
    void cleanup()
    {
        dir_.reset();
        const QString warnings = test::WarningsSeen();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    }

    // The window keeps answering while a large log is read: a timer's
    // gaps stay short, and what touches the store is off meanwhile.
    void OpenReadsWhileTheWindowAnswers()
    {
        const QString path = QString::fromStdString(LargeLog(*dir_));
        auto w = NewWindow();
        QStringList offDuringOpen;
        bool cancelOn = false;
        QElapsedTimer clock;
        qint64 last = -1, longest = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0) {
                longest = std::max(longest, now - last);
            }
            last = now;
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
        // The command returns while the log is read.
        QVERIFY(test::AfterOpen(*w, [&] {
            w->OpenLogs({path});
            QVERIFY(w->Opening());
        }));
        tick.stop();
        QVERIFY2(ticks >= 3, qPrintable(QString("the event loop ran %1 times while the log was read").arg(ticks)));
        QCOMPARE(offDuringOpen.size(), 7);
        QVERIFY(cancelOn);
        qInfo("%d ticks of 5 ms while the log was read, the longest gap %lld ms", ticks, longest);
        QVERIFY2(longest < 100, qPrintable(QString("longest stall %1 ms").arg(longest)));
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
        QTimer::singleShot(1, w.get(), [&] { Action(*w, "CancelOpen")->trigger(); });
        QVERIFY(test::Opened(*w, {path}));
        QVERIFY2(Text4(*w)->toolTip().contains(path + ": cancelled; what was read is kept"), qPrintable(Text4(*w)->toolTip()));
        const int kept = w->Store().RecordCount();
        QVERIFY(kept > 0);
        QCOMPARE(Text2(*w)->text(), QString("#1 / %1").arg(kept));
        QVERIFY(Action(*w, "MenuFileOpen")->isEnabled());
        // The same log read again whole.
        QVERIFY(test::Opened(*w, {path}));
        QCOMPARE(w->Store().RecordCount(), 5000);
    }

    // Cancel with Merge Stations on: from one tick after the cancel, the
    // value boxes, the counter, the scrollbar and the chart show the same
    // records, until and after the merge of what was read is on show.
    void CancelWithMergeOnShowsTheSameRecordsEverywhere()
    {
        const QString large = QString::fromStdString(LargeLog(*dir_));
        const QString full = QString::fromStdString(dir_->Write("full.kss", test::Pass(5000)));
        auto w = NewWindow();
        MergeOn(*w, *dir_);
        QVERIFY(test::Opened(*w, {full}));
        QCOMPARE(Text2(*w)->text(), QString("#1 / 5000"));

        QString fault;
        int looks = 0;
        const auto look = [&] {
            ++looks;
            if (fault.isEmpty()) {
                fault = ViewDisagreement(*w);
            }
        };
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, look);
        QElapsedTimer sinceCancel;
        QVERIFY(test::AfterOpen(*w, [&] {
            w->OpenLogs({large});
            QTimer::singleShot(300, w.get(), [&] {
                sinceCancel.start();
                Action(*w, "CancelOpen")->trigger();
                QTimer::singleShot(live::IntakePipeline::TickMs, w.get(), [&] {
                    look();
                    watch.start();
                });
            });
        }));
        watch.stop();
        look();
        qInfo("the merge of what was read on show %lld ms after the cancel, %d looks", sinceCancel.elapsed(), looks);
        QVERIFY(looks > 1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY2(Text4(*w)->toolTip().contains(large + ": cancelled; what was read is kept"),
                 qPrintable(Text4(*w)->toolTip()));
        const int kept = w->Store().RecordCount();
        QVERIFY(kept > 0 && kept <= 5000);
        QVERIFY(w->Store().Merged());
        QCOMPARE(Text2(*w)->text(), QString("#1 / %1").arg(kept));
    }

    // A new Open: the scrollbar keeps its position, moved down to the
    // records there are after each file, as the specified window does.
    void ANewOpenKeepsThePositionWithinEachFilesRecords()
    {
        auto w = NewWindow();
        const QString old = QString::fromStdString(dir_->Write("old.kss", test::Pass(120)));
        struct Case {
            std::vector<int> Files;
            QString Counter;
        };
        for (const Case& c : std::vector<Case>{{{120}, "#70 / 120"}, {{2, 98}, "#2 / 100"}, {{50}, "#50 / 50"},
                                               {{150}, "#70 / 150"}}) {
            QVERIFY(test::Opened(*w, {old}));
            HScroll1(*w)->setValue(70);
            QCOMPARE(Text2(*w)->text(), QString("#70 / 120"));
            QStringList logs;
            for (int records : c.Files) {
                logs << QString::fromStdString(
                    dir_->Write(QString("new-%1-%2.kss").arg(logs.size()).arg(records).toStdString(), test::Pass(records)));
            }
            QVERIFY(test::Opened(*w, logs));
            QCOMPARE(Text2(*w)->text(), c.Counter);
            QCOMPARE(ViewDisagreement(*w), QString());
        }
    }

    // What waits for an Open (a --grab among them) sees its last status,
    // and no progress of the reading is shown after it. (Merged, so that
    // the reading is long enough to be shown.)
    void TheLastStatusStandsWhenTheOpenEnds()
    {
        const QString path = QString::fromStdString(LargeLog(*dir_));
        auto w = NewWindow();
        MergeOn(*w, *dir_);
        QStringList shown;
        connect(Text4(*w), &QLineEdit::textChanged, this, [&](const QString& text) { shown << text; });
        QString atEnd;
        connect(w.get(), &MainWindow::openFinished, this, [&] { atEnd = Text4(*w)->toolTip(); });
        QVERIFY(test::Opened(*w, {path}));
        QVERIFY2(atEnd.startsWith("5000 records from 1500000 beacons in 1 file"), qPrintable(atEnd));
        QTest::qWait(3 * live::IntakePipeline::TickMs);
        QCOMPARE(Text4(*w)->toolTip(), atEnd);
        QVERIFY2(shown.filter("MiB read (Esc cancels)").size() >= 2, qPrintable(shown.join("\n")));
        QVERIFY(!shown.last().contains("Esc cancels"));
    }

    // A view scrolled back in a full live store stays on its beacon while
    // older records roll out, and says once when that beacon rolled out too.
    void ScrolledBackViewKeepsItsBeaconWhileTheStoreRolls()
    {
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_->Path() / "data").string()));
        test::TncPeer tnc;
        const auto send = [&](int first, int count) { tnc.Send(first, count); };
        auto w = NewWindow();
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Action(*w, "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        send(0, MaxRecords);
        QTRY_COMPARE(Text2(*w)->text(), QString("#5000 / 5000"));
        HScroll1(*w)->setValue(4949);
        QCOMPARE(Text2(*w)->text(), QString("#4949 / 5000"));
        const QString packetId = Box(*w, 0)->text();
        for (int round = 0; round < 3; ++round) {
            send(MaxRecords + round * 10, 10);
            QTRY_COMPARE(Text2(*w)->text(), QString("#%1 / 5000").arg(4949 - 10 * (round + 1)));
            QCOMPARE(Box(*w, 0)->text(), packetId);
        }
        // The beacon shown rolls out itself.
        send(MaxRecords + 30, 4940);
        QTRY_COMPARE(Text2(*w)->text(), QString("#1 / 5000"));
        QTRY_VERIFY(w->Store().RolledOut() == 4970);
        Action(*w, "DisconnectTnc")->trigger();
        qputenv("XDG_DATA_HOME", savedData);
    }

    // Following a large log: its first pass is read while the window
    // answers, then the newest records are shown.
    void FollowingALargeLogKeepsTheWindowAnswering()
    {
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
            longest = last >= 0 ? std::max(longest, now - last) : 0;
            last = now;
        });
        clock.start();
        tick.start();
        Action(*w, "FollowLog")->trigger();
        QVERIFY2(clock.elapsed() < 100, "Follow Log returns at once");
        QTRY_COMPARE_WITH_TIMEOUT(Text4(*w)->toolTip(),
                                  QString::fromStdString(path + ": 60000 beacons read, following (newest 5000 kept)"),
                                  20000);
        QTRY_COMPARE(Text2(*w)->text(), QString("#5000 / 5000"));  // drawn at the next tick
        tick.stop();
        QVERIFY2(longest < 100, qPrintable(QString("longest stall %1 ms").arg(longest)));
        QCOMPARE(w->Store().At(5000).Values[0], double((0x1200 + 59999) % 65536));
        Action(*w, "StopFollowing")->trigger();
    }

    // Trends keeps the user's zoom while a followed log grows; a view of
    // everything goes on showing everything.
    void TrendsKeepsTheZoomWhileAFollowedLogGrows()
    {
        const std::string path = dir_->Write("growing.kss", test::Pass(60));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        QTRY_COMPARE(Text2(*w)->text(), QString("#60 / 60"));
        TrendsWindow* trends = OpenTrends(*w);
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        TrendPlot* plot = trends->Plot();
        const QCPRange zoom(1526135977.0 + 100, 1526135977.0 + 400);
        plot->SetVisibleRange(zoom);
        {
            std::ofstream more(path, std::ios::binary | std::ios::app);
            const kiss::Bytes extra = test::Pass(5, 1526135977 + 600);
            more.write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#65 / 65"), 3000);
        QTest::qWait(100);
        QCOMPARE(plot->VisibleRange(), zoom);
        QCOMPARE(plot->Data().Timeline.X.size(), std::size_t{65});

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
        dir_->Write("limits.ini", std::string("[Batt Volt]\nred_low = 100\n"));
        const std::string path = dir_->Write("cut.kss", test::Pass(20));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        QTRY_VERIFY(!Control<QLabel>(w.get(), "Label6")->text().isEmpty());
        TrendsWindow* trends = OpenTrends(*w);
        trends->SetChannels({44});
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        std::filesystem::resize_file(path, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#1 / 0"), 3000);
        QCOMPARE(Control<QLabel>(w.get(), "Label6")->text(), QString());
        QTRY_VERIFY(trends->Plot()->Empty());
        TrendPlot* plot = trends->Plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(!plot->Pane(0)->axis(QCPAxis::atBottom)->tickLabels());
        const QImage image = plot->grab().toImage();
        const QRect pane = plot->Pane(0)->rect();
        int red = 0;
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
