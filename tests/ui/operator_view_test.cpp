// The window as an operator reads it, checked on what is drawn: tick labels
// apart, titles and pass labels within their panes, every window wholly on
// its screen with its controls in reach, the status line's subject and
// outcome, a rolled-out record told once, a rotated log kept whole.
// Run in C and German, at scale 1 on 1920 x 1080 and at scale 2 on
// 1280 x 1024 (see tests/CMakeLists.txt).
#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <qcustomplot.h>

#include <cmath>
#include <filesystem>

#include "kiss_writer.h"
#include "support/test_support.h"
#include "ui/frame_bytes_window.h"
#include "ui/main_window.h"
#include "ui/server_dialog.h"
#include "ui/status_row.h"
#include "ui/trend_plot.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"

using namespace velkar;
using namespace velkar::ui;
using test::Control;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t LateEvening = 1526165000;  // 2018-05-12 22:43:20 UTC: a pass across midnight

QLineEdit* Text4(const MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }
QLineEdit* Text2(const MainWindow& w) { return Control<QLineEdit>(&w, "Text2"); }
QAction* Action(const MainWindow& w, const char* name) { return Control<QAction>(&w, name); }

QString Geometry(const QRect& r) { return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// The labels of an axis's ticks as drawn: left and right edge in pixels.
std::vector<std::pair<double, double>> LabelSpans(const QCPAxis* axis)
{
    const QFontMetrics metrics(axis->tickLabelFont());
    std::vector<std::pair<double, double>> spans;
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
        double width = 0;
        for (const QString& line : labels[i].split('\n')) {
            width = std::max(width, double(metrics.horizontalAdvance(line)));
        }
        const double centre = axis->coordToPixel(ticks[i]);
        spans.push_back({centre - width / 2, centre + width / 2});
    }
    return spans;
}

// Whether a control lies within its window and the window within the screen.
bool InReach(const QWidget* control, const QWidget* window, const QRect& screen)
{
    const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
    return control->isVisibleTo(window) && window->rect().contains(at) && screen.contains(window->frameGeometry());
}

}  // namespace

class OperatorViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    LocaleFormat locale_ = LocaleFormat::FromEnvironment();

    std::unique_ptr<MainWindow> NewWindow() { return test::ShownWindow(dir_->Path(), locale_); }
    QRect Screen(const QWidget& w) const { return w.screen()->availableGeometry(); }

