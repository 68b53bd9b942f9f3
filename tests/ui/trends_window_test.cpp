// The Trends window as the user gets it: panes, shared zoom, passes drawn
// as breaks and bands, the cursor readout, limits, statistics and exports.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRegularExpression>
#include <QSet>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTableView>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>
#include <random>

#include "kiss_writer.h"
#include "pass_generator.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/trend_bands.h"
#include "ui/trend_plot.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"

using namespace velkar;
using namespace velkar::ui;
using test::Control;

namespace {

// Start time of test::Pass where none is given. Beacons come every 10 s, so record n is at Start +
// 10·(n − 1).
constexpr std::int64_t Start = 1526135977;  // 2018-05-12 14:39:37

QString Status(const TrendsWindow& w) { return Control<QLabel>(&w, "TrendStatus")->text(); }

// Runs of points between the breaks of a drawn line.
int Runs(const QCPGraph* graph)
{
    // Counts the stretches of non-NaN values, with NaN points acting as the breaks; for the values
    // 1, NaN, 2, 3, NaN, 4 the count is 3.
    int runs = 0;
    bool inRun = false;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
        const bool point = !std::isnan(it->value);
        runs += point && !inRun ? 1 : 0;
        inRun = point;
    }
    return runs;
}

// Whether any pixel of column x inside the pane has the colour.
bool Reddish(const QColor& c) { return c.red() > c.green() + 25 && c.red() > c.blue() + 25; }

