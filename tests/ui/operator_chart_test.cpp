// The charts' texts as an operator reads them, checked on what is drawn:
// the hover as shown, tick labels as drawn, the Violations cells and the
// Trends readout against their room by the font's metrics. Run in C and
// German, at scale 1 on 1920 x 1080 and at scale 2 on 1280 x 1024 (see
// tests/CMakeLists.txt).
#include <QApplication>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <qcustomplot.h>

#include "kiss_writer.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/trend_plot.h"
#include "ui/trend_readout.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"

using namespace velkar;
using namespace velkar::ui;
using test::Control;

namespace {

constexpr std::int64_t Start = 1526135977;  // 2018-05-12 14:39:37 UTC

QString Geometry(const QRect& r) { return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }
QLineEdit* Text2(const MainWindow& w) { return Control<QLineEdit>(&w, "Text2"); }

// A log of beacons, each after a binary stamp (milliseconds, UTC).
kiss::Bytes StampedLog(const std::vector<std::pair<std::uint64_t, kiss::Bytes>>& beacons)
{
    kiss::Bytes log;
    for (const auto& [ms, beacon] : beacons) {
        kiss::Append(log, kiss::Framed(kiss::BinaryTimestampFrame(ms)));
        kiss::Append(log, kiss::Framed(beacon));
    }
    return log;
}

kiss::Bytes Beacon(int index, std::uint16_t battery = 0)
{
    std::uint32_t random = 1;
    kiss::Bytes frame = kiss::PlausibleBeacon(Start + index * 10, index, random);
    if (battery != 0) {  // channel 44, raw × 0.008993 V
        frame[105 - 1] = static_cast<std::uint8_t>(battery >> 8);
        frame[106 - 1] = static_cast<std::uint8_t>(battery & 0xFF);
    }
    return frame;
}

// The main chart's hover at a row, as shown.
QString HoverAt(QCustomPlot* chart, int row)
{
    const QPoint at(int(chart->xAxis->coordToPixel(row)), chart->axisRect()->rect().center().y());
    QHelpEvent help(QEvent::ToolTip, at, chart->mapToGlobal(at));
    QApplication::sendEvent(chart, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Whether a shown tooltip lies on the screen and holds every line of its text.
bool TipFits(const QString& text, const QRect& screen)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel") && top->isVisible()) {
            const QFontMetrics metrics(top->font());
            for (const QString& line : text.split('\n')) {
                if (metrics.horizontalAdvance(line) > top->contentsRect().width()) {
                    return false;
                }
            }
            return screen.contains(top->frameGeometry());
        }
    }
    return false;
}

}  // namespace

class OperatorChartTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    LocaleFormat locale_ = LocaleFormat::FromEnvironment();

    std::unique_ptr<MainWindow> NewWindow() { return test::ShownWindow(dir_->Path(), locale_); }
    QString Separator() const { return QString::fromStdString(locale_.DecimalSeparator); }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support)"));
        dir_ = std::make_unique<test::TempDir>();
        dir_->Write("conf.ini", "LIVE_LOG_PATH=" + (dir_->Path() / "live").string() + "\n");
    }
    void cleanup()
    {
        QToolTip::hideText();
        dir_.reset();
    }

    // Two stations heard one beacon 420 ms apart, within one second: the
    // hover gives each its milliseconds.
    void AMergedHoverTellsMilliseconds()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        const std::string a = dir_->Write("A.kss", StampedLog({{Start * 1000 + 100, Beacon(0)}}));
        const std::string b = dir_->Write("B.kss", StampedLog({{Start * 1000 + 520, Beacon(0)}}));
        auto w = NewWindow();
        w->SetMerge(true);
        QVERIFY(test::Opened(*w, {QString::fromStdString(a), QString::fromStdString(b)}));
        QCOMPARE(Text2(*w)->text(), QString("#1 / 1"));
        auto* chart = Control<QCustomPlot>(w.get(), "MSChart1");
        const QString shown = HoverAt(chart, 1);
        const QString sep = Separator();
        QVERIFY2(shown.contains("A.kss  2018-05-12 14:39:37" + sep + "100 UTC"), qPrintable(shown));
        QVERIFY2(shown.contains("B.kss  2018-05-12 14:39:37" + sep + "520 UTC"), qPrintable(shown));
        QVERIFY(TipFits(shown, w->screen()->availableGeometry()));
        w->SetMerge(false);
        qputenv("XDG_CONFIG_HOME", saved);
    }

    // A word channel's hover reads as the grid writes it.
    void TheHoverWritesStatusWordsAsTheGrid()
    {
        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", test::Pass(12)))}));
        auto* chart = Control<QCustomPlot>(w.get(), "MSChart1");
        const struct {
            int Channel;
            const char* Grid;  // the value box of record 1
        } cases[] = {{0, "Text1_0"}, {1, "Text1_1"}, {10, "Text1_10"}, {46, "Text1_46"}};
        for (const auto& c : cases) {
            w->SelectChannel(c.Channel);
            const QString grid = Control<QLineEdit>(w.get(), c.Grid)->text();
            QVERIFY(!grid.isEmpty());
            const QString shown = HoverAt(chart, 1);
            QVERIFY2(shown.split('\n').value(1) == grid, qPrintable(shown + " / " + grid));
            QVERIFY(TipFits(shown, w->screen()->availableGeometry()));
            QToolTip::hideText();
        }
    }

    // A burst of live beacons within a second: neighbouring tick labels
    // read apart, with tenths, and are drawn whole below the plot.
    void ABurstOfLiveBeaconsLabelsItsTicksApart()
    {
        test::TncPeer tnc;
        auto w = NewWindow();
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Control<QAction>(w.get(), "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        for (int i = 0; i < 8; ++i) {
            tnc.Send(i, 1);
            QTRY_COMPARE(Text2(*w)->text(), QString("#%1 / %1").arg(i + 1));
            QTest::qWait(110);
        }
        auto* chart = Control<QCustomPlot>(w.get(), "MSChart1");
        chart->replot(QCustomPlot::rpImmediateRefresh);
        const QVector<QString> labels = chart->xAxis->tickVectorLabels();
        QCOMPARE(labels.size(), 8);
        bool tenths = false;
        const QFontMetrics metrics(chart->xAxis->tickLabelFont());
        for (int i = 0; i < labels.size(); ++i) {
            QVERIFY2(i == 0 || labels[i] != labels[i - 1], qPrintable(QStringList(labels.toList()).join(" | ")));
            tenths = tenths || labels[i].contains(QRegularExpression("\\d\\d:\\d\\d:\\d\\d" + QRegularExpression::escape(Separator()) + "\\d$"));
            // Turned upright, each label lies between the plot and the legend.
            QVERIFY(chart->axisRect()->bottom() + metrics.horizontalAdvance(labels[i]) <= chart->legend->outerRect().top());
        }
        QVERIFY2(tenths, qPrintable(QStringList(labels.toList()).join(" | ")));
        Control<QAction>(w.get(), "DisconnectTnc")->trigger();
    }

    // The Violations list writes one channel's values alike, with the limit
    // in the same digits, and each cell is drawn whole.
    void ViolationsAreWrittenAlike()
    {
        dir_->Write("limits.ini", "[Batt Volt]\nyellow_high = 8.0\n");
        const std::string log = dir_->Write(
            "pass.kss", StampedLog({{Start * 1000, Beacon(0, 891)}, {Start * 1000 + 10000, Beacon(1, 890)},
                                    {Start * 1000 + 20000, Beacon(2, 880)}}));
        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(log)}));
        TrendsWindow* trends = OpenTrends(*w);
        trends->SetChannels({44});
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        auto* table = Control<QTableView>(trends, "TrendViolations");
        QAbstractItemModel* model = table->model();
        QCOMPARE(model->rowCount(), 2);
        const QStringList values = {model->index(0, 3).data().toString(), model->index(1, 3).data().toString()};
        QCOMPARE(values, QStringList({"8" + Separator() + "013 V", "8" + Separator() + "004 V"}));
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model->index(row, 4).data().toString(), "yellow high (> 8" + Separator() + "000 V)");
            for (int column = 0; column < model->columnCount(); ++column) {
                const QString text = model->index(row, column).data().toString();
                const int room = table->visualRect(model->index(row, column)).width();
                QVERIFY2(table->fontMetrics().horizontalAdvance(text) < room, qPrintable(text));
            }
        }
    }

    // Eight channels in Trends: the readout holds every value, at the size
    // Trends opens with and at its least size.
    void TheReadoutFitsEightChannels()
    {
        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", test::Pass(60)))}));
        TrendsWindow* trends = OpenTrends(*w);
        trends->SetPaneMode(PaneMode::Stacked);
        const std::vector<int> channels = {44, 47, 0, 2, 15, 16, 17, 58};
        trends->SetChannels(channels);
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        auto* readout = Control<QLabel>(trends, "TrendReadout");
        TrendPlot* plot = trends->Plot();
        for (const bool least : {false, true}) {
            if (least) {
                trends->resize(trends->minimumSizeHint());
            }
            QCoreApplication::processEvents();
            const QString size = QString("%1x%2").arg(trends->width()).arg(trends->height());
            const QPoint at = plot->Pane(0)->rect().center();
            QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &move);
            QVERIFY(plot->CursorPoint() >= 0);
            QCoreApplication::processEvents();
            // Drawn whole: within the window, clear of the plot and the tables.
            const auto inTrends = [&](const QWidget* widget) { return QRect(widget->mapTo(trends, QPoint(0, 0)), widget->size()); };
            const QRect readoutAt = inTrends(readout);
            QVERIFY2(trends->rect().contains(readoutAt), qPrintable(size));
            for (const char* name : {"TrendPlotScroll", "TrendTabs"}) {
                QVERIFY2(!readoutAt.intersects(inTrends(Control<QWidget>(trends, name))),
                         qPrintable(QString("%1 %2 over %3; window %4x%5, least %6x%7, lower %8 least %9").arg(name).arg(Geometry(readoutAt)).arg(Geometry(inTrends(Control<QWidget>(trends, name)))).arg(trends->width()).arg(trends->height()).arg(trends->minimumSizeHint().width()).arg(trends->minimumSizeHint().height()).arg(readout->parentWidget()->height()).arg(readout->parentWidget()->minimumSizeHint().height())));
            }
            if (const QByteArray folder = qgetenv("VELKAR_TRENDS_PICTURES"); !folder.isEmpty()) {
                trends->grab().save(QString("%1/trends-readout%2.png").arg(QString(folder), least ? "-least" : ""));
            }
            const int heightBefore = readout->height();
            // The text as the label lays it out: within its width and height.
            QTextDocument drawn;
            drawn.setDefaultFont(readout->font());
            drawn.setDocumentMargin(0);
            drawn.setHtml(readout->text());
            QVERIFY2(drawn.idealWidth() <= readout->contentsRect().width(),
                     qPrintable(QString("%1: %2 > %3: ").arg(size).arg(drawn.idealWidth()).arg(readout->contentsRect().width()) + drawn.toPlainText()));
            QVERIFY2(drawn.size().height() <= readout->contentsRect().height(),
                     qPrintable(size + ": " + drawn.toPlainText()));
            // An entry for every channel; at the opening size every value
            // whole, as the tooltip gives it in full.
            const QStringList full = readout->toolTip().split('\n');
            QCOMPARE(full.size(), int(channels.size()) + 1);
            QCOMPARE(drawn.toPlainText().count(QChar(0x25A0)), int(channels.size()));
            for (int i = 1; i < full.size() && !least; ++i) {
                const QString value = full[i].section("  ", 1);
                QVERIFY2(drawn.toPlainText().contains(value), qPrintable(size + ": " + value + " in " + drawn.toPlainText()));
            }
            QVERIFY(readout->height() <= readout->fontMetrics().lineSpacing() * TrendReadout::MostLines + 4);
            // Hovering elsewhere keeps the tables where they are.
            const QPoint other = plot->Pane(plot->PaneCount() - 1)->rect().topLeft() + QPoint(2, 2);
            QMouseEvent away(QEvent::MouseMove, other, plot->mapToGlobal(other), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &away);
            QCoreApplication::processEvents();
            QCOMPARE(readout->height(), heightBefore);
            QVERIFY(trends->screen()->availableGeometry().contains(trends->frameGeometry()));
        }
    }
};

QTEST_MAIN(OperatorChartTest)
#include "operator_chart_test.moc"