private slots:
    void init()
    {
        // Qt's warnings fail the test, but for the offscreen platform's own
        // (it cannot raise a window).
        QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support)"));
        dir_ = std::make_unique<test::TempDir>();
        dir_->Write("conf.ini", "LIVE_LOG_PATH=" + (dir_->Path() / "live").string() + "\n");
    }
    void cleanup() { dir_.reset(); }

    // Trends at the size it opens with: two channels overlaid and eight
    // stacked read, in any language and at any scale.
    void TrendsReadsAtItsOpeningSize_data()
    {
        QTest::addColumn<std::vector<int>>("channels");
        QTest::addColumn<int>("mode");
        QTest::newRow("two overlaid") << std::vector<int>{44, 47} << int(PaneMode::Overlay);
        QTest::newRow("eight stacked") << std::vector<int>{44, 47, 15, 16, 17, 18, 19, 20} << int(PaneMode::Stacked);
    }
    void TrendsReadsAtItsOpeningSize()
    {
        QFETCH(std::vector<int>, channels);
        QFETCH(int, mode);
        auto w = NewWindow();
        w->OpenLogs({QString::fromStdString(dir_->Write("night.kss", test::Pass(360, LateEvening)))});
        TrendsWindow* trends = OpenTrends(*w);
        trends->SetPaneMode(PaneMode(mode));
        trends->SetChannels(channels);
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        QCoreApplication::processEvents();
        TrendPlot* plot = trends->Plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        if (const QByteArray folder = qgetenv("VELKAR_TRENDS_PICTURES"); !folder.isEmpty()) {
            trends->grab().save(QString("%1/trends-%2-channels.png").arg(QString(folder)).arg(channels.size()));
        }
        const QRect screen = Screen(*w);
        const QString at = Geometry(trends->frameGeometry()) + " on " + Geometry(screen);

        // Wholly on the screen, as wide as reads where the screen has room.
        QVERIFY2(screen.contains(trends->frameGeometry()), qPrintable(at));
        QVERIFY2(trends->frameGeometry().width() >= std::min(TrendsWindow::ReadableWidth, screen.width()), qPrintable(at));
        for (const char* name : {"TrendTabs", "CopyStatistics", "TrendAxis", "TrendPanes", "ExportCsv"}) {
            QVERIFY2(InReach(Control<QWidget>(trends, name), trends, screen), name);
        }
        // Panes taller than the room scroll; the tables keep their place.
        auto* scroll = Control<QScrollArea>(trends, "TrendPlotScroll");
        QVERIFY(scroll->height() <= trends->height());

        // No two time labels overlap; the title stays within its pane and keeps its start.
        QCPAxis* time = plot->Pane(plot->PaneCount() - 1)->axis(QCPAxis::atBottom);
        const auto spans = LabelSpans(time);
        QVERIFY2(spans.size() >= 2, qPrintable(QString::number(spans.size())));
        for (std::size_t i = 1; i < spans.size(); ++i) {
            QVERIFY2(spans[i].first > spans[i - 1].second,
                     qPrintable(time->tickVectorLabels().join(" | ").replace('\n', ' ')));
        }
        QVERIFY2(QFontMetrics(time->labelFont()).horizontalAdvance(time->label()) <= time->axisRect()->width(),
                 qPrintable(time->label()));
        QVERIFY2(time->label().startsWith("Rec"), qPrintable(time->label()));
        QVERIFY2(time->label().endsWith("clock)") || time->label().endsWith("UTC)"), qPrintable(time->label()));

        // The pass's label is drawn above the first pane, within the plot.
        bool labelled = false;
        for (QCPItemText* label : plot->PassLabels()) {
            if (label->visible()) {
                labelled = true;
                const double left = label->topLeft->pixelPosition().x();
                const double right = label->bottomRight->pixelPosition().x();
                QVERIFY2(left >= 0 && right <= plot->width(), qPrintable(label->text()));
            }
        }
        QVERIFY(labelled);

        // The grab shows the labels: dark pixels under the last pane.
        const QImage drawn = plot->grab().toImage();
        const qreal ratio = drawn.devicePixelRatio();
        const QRect pane = plot->Pane(plot->PaneCount() - 1)->rect();
        int dark = 0;
        for (int y = int((pane.bottom() + 4) * ratio); y < drawn.height(); ++y) {
            for (int x = int(pane.left() * ratio); x < int(pane.right() * ratio); ++x) {
                dark += drawn.pixelColor(x, y).lightness() < 100 ? 1 : 0;
            }
        }
        QVERIFY(dark > 50);
    }

    // Every window and dialog opens wholly on the screen it belongs to,
    // its title whole where the screen has room.
    void EveryWindowOpensOnItsScreen()
    {
        auto w = NewWindow();
        w->OpenLogs({QString::fromStdString(dir_->Write("a.kss", test::Pass(40)))});
        const QRect screen = Screen(*w);

        w->ShowFrameBytes();
        auto* bytes = w->findChild<FrameBytesWindow*>();
        if (bytes == nullptr) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                bytes = bytes != nullptr ? bytes : qobject_cast<FrameBytesWindow*>(top);
            }
        }
        QVERIFY(bytes != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(bytes));
        QVERIFY2(screen.contains(bytes->frameGeometry()), qPrintable(Geometry(bytes->frameGeometry())));
        bytes->close();

        Action(*w, "ShowLogDetails")->trigger();
        auto* details = Control<QDialog>(w.get(), "LogDetails");
        QVERIFY(QTest::qWaitForWindowExposed(details));
        QVERIFY2(screen.contains(details->frameGeometry()), qPrintable(Geometry(details->frameGeometry())));
        auto* table = Control<QTableWidget>(details, "LogDetailsTable");
        if (details->width() < screen.width() * 9 / 10) {
            QCOMPARE(table->horizontalScrollBar()->maximum(), 0);  // every column whole
        }
        details->close();

        // Dialogs: each checked while it is up, then closed.
        const auto checkDialog = [&](QDialog* dialog) {
            QVERIFY(dialog != nullptr);
            QVERIFY2(screen.contains(dialog->frameGeometry()), qPrintable(Geometry(dialog->frameGeometry())));
            QFont bold = dialog->font();
            bold.setBold(true);
            const int title = QFontMetrics(bold).horizontalAdvance(dialog->windowTitle());
            QVERIFY2(dialog->width() >= std::min(title + 100, screen.width()), qPrintable(dialog->windowTitle()));
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                // An access key is underlined, never shown as "&".
                QVERIFY2(!label->text().contains('&') || label->buddy() != nullptr, qPrintable(label->text()));
            }
        };
        bool tncChecked = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            checkDialog(dialog);
            tncChecked = true;
            if (dialog != nullptr) {
                dialog->reject();
            }
        });
        Action(*w, "ConnectToTnc")->trigger();
        QVERIFY(tncChecked);
        ServerOpenDialog server("", QDateTime::currentDateTimeUtc(), w.get());
        server.show();
        QVERIFY(QTest::qWaitForWindowExposed(&server));
        checkDialog(&server);
    }

    // The status line names its subject and keeps its outcome: the folder
    // is shortened first, in its middle.
    void TheStatusLineKeepsItsSubject_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("kept");  // the subject as it must show
        const QString deep = "/tmp/" + QString(70, 'f') + "/" + QString(40, 'g') + "/";
        QTest::newRow("not stored") << deep + "pass.kss"
                                    << " (6995000 beacons not stored: the store holds at most 5000 records)" << "pass.kss";
        QTest::newRow("cancelled") << deep + "huge_log_of_the_night.kss"
                                   << ": cancelled; what was read is kept (2624470 beacons not stored: the store holds "
                                      "at most 5000 records)"
                                   << "huge_lo";
        QTest::newRow("server") << "https://telemetry.example.org:8480"
                                << " could not be loaded: the server answered text/html where JSON lines were asked; "
                                   "is the address that of a telemetry server?"
                                << "telemetry.example.org";
    }
    void TheStatusLineKeepsItsSubject()
    {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFETCH(QString, kept);
        auto w = NewWindow();
        w->ShowStatus({path.toStdString(), outcome.toStdString()});
        QLineEdit* status = Text4(*w);
        const QString shown = status->text();
        QVERIFY2(shown.contains(kept), qPrintable(shown));
        QVERIFY2(!shown.startsWith(':') && !shown.startsWith(' '), qPrintable(shown));
        QVERIFY2(shown.contains(outcome.left(12)) && shown.endsWith(outcome.right(6)), qPrintable(shown));
        QVERIFY(QFontMetrics(status->font()).horizontalAdvance(shown) <= status->contentsRect().width() - 4);
        QCOMPARE(status->toolTip(), path + outcome);
    }

    // The record on show rolls out: told once over 30 arrivals, the view
    // stays on the oldest kept record, and the message stands.
    void ARolledOutRecordIsToldOnce()
    {
        test::TncPeer tnc;
        auto w = NewWindow();
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Action(*w, "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        tnc.Send(0, MaxRecords);
        QTRY_COMPARE(Text2(*w)->text(), QString("#5000 / 5000"));
        w->ShowRecordAt(1);
        const QString message = "the record on show rolled out of the newest 5000; showing the oldest kept";
        int told = 0;
        QString before = Text4(*w)->toolTip();
        for (int i = 0; i < 30; ++i) {
            tnc.Send(MaxRecords + i, 1);
            QTRY_COMPARE(w->Store().RolledOut(), std::uint64_t(i + 1));
            const QString now = Text4(*w)->toolTip();
            told += now == message && before != message ? 1 : 0;
            before = now;
            QCOMPARE(Text2(*w)->text(), QString("#1 / 5000"));
        }
        QCOMPARE(told, 1);
        QCOMPARE(Text4(*w)->toolTip(), message);
        QVERIFY(QFontMetrics(Text4(*w)->font()).horizontalAdvance(Text4(*w)->text()) <= Text4(*w)->contentsRect().width() - 4);
        Action(*w, "DisconnectTnc")->trigger();
    }

    // A followed log renamed away and replaced by a new one: the new file's
    // records follow the 120 read before, in the view and in Trends.
    void ARotatedLogKeepsItsRecords()
    {
        const std::string path = dir_->Write("station.kss", test::Pass(100));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        QTRY_COMPARE(Text2(*w)->text(), QString("#100 / 100"));
        TrendsWindow* trends = OpenTrends(*w);
        trends->SetChannels({44});
        {
            QFile log(QString::fromStdString(path));
            QVERIFY(log.open(QIODevice::Append));
            const kiss::Bytes more = test::Pass(20, 1526135977 + 1000);
            log.write(reinterpret_cast<const char*>(more.data()), qint64(more.size()));
        }
        QTRY_COMPARE(Text2(*w)->text(), QString("#120 / 120"));
        fs::rename(path, path + ".1");
        dir_->Write("station.kss", test::Pass(110, 1526135977 + 1200));
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#230 / 230"), 5000);
        QTRY_COMPARE(trends->Timeline().X.size(), std::size_t(230));
        QVERIFY2(Text4(*w)->toolTip().contains("230 beacons read"), qPrintable(Text4(*w)->toolTip()));
        Action(*w, "StopFollowing")->trigger();
    }

    // One beacon is said as one.
    void OneBeaconIsOneBeacon()
    {
        const std::string path = dir_->Write("one.kss", test::Pass(1));
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();
        QTRY_COMPARE(Text2(*w)->text(), QString("#1 / 1"));
        Action(*w, "StopFollowing")->trigger();
        QCOMPARE(Text4(*w)->toolTip(), QString::fromStdString(path + ": 1 beacon read; no longer followed"));
    }
};

QTEST_MAIN(OperatorViewTest)
#include "operator_view_test.moc"