// Pixels of row y between x0 and x1 that are reddish.
int ReddishInRow(const QImage& image, int y, int x0, int x1)
{
    // Both x0 and x1 are included.
    int count = 0;
    for (int x = x0; x <= x1; ++x) {
        count += Reddish(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

// Only an exact colour match counts, so an antialiased line can miss a given column; the in-pass
// check therefore tries three neighbouring columns.
bool ColumnHas(const QImage& image, const QRect& pane, int x, const QColor& colour)
{
    for (int y = pane.top(); y <= pane.bottom(); ++y) {
        if (image.pixelColor(x, y) == colour) {
            return true;
        }
    }
    return false;
}

}  // namespace

class TrendsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;

    // Builds a main window over the temporary folder in the given locale. Message boxes are
    // replaced by a no-op so no error can block the test. The log is then written to the folder
    // under name and opened.
    std::unique_ptr<MainWindow> Main(const kiss::Bytes& log, const std::string& name = "pass.kss",
                                     const LocaleFormat& locale = LocaleFormat::C())
    {
        auto w = std::make_unique<MainWindow>(QString::fromStdString(dir_->Path().string()), locale);
        w->MessageBox = [](QMessageBox::Icon, const QString&, const QString&) {};
        w->show();
        w->OpenLogs({QString::fromStdString(dir_->Write(name, log))});
        return w;
    }
    // The pane mode is set before the channels. The resize fixes the plot size that the pixel
    // checks rely on, and two event-queue passes let work posted during the first pass run before
    // the caller reads the plot.
    static TrendsWindow* Trends(MainWindow& main, std::vector<int> channels, PaneMode mode = PaneMode::Overlay)
    {
        TrendsWindow* trends = OpenTrends(main);
        trends->SetPaneMode(mode);
        trends->SetChannels(channels);
        trends->resize(1000, 700);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return trends;
    }

private slots:
    void init() { dir_ = std::make_unique<test::TempDir>(); }
    void cleanup() { dir_.reset(); }

    void MenuOpensOneWindowAndCaptionDoubleClickAddsAChannel()
    {
        auto main = Main(test::Pass(30));
        QAction* item = Control<QAction>(main.get(), "MenuViewTrends");
        // The mnemonic ampersand is removed before the text is compared.
        QCOMPARE(item->text().remove(QChar('&')), QString("Trends\u2026"));
        item->trigger();
        // A second trigger reuses the open window; the next check proves no second one was made.
        item->trigger();
        QCOMPARE(main->findChildren<TrendsWindow*>().size(), 1);
        TrendsWindow* trends = main->findChild<TrendsWindow*>();
        QVERIFY(trends->isVisible());

        // List rows follow channel order, so row 44 is channel 44.
        emit main->channelCaptionDoubleClicked(44);
        QCOMPARE(trends->Channels(), std::vector<int>{44});
        auto* list = Control<QListWidget>(trends, "TrendChannels");
        QCOMPARE(list->item(44)->checkState(), Qt::Checked);
        QCOMPARE(list->item(44)->text(), QString("Batt Volt (V)"));

        // The filter box narrows the list.
        QTest::keyClicks(Control<QLineEdit>(trends, "TrendFilter"), "batt t");
        // After filtering, exactly one row may stay visible.
        int shown = 0;
        for (int i = 0; i < list->count(); ++i) shown += list->item(i)->isHidden() ? 0 : 1;
        QCOMPARE(shown, 1);  // Batt Temp

        // Eight at most: the ninth check is undone and told.
        trends->SetChannels({0, 1, 2, 3, 4, 5, 6, 7});
        // With eight channels already checked, a ninth check on row 44 is undone at once and the
        // status explains why.
        list->item(44)->setCheckState(Qt::Checked);
        QCOMPARE(list->item(44)->checkState(), Qt::Unchecked);
        QCOMPARE(trends->Channels().size(), std::size_t(8));
        QVERIFY(Status(*trends).startsWith("At most 8 channels"));

        // Closing hides it; the menu brings back the same window.
        trends->close();
        // Closing only hides the window, so the menu brings back the same object with its eight
        // channels.
        item->trigger();
        QCOMPARE(main->findChild<TrendsWindow*>(), trends);
        QCOMPARE(trends->Channels().size(), std::size_t(8));
    }

    // Mode 0 means Overlay and mode 1 means Stacked. firstPaneAxes lists pane 0's visible axis
    // labels, left first. In Overlay, channels with one unit share an axis, two units fill both
    // sides, and a third unit opens a second pane. Stacked gives each channel its own pane.
    void PanesByUnit_data()
    {
        QTest::addColumn<QList<int>>("channels");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("panes");
        QTest::addColumn<QStringList>("firstPaneAxes");
        // 44 Batt Volt V, 47 Batt Temp C, 38 EPS Batt Volt V, 45 Batt Curr mA
        QTest::newRow("three channels, two units") << QList<int>{44, 47, 38} << 0 << 1
                                                   << QStringList{"Batt Volt, EPS Batt Volt (V)", "Batt Temp (C)"};
        QTest::newRow("a third unit opens a pane") << QList<int>{44, 47, 45} << 0 << 2
                                                   << QStringList{"Batt Volt (V)", "Batt Temp (C)"};
        QTest::newRow("stacked") << QList<int>{44, 47, 38} << 1 << 3 << QStringList{"Batt Volt (V)"};
    }
    void PanesByUnit()
    {
        QFETCH(QList<int>, channels);
        QFETCH(int, mode);
        QFETCH(int, panes);
        QFETCH(QStringList, firstPaneAxes);
        auto main = Main(test::Pass(30));
        TrendsWindow* trends = Trends(*main, std::vector<int>(channels.begin(), channels.end()),
                                      mode == 0 ? PaneMode::Overlay : PaneMode::Stacked);
        TrendPlot* plot = trends->Plot();
        QCOMPARE(plot->PaneCount(), panes);
        QStringList shown;
        // Left axis first, then right, matching the order in the data rows.
        for (QCPAxis::AxisType side : {QCPAxis::atLeft, QCPAxis::atRight}) {
            QCPAxis* axis = plot->Pane(0)->axis(side);
            if (axis->visible()) shown << axis->label();
        }
        QCOMPARE(shown, firstPaneAxes);
        // Every pane's time axis shows the same range; only the lowest is labelled.
        for (int i = 0; i < panes; ++i) {
            QCOMPARE(plot->Pane(i)->axis(QCPAxis::atBottom)->range(), plot->VisibleRange());
            // Only the last pane has tick labels.
            QCOMPARE(plot->Pane(i)->axis(QCPAxis::atBottom)->tickLabels(), i == panes - 1);
        }
        // The axis labels fit the plot's height.
        const QFontMetrics metrics(plot->Pane(0)->axis(QCPAxis::atLeft)->labelFont());
        // The left axis label runs along the vertical axis, so its text width must fit within the
        // pane's height.
        QVERIFY(metrics.horizontalAdvance(firstPaneAxes[0]) <= plot->Pane(0)->height());
    }

    void ZoomPanAndResetActOnAllPanes()
    {
        auto main = Main(test::Pass(120));
        TrendsWindow* trends = Trends(*main, {44, 47}, PaneMode::Stacked);
        TrendPlot* plot = trends->Plot();
        QCOMPARE(plot->PaneCount(), 2);
        const QCPRange full = plot->VisibleRange();
        QCPAxis* top = plot->Pane(0)->axis(QCPAxis::atBottom);
        QCPAxis* lower = plot->Pane(1)->axis(QCPAxis::atBottom);

        // Wheel over the lower pane.
        const QPoint at = plot->Pane(1)->rect().center();
        // A vertical delta of 240 is two standard wheel notches of 120 each.
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        // The lower pane zoomed in by more than 10 %, and the upper pane shares the new range.
        QVERIFY(lower->range().size() < full.size() * 0.9);
        QCOMPARE(top->range(), lower->range());

        // Drag the upper pane to the right: earlier times come into view in both.
        const QCPRange zoomed = top->range();
        const QPoint from = plot->Pane(0)->rect().center();
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, from);
        // A 60 px drag to the right pans toward earlier times.
        QTest::mouseMove(plot, from + QPoint(60, 0));
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 0));
        QVERIFY(top->range().lower < zoomed.lower);
        QCOMPARE(top->range(), lower->range());

        // The value axis follows the visible data.
        const QCPRange values = plot->Pane(0)->axis(QCPAxis::atLeft)->range();
        bool found = false;
        // The value range of channel 44's graph within the visible time range only.
        const QCPRange data = plot->GraphOf(44)->getValueRange(found, QCP::sdBoth, top->range());
        QVERIFY(found);
        QVERIFY(values.contains(data.lower) && values.contains(data.upper));
        // The axis covers the visible data with less than 50 % to spare, so it tracks what is
        // shown rather than the whole log.
        QVERIFY(values.size() < data.size() * 1.5);

        // Double-clicking restores the full range from before the wheel.
        QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, from);
        QCOMPARE(top->range(), full);
        QCOMPARE(lower->range(), full);
    }

    // Two passes six hours apart and one two days later: three runs of the
    // line, three bands with their date and count, nothing drawn in a gap.
    void PassesAreBrokenLinesOnBands()
    {
        // Passes of 20, 15 and 10 beacons at 10 s steps. The second starts 21600 s after Start and
        // ends 140 s later.
        auto main = Main(test::Concat({test::Pass(20, Start), test::Pass(15, Start + 6 * 3600),
                                       test::Pass(10, Start + 2 * 86400)}));
        TrendsWindow* trends = Trends(*main, {44});
        TrendPlot* plot = trends->Plot();
        // One run of the line per pass, separated by NaN breaks.
        QCOMPARE(Runs(plot->GraphOf(44)), 3);
        QCOMPARE(plot->PassBandCount(), 3);
        QStringList labels;
        for (QCPItemText* label : plot->PassLabels()) labels << label->text();
        QCOMPARE(labels, (QStringList{"2018-05-12, 20 beacons", "2018-05-12, 15 beacons", "2018-05-14, 10 beacons"}));

        // Over two days the ticks carry dates; the axis names the range's dates and the clock.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        for (const QString& tick : plot->Pane(0)->axis(QCPAxis::atBottom)->tickVectorLabels()) {
            // Each tick label ends with a newline followed by one of the three days.
            QVERIFY2(tick.contains(QRegularExpression("\\n2018-05-1[234]$")), qPrintable(tick));
        }
        QCOMPARE(plot->Pane(0)->axis(QCPAxis::atBottom)->label(),
                 QString("Reception time, 2018-05-12 \u2013 2018-05-14 (station clock)"));

        const QImage image = plot->grab().toImage();
        QCOMPARE(image.devicePixelRatio(), 1.0);
        const QRect pane = plot->Pane(0)->rect();
        QCPAxis* x = plot->Pane(0)->axis(QCPAxis::atBottom);
        const QColor line = TrendColour(0);
        // Start + 3 h lies in the short gap and Start + 86400 in the long one; Start + 6 h + 70 s
        // falls within the second pass.
        const int inGap = int(x->coordToPixel(double(Start + 3 * 3600)));
        const int inPass = int(x->coordToPixel(double(Start + 6 * 3600 + 70)));
        QVERIFY(!ColumnHas(image, pane, inGap, line));
        QVERIFY(!ColumnHas(image, pane, int(x->coordToPixel(double(Start + 86400))), line));
        // Three columns are tried to allow for rounding in coordToPixel.
        QVERIFY(ColumnHas(image, pane, inPass - 1, line) || ColumnHas(image, pane, inPass, line) ||
                ColumnHas(image, pane, inPass + 1, line));
        // The band is drawn light behind the pass, the gap stays white.
        const QColor band = image.pixelColor(inPass, pane.bottom() - 3);
        // 3 px above the pane's bottom, below the data, the band is light but not white.
        QVERIFY(band != QColor(Qt::white) && band.lightness() > 200);
        QCOMPARE(image.pixelColor(inGap, pane.bottom() - 3), QColor(Qt::white));

        // Within one day the axis names the date, and the ticks do not.
        plot->SetVisibleRange(QCPRange(double(Start), double(Start + 7 * 3600)));
        // A seven-hour view from Start stays within one day, so the date moves from the ticks to
        // the axis label.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(x->label(), QString("Reception time, 2018-05-12 (station clock)"));
        for (const QString& tick : x->tickVectorLabels()) {
            QVERIFY2(!tick.contains("2018"), qPrintable(tick));
        }
    }

    void TimesFromBinaryStampsAreUtcAndNoTimesMeanRecordNumbers()
    {
        kiss::Bytes untimed;
        // Five beacons with no timestamp frame before them.
        for (int i = 0; i < 5; ++i) kiss::Append(untimed, kiss::Framed(kiss::BeaconBuilder().Frame()));
        kiss::PassOptions binary;
        binary.Beacons = 10;
        binary.BinaryStamps = true;
        // Five beacons before the first stamp, then ten with binary stamps.
        auto main = Main(test::Concat({untimed, kiss::GeneratePass(binary)}));
        TrendsWindow* trends = Trends(*main, {44});
        QVERIFY(trends->Plot()->Pane(0)->axis(QCPAxis::atBottom)->label().endsWith("(UTC)"));
        // Only the ten stamped records get a point on the time axis.
        QCOMPARE(trends->Timeline().X.size(), std::size_t(10));
        QCOMPARE(Status(*trends), QString("5 records without a reception time are not drawn; \"Record number\" shows them"));
        trends->SetAxis(TrendAxis::RecordNumber);
        // Against record number, all fifteen records are drawn.
        QCOMPARE(trends->Timeline().X.size(), std::size_t(15));
        QCOMPARE(Control<QComboBox>(trends, "TrendAxis")->currentText(), QString("Record number"));

        // No times at all: drawn against record number.
        auto alone = Main(untimed, "alone.kss");
        TrendsWindow* second = Trends(*alone, {44});
        // With no time at all, the axis switches itself to record number.
        QCOMPARE(second->Timeline().Axis, TrendAxis::RecordNumber);
        QCOMPARE(second->Timeline().X.size(), std::size_t(5));
        QCOMPARE(second->Plot()->Pane(0)->axis(QCPAxis::atBottom)->label(), QString("Record number"));
        QVERIFY(Status(*second).contains("drawn against record number"));
    }

    void ReadoutAndClickGoToTheRecord()
    {
        auto main = Main(test::Pass(60));
        TrendsWindow* trends = Trends(*main, {44, 47});
        TrendPlot* plot = trends->Plot();
        QCPAxis* x = plot->Pane(0)->axis(QCPAxis::atBottom);
        // Record 23 is at Start + 10·22 = Start + 220.
        const int record = 23;  // 220 s after the start
        const QPoint at(int(std::lround(x->coordToPixel(double(Start + 220)))), plot->Pane(0)->rect().center().y());
        QMouseEvent hover(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &hover);
        // CursorPoint is zero-based, so record 23 is point 22.
        QCOMPARE(plot->CursorPoint(), record - 1);
        const TlmRecord& shown = main->Store().Records()[record - 1];
        // The readout uses non-breaking spaces; they are replaced so that plain text can be
        // matched.
        const QString text = Control<QLabel>(trends, "TrendReadout")->text().replace("&nbsp;", " ");
        QVERIFY2(text.contains("#23  2018-05-12 14:43:17"), qPrintable(text));
        // Values are formatted with NumberText in the C locale, which is Main's default, and
        // followed by the unit.
        QVERIFY(text.contains(QString::fromStdString(NumberText(shown.Values[44], LocaleFormat::C())) + " V"));
        QVERIFY(text.contains(QString::fromStdString(NumberText(shown.Values[47], LocaleFormat::C())) + " C"));
        // The cursor line is drawn at that time.
        const QImage image = plot->grab().toImage();
        const int lineX = int(std::lround(x->coordToPixel(double(Start + 220))));
        const int lineY = plot->Pane(0)->rect().top() + 4;
        // The cursor line is dark grey; the column to its left is also accepted, to allow for
        // rounding.
        QVERIFY(image.pixelColor(lineX - 1, lineY) == QColor(60, 60, 60) ||
                image.pixelColor(lineX, lineY) == QColor(60, 60, 60));

        QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, at);
        // A click sets the main scroll bar to the record number itself, 23.
        QCOMPARE(Control<QScrollBar>(main.get(), "HScroll1")->value(), record);
    }

    void LimitsDrawBandsListViolationsAndTellMalformedLinesOnce()
    {
        // The fourth line, red_low = seven, is malformed. The other lines set Batt Volt yellow
        // above 8.0 and red above 8.01, and Batt Temp red below 18.
        dir_->Write("limits.ini", std::string("[Batt Volt]\nyellow_high = 8.0\nred_high = 8.01\n"
                                              "red_low = seven\n[Batt Temp]\nred_low = 18\n"));
        auto main = Main(test::Pass(120));
        TrendsWindow* trends = Trends(*main, {44, 47});
        QVERIFY2(Status(*trends).endsWith("limits.ini line 4 ignored: \"seven\" is not a number"),
                 qPrintable(Status(*trends)));

        int expected = 0;
        for (const TlmRecord& r : main->Store().Records()) {
            // One row per channel per record: each Batt Volt value above 8.0, whether yellow or
            // red, plus each Batt Temp value below 18.
            expected += (r.Values[44] > 8.0 ? 1 : 0) + (r.Values[47] < 18 ? 1 : 0);
        }
        QVERIFY(expected > 0);
        auto* list = Control<QTableView>(trends, "TrendViolations");
        QCOMPARE(list->model()->rowCount(), expected);
        const QModelIndex first = list->model()->index(0, 0);
        // Column 0 holds the record number and column 4 the level with its limit.
        const int record = first.data().toInt();
        const QString level = list->model()->index(0, 4).data().toString();
        QVERIFY2(level.startsWith("red high (> 8.01") || level.startsWith("yellow high (> 8.00") ||
                     level.startsWith("red low (< 18.00"),
                 qPrintable(level));
        // Clicking the row moves the main window to that record.
        emit list->clicked(first);
        QCOMPARE(Control<QScrollBar>(main.get(), "HScroll1")->value(), record);

        // The red band above 8.01 V is drawn, reddish, over the pass band.
        TrendPlot* plot = trends->Plot();
        QCPAxis* volts = plot->Pane(0)->axis(QCPAxis::atLeft);
        const QRect pane = plot->Pane(0)->rect();
        // 1 % below the top of the volt axis, which must reach above 8.01, lies inside the red
        // band.
        const int y = int(volts->coordToPixel(volts->range().upper - volts->range().size() * 0.01));
        QVERIFY(volts->range().upper > 8.01);
        const QColor red = plot->grab().toImage().pixelColor(pane.left() + 2, y);
        QVERIFY2(red.red() > red.green() + 20 && red.red() > red.blue() + 20, qPrintable(red.name()));

        // Told once: another refresh leaves a later message in place.
        QVERIFY(trends->ExportCsv(QString::fromStdString((dir_->Path() / "t.csv").string())));
        // The export replaces the status message; the Refresh that follows must not bring back the
        // malformed-line message.
        const QString written = Status(*trends);
        trends->Refresh();
        QCOMPARE(Status(*trends), written);
    }

    // With every layer on: the limit bands lie over the pass band that
    // fills the view, the left axis's filled with a strip
    // on the left, the right axis's hatched with a strip on the right; the
    // violations show why they violate.
    void LimitBandsLieOverPassBandsAndShowTheirAxis()
    {
        auto main = Main(test::Pass(120));
        // Extremes of Batt Volt and Batt Temp across the 120 records.
        double voltsHigh = -1e9, tempLow = 1e9, tempHigh = -1e9;
        for (const TlmRecord& r : main->Store().Records()) {
            voltsHigh = std::max(voltsHigh, r.Values[44]);
            tempLow = std::min(tempLow, r.Values[47]);
            tempHigh = std::max(tempHigh, r.Values[47]);
        }
        // The limit lies 0.0005 below the highest value, so that value exceeds it only in the
        // third decimal, which two decimals would hide.
        const double redHigh = voltsHigh - 0.0005;  // beyond it only in the third decimal
        // A yellow_low at the middle of the temperature range puts part of the records below it.
        dir_->Write("limits.ini", "[Batt Volt]\nred_high = " + std::to_string(redHigh) + "\n[Batt Temp]\nyellow_low = " +
                                      std::to_string((tempLow + tempHigh) / 2) + "\n");
        TrendsWindow* trends = Trends(*main, {44, 47});
        // With the gap setting at 30 and beacons 10 s apart, the pass forms a single band, as the
        // next check confirms.
        Control<QDoubleSpinBox>(trends, "TrendGap")->setValue(30);
        QCoreApplication::processEvents();
        TrendPlot* plot = trends->Plot();
        QCOMPARE(plot->PassBandCount(), 1);
        QCOMPARE(plot->LimitBandCount(), 2);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = plot->grab().toImage();
        const QRect pane = plot->Pane(0)->rect();
        QCPAxis* volts = plot->Pane(0)->axis(QCPAxis::atLeft);
        // The upper end of the axis maps to the pane's top edge; 3 px lower is inside the red_high
        // band, above the data.
        const int top = int(volts->coordToPixel(volts->range().upper)) + 3;
        QVERIFY(volts->range().upper > redHigh);
        // Inside the pass band, above the data: red across the band.
        const int span = pane.width() - 20;
        // More than 80 % of the row, inset 10 px from each side, must be reddish.
        QVERIFY2(ReddishInRow(image, top, pane.left() + 10, pane.right() - 10) > span * 8 / 10,
                 qPrintable(QString::number(ReddishInRow(image, top, pane.left() + 10, pane.right() - 10))));
        // The left axis's band has its edge-colour strip at the left edge of the pane, not the
        // right.
        QCOMPARE(image.pixelColor(pane.left() + 1, top), LimitBandLayer::EdgeColour(true));
        QVERIFY(image.pixelColor(pane.right() - 1, top) != LimitBandLayer::EdgeColour(true));
        // 3 px above the bottom lies in the right axis's Batt Temp yellow_low band, whose strip is
        // on the right.
        const int bottom = pane.bottom() - 3;
        QCOMPARE(image.pixelColor(pane.right() - 1, bottom), LimitBandLayer::EdgeColour(false));
        QVERIFY(image.pixelColor(pane.left() + 1, bottom) != LimitBandLayer::EdgeColour(false));
        QSet<QRgb> hatch;
        // Twelve pixels along the row must show at least two colours for the band to count as
        // hatched.
        for (int x = pane.center().x(); x < pane.center().x() + 12; ++x) hatch.insert(image.pixel(x, bottom));
        QVERIFY2(hatch.size() >= 2, "the right axis's band is hatched");

        // The value that violates is shown to the digit that makes it do so.
        auto* list = Control<QTableView>(trends, "TrendViolations");
        bool found = false;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 4).data().toString().startsWith("red high")) {
                const QString value = list->model()->index(row, 3).data().toString();
                const QString level = list->model()->index(row, 4).data().toString();
                // The value must have at least three decimals, and the level must show its limit
                // after "(> ".
                QVERIFY2(value.section('.', 1).size() >= 3 && level.contains("(> "), qPrintable(value + " " + level));
                // chopped(2) drops the space and unit from the value; chopped(3) drops the space,
                // unit and closing parenthesis from the level. The two numbers must then compare
                // as a violation.
                QVERIFY(value.chopped(2).toDouble() > level.section("> ", 1).chopped(3).toDouble());
                found = true;
            }
        }
        QVERIFY(found);
    }

    // No record: no time labels, no invented day, no band.
    void EmptyMeansEmpty()
    {
        // This red_low band would leave reddish pixels if it were drawn with no data.
        dir_->Write("limits.ini", std::string("[Batt Volt]\nred_low = 100\n"));
        auto main = Main(kiss::Bytes{}, "empty.kss");
        TrendsWindow* trends = Trends(*main, {44});
        TrendPlot* plot = trends->Plot();
        QVERIFY(plot->Empty());
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCPAxis* x = plot->Pane(0)->axis(QCPAxis::atBottom);
        // With no record, no date is added to the label.
        QCOMPARE(x->label(), QString("Reception time"));
        QVERIFY(!x->tickLabels());
        const QImage image = plot->grab().toImage();
        const QRect pane = plot->Pane(0)->rect();
        // Every fourth row is checked across the whole pane width.
        for (int y = pane.top(); y <= pane.bottom(); y += 4) {
            QCOMPARE(ReddishInRow(image, y, pane.left(), pane.right()), 0);
        }
    }

    // German: the value axis, readout, statistics, pass labels and dates in
    // one form; a view across midnight names both dates and marks the day
    // on its first tick; a view of two seconds has no two ticks alike.
    void DatesAndNumbersInTheUsersFormAcrossMidnight()
    {
        const std::int64_t late = 1700006100;  // 2023-11-14 23:55:00
        // test::German gives the locale, with a decimal comma and dates in day.month.year form.
        auto main = Main(test::Pass(60, late), "night.kss", test::German());
        TrendsWindow* trends = Trends(*main, {44});
        TrendPlot* plot = trends->Plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCPAxis* x = plot->Pane(0)->axis(QCPAxis::atBottom);
        QCOMPARE(x->label(), QString("Reception time, 14.11.2023 \u2013 15.11.2023 (station clock)"));
        int dated = 0;
        for (const QString& tick : x->tickVectorLabels()) {
            // Only one tick carries the new day's date.
            dated += tick.endsWith("\n15.11.2023") ? 1 : 0;
        }
        QCOMPARE(dated, 1);
        // In this locale, no value tick may contain a dot.
        for (const QString& tick : plot->Pane(0)->axis(QCPAxis::atLeft)->tickVectorLabels()) {
            QVERIFY2(!tick.contains('.'), qPrintable(tick));
        }
        QVERIFY(plot->PassLabels()[0]->text().startsWith("14.11.2023, 60 beacons"));
        // 60 beacons 10 s apart: the first is at late and the last at late + 590.
        QVERIFY2(trends->StatisticsText().contains("\t14.11.2023 23:55:00\t15.11.2023 00:04:50"),
                 qPrintable(trends->StatisticsText()));
        // A midnight in view is drawn as a dashed line: grey pixels in its column.
        const QImage image = plot->grab().toImage();
        // late + 300 is the midnight column.
        const int midnight = int(std::lround(x->coordToPixel(double(late + 300))));
        const QRect pane = plot->Pane(0)->rect();
        int grey = 0;
        // Counts pixels of the exact midnight grey; the dashed line must cover more than a quarter
        // of the column.
        for (int y = pane.top(); y <= pane.bottom(); ++y) grey += image.pixelColor(midnight, y) == QColor(110, 110, 110) ? 1 : 0;
        QVERIFY2(grey > pane.height() / 4, qPrintable(QString::number(grey)));

        // A view two seconds wide.
        plot->SetVisibleRange(QCPRange(double(late + 100), double(late + 102)));
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QVector<QString> ticks = x->tickVectorLabels();
        QVERIFY(ticks.size() >= 3);
        // A set drops duplicates, so equal sizes mean no label repeats.
        QCOMPARE(QSet<QString>(ticks.begin(), ticks.end()).size(), ticks.size());
        // With ticks less than a second apart, the second tick carries a comma, the decimal mark
        // in this locale.
        QVERIFY2(ticks[1].contains(','), qPrintable(ticks[1]));
    }

    // Eight channels stacked at the default size: no value label overlaps
    // another or leaves its pane, every title fits its pane, and legends
    // and pass labels lie outside the data.
    void StackedPanesKeepTheirLabelsApart()
    {
        auto main = Main(test::Pass(120));
        TrendsWindow* trends = Trends(*main, {44, 47, 15, 16, 17, 18, 19, 20}, PaneMode::Stacked);
        TrendPlot* plot = trends->Plot();
        QCoreApplication::processEvents();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(plot->PaneCount(), 8);
        // Label spans are collected across all panes, so overlaps between neighbouring panes are
        // caught as well.
        std::vector<std::pair<int, int>> spans;  // top and bottom of each value label
        for (int p = 0; p < plot->PaneCount(); ++p) {
            QCPAxisRect* pane = plot->Pane(p);
            QCPAxis* axis = pane->axis(QCPAxis::atLeft);
            const int height = QFontMetrics(axis->tickLabelFont()).height();
            QVERIFY2(!axis->tickVector().isEmpty(), qPrintable(QString("pane %1 has no value label").arg(p)));
            for (double tick : axis->tickVector()) {
                const int y = int(std::lround(axis->coordToPixel(tick)));
                // Each tick label, half its font height above and below its tick, must lie within
                // its pane with 1 px of slack.
                QVERIFY(y - height / 2 >= pane->top() - 1 && y + height / 2 <= pane->bottom() + 1);
                spans.push_back({y - height / 2, y + height / 2});
            }
            // The axis title runs vertically and must fit the pane's height.
            QVERIFY2(QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()) <= pane->height(),
                     qPrintable(axis->label()));
            // No legend item may overlap any pane's data area.
            for (QCPAbstractLegendItem* item : plot->findChildren<QCPAbstractLegendItem*>()) {
                QVERIFY(!pane->rect().intersects(item->rect()));
            }
        }
        // After sorting by top edge, each label must begin below the bottom of the one before it.
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) {
            QVERIFY2(spans[i].first > spans[i - 1].second, qPrintable(QString("labels %1 and %2 overlap").arg(i - 1).arg(i)));
        }
        QCPItemText* label = plot->PassLabels()[0];
        QVERIFY(label->visible());
        // The first pass label must sit on or above the top edge of the top pane.
        QVERIFY(int(label->bottom->pixelPosition().y()) <= plot->Pane(0)->top());
    }

    // Beside the main window where the screen has room for a readable width,
    // else over the main window's far side.
    void OpensBesideTheMainWindow()
    {
        auto main = Main(test::Pass(30));
        const QRect screen = main->screen()->availableGeometry();
        // Placing Main at the top-left of the screen leaves the most room to its right.
        main->move(screen.topLeft());
        QCoreApplication::processEvents();
        TrendsWindow* trends = OpenTrends(*main);
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        // The free space to the right of the main window's frame, at full screen height.
        const QRect room(main->frameGeometry().right() + 1, screen.top(), screen.right() - main->frameGeometry().right(),
                         screen.height());
        const QString at = QString("%1,%2 %3x%4").arg(trends->x()).arg(trends->y()).arg(trends->width()).arg(trends->height());
        QVERIFY(screen.contains(trends->frameGeometry()));
        // The window must be at least ReadableWidth wide, or the screen's width if that is
        // smaller.
        QVERIFY2(trends->width() >= std::min(TrendsWindow::ReadableWidth, screen.width()), qPrintable(at));
        if (room.width() >= TrendsWindow::ReadableWidth) {
            QVERIFY2(!trends->frameGeometry().intersects(main->frameGeometry()), qPrintable(at));
        } else {
            // Over the main window's far side, its near side still in view.
            QVERIFY2(trends->frameGeometry().right() == screen.right() && trends->x() > main->x(), qPrintable(at));
        }
    }

    // The tables show several rows and whole times; Tab leaves them.
    void TablesShowRowsAndLetTabGo()
    {
        // A yellow_high of 7.0 produces violations to fill the table.
        dir_->Write("limits.ini", std::string("[Batt Volt]\nyellow_high = 7.0\n"));
        auto main = Main(test::Pass(60));
        TrendsWindow* trends = Trends(*main, {44});
        auto* list = Control<QTableView>(trends, "TrendViolations");
        auto* tabs = Control<QTabWidget>(trends, "TrendTabs");
        // Switching to tab index 1 lays out the violations table so its height can be measured.
        tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        // The viewport must fit at least five rows.
        QVERIFY2(list->viewport()->height() >= 5 * list->rowHeight(0),
                 qPrintable(QString("%1 px for rows of %2").arg(list->viewport()->height()).arg(list->rowHeight(0))));
        const QString time = list->model()->index(0, 1).data().toString();
        QVERIFY(list->columnWidth(1) >= list->fontMetrics().horizontalAdvance(time));
        // With tab-key navigation off, Tab moves focus out of the table instead of between cells.
        QVERIFY(!list->tabKeyNavigation());
        auto* stats = Control<QTableWidget>(trends, "TrendStatistics");
        QVERIFY(!stats->tabKeyNavigation());
    }

    void StatisticsFollowTheVisibleRangeAndCopy()
    {
        auto main = Main(test::Pass(120));
        TrendsWindow* trends = Trends(*main, {44});
        // Tab-separated lines: a header, then one line per channel.
        QStringList lines = trends->StatisticsText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines[0], QString("Channel\tUnit\tCount\tMin\tMax\tMean\tStd dev\tFirst\tLast"));
        QVERIFY(lines[1].startsWith("Batt Volt\tV\t120\t"));
        // 120 beacons 10 s apart end 1190 s after the first.
        QVERIFY(lines[1].endsWith("\t2018-05-12 14:39:37\t2018-05-12 14:59:27"));

        // Start − 1 to Start + 95 covers the beacons at 0, 10, …, 90 s, ten in all.
        trends->Plot()->SetVisibleRange(QCPRange(double(Start) - 1, double(Start + 95)));  // 10 beacons
        lines = trends->StatisticsText().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines[1].startsWith("Batt Volt\tV\t10\t"), qPrintable(lines[1]));
        auto* table = Control<QTableWidget>(trends, "TrendStatistics");
        // Column 2 of the table holds the count.
        QCOMPARE(table->item(0, 2)->text(), QString("10"));

        QTest::mouseClick(Control<QPushButton>(trends, "CopyStatistics"), Qt::LeftButton);
        // The copy button puts the same text on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), trends->StatisticsText());
    }

    void ExportsWriteTheViewOrSayWhyNot()
    {
        auto main = Main(test::Pass(120));
        TrendsWindow* trends = Trends(*main, {47, 44});
        // The same ten-beacon view as in the statistics test.
        trends->Plot()->SetVisibleRange(QCPRange(double(Start) - 1, double(Start + 95)));
        const auto path = [&](const char* name) { return QString::fromStdString((dir_->Path() / name).string()); };

        QVERIFY(trends->ExportPng(path("v.png")));
        const QImage png(path("v.png"));
        // The PNG is rendered at the plot's device pixel ratio.
        QCOMPARE(png.size(), trends->Plot()->size() * trends->Plot()->devicePixelRatioF());
        QVERIFY(trends->ExportSvg(path("v.svg")));
        const std::string svg = test::ReadText(path("v.svg").toStdString());
        QVERIFY(svg.find("<svg") != std::string::npos);
        QVERIFY(trends->ExportCsv(path("v.csv")));
        const QStringList csv = QString::fromStdString(test::ReadText(path("v.csv").toStdString())).split("\r\n", Qt::SkipEmptyParts);
        // Channel columns follow the order given, so Batt Temp comes before Batt Volt.
        QCOMPARE(csv[0], QString("record,source,reception_time,reception_utc,onboard_time_utc,Batt Temp [C],Batt Volt [V]"));
        // Lines end in CRLF: a header plus the ten visible records.
        QCOMPARE(csv.size(), 11);
        QCOMPARE(Status(*trends), path("v.csv") + " has been written");

        // Through the buttons, with the dialog's answer.
        QString asked;
        // Replaces the file dialog: it keeps the suggested name and answers with a path in the
        // temporary folder.
        trends->SaveDialog = [&](const QString&, const QString& suggested, const QString&) {
            asked = suggested;
            return path("button.csv");
        };
        QTest::mouseClick(Control<QPushButton>(trends, "ExportCsv"), Qt::LeftButton);
        // The suggested name is derived from the log's name, pass.kss.
        QVERIFY(asked.endsWith("pass.trends.csv"));
        QVERIFY(QFileInfo::exists(path("button.csv")));

        // Never over the log; a folder that is not there is told.
        QVERIFY(!trends->ExportCsv(QString::fromStdString(main->Session().InputPath)));
        QVERIFY(!trends->ExportPng(path("no-such-folder/v.png")));
        QVERIFY2(Status(*trends).contains("could not be written"), qPrintable(Status(*trends)));
    }

    // A million points: each pixel column keeps its extremes, so a single
    // spike is drawn and the value axis reaches it.
    void DecimatedPlotKeepsASpike()
    {
        // A bare TrendPlot, fed data directly without a window.
        TrendPlot plot;
        plot.resize(900, 400);
        plot.show();
        TrendPlotData data;
        data.Timeline.Axis = TrendAxis::RecordNumber;
        // A million points of normal noise with a fixed seed, plus one spike of 100 at index
        // 654321.
        const std::size_t n = 1000000;
        data.Timeline.X.resize(n);
        data.Timeline.Records.resize(n);
        std::vector<double> values(n);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 1);
        for (std::size_t i = 0; i < n; ++i) {
            data.Timeline.X[i] = double(i + 1);
            data.Timeline.Records[i] = int(i + 1);
            values[i] = noise(random);
        }
        values[654321] = 100;
        // A single pass covering all the points.
        data.Timeline.Passes.push_back(TrendPass{0, n - 1, 1, double(n)});
        data.Timeline.MedianStep = 1;
        data.Channels = {44};
        data.Values = {values};
        // AssignPanes puts the single channel into one pane.
        data.Panes = AssignPanes(data.Channels, PaneMode::Overlay);
        plot.Show(data);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QCPGraph* graph = plot.graph(0);
        // After decimation, at most four points per pixel column of the pane, plus two, remain out
        // of the million.
        QVERIFY(graph->dataCount() <= 4 * plot.Pane(0)->width() + 2);
        bool found = false;
        // The decimated graph still holds the spike as its maximum.
        QCOMPARE(graph->getValueRange(found).upper, 100.0);
        QVERIFY(plot.Pane(0)->axis(QCPAxis::atLeft)->range().contains(100.0));
    }
};

QTEST_MAIN(TrendsWindowTest)
#include "trends_window_test.moc"
