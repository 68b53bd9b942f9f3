// What the user sees: drawn colours, texts that fit, the status line's
// outcome, keys on the scrollbar, the chart's locale and details, Info.
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QListWidget>
#include <QAbstractSpinBox>
#include <QAbstractButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <qcustomplot.h>

#include <filesystem>

#include "kiss_writer.h"
#include "support/test_support.h"
#include "ui/frame_bytes_window.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/trend_plot.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"
#include "view/channel_chart.h"
#include "view/record_view.h"

using namespace velkar;
using namespace velkar::ui;
using test::Control;
using test::Pass;
namespace fs = std::filesystem;

namespace {

// Value boxes are named Text1_ and a channel index, from 0 to ChannelCount - 1; a missing name
// stops the test.
QLineEdit* Box(const QWidget& w, int i) { return Control<QLineEdit>(&w, QString("Text1_%1").arg(i)); }
QCustomPlot* Plot(const QWidget& w) { return Control<QCustomPlot>(&w, "MSChart1"); }

// Room for text in a value box: its 1 px border and 1 px padding on each
// side, and the 2 px a line edit keeps inside them.
int ValueBoxRoom(const QLineEdit* box) { return box->width() - 2 - 2 - 4; }
// The status line and the counter have no border.
int PlainBoxRoom(const QLineEdit* box) { return box->contentsRect().width() - 4; }

// Width in pixels of the box's whole text in its own font, to compare with the room the box gives.
int Advance(const QLineEdit* box) { return QFontMetrics(box->font()).horizontalAdvance(box->text()); }

// Samples just inside the right border, 2 px below the top, where the background shows and the
// text does not reach.
QColor BackgroundOf(QLineEdit* box) { return test::DrawnPixel(box, QPoint(box->width() - 3, 2)); }

// The first row from the top, in column x, whose pixel differs from the face.
int FirstLineRow(const QImage& image, int x)
{
    // Scans down from the top and stops at the first pixel that is not the 240, 240, 240 face; -1
    // when the whole column is face.
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) != QColor(240, 240, 240)) {
            return y;
        }
    }
    return -1;
}

}  // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;

    // Writes the log into this test's folder and gives back its full path for OpenLogs.
    QString Log(const std::string& name, const kiss::Bytes& bytes)
    {
        return QString::fromStdString(dir_->Write(name, bytes));
    }
    std::unique_ptr<MainWindow> NewWindow(const LocaleFormat& locale = LocaleFormat::C())
    {
        return test::ShownWindow(dir_->Path(), locale);
    }

private slots:
    // Each test starts with a fresh, empty folder, and cleanup removes it, so logs and CSV files
    // from one test never reach another.
    void init() { dir_ = std::make_unique<test::TempDir>(); }
    void cleanup() { dir_.reset(); }

    // Channel 44 is the one chosen when a log opens, so only its box is light yellow. The clicks
    // go on the radio buttons' indicators; the order ends back on 44, so the last check also
    // covers coming back to the first choice.
    void TheChosenBoxIsDrawnLightYellow()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(30))});
        QCOMPARE(BackgroundOf(Box(*w, 44)), QColor(255, 255, 192));
        QCOMPARE(BackgroundOf(Box(*w, 43)), QColor(Qt::white));
        for (int channel : {0, 59, 44}) {
            QTest::mouseClick(Control<QRadioButton>(w.get(), QString("Option1_%1").arg(channel)), Qt::LeftButton, {},
                              QPoint(5, 8));
            QCOMPARE(BackgroundOf(Box(*w, channel)), QColor(255, 255, 192));
            // The box checked as still white is the next one, or box 58 for channel 59.
            const int neighbour = channel == 59 ? 58 : channel + 1;
            QCOMPARE(BackgroundOf(Box(*w, neighbour)), QColor(Qt::white));
        }
    }

    // A full store of 5000 records gives the counter its longest text, "#5000 / 5000".
    void TheCounterFitsAFullStore()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("full.kss", Pass(5000))});
        auto* bar = Control<QScrollBar>(w.get(), "HScroll1");
        bar->setValue(5000);
        auto* counter = Control<QLineEdit>(w.get(), "Text2");
        QCOMPARE(counter->text(), QString("#5000 / 5000"));
        QVERIFY2(Advance(counter) <= PlainBoxRoom(counter),
                 qPrintable(QString("%1 > %2").arg(Advance(counter)).arg(PlainBoxRoom(counter))));
    }

    // The widest texts: a full Exec Number, the longest uptime and a date
    // with AM/PM, in a 12-hour locale.
    void ValueBoxesFitTheirWidestTexts()
    {
        // LC_ALL is switched only long enough to read the English formats and then set back to C,
        // so the rest of the run keeps C. Without %p or %r in the time pattern the locale is
        // missing and the AM/PM case cannot be tested.
        qputenv("LC_ALL", "en_US.UTF-8");
        const LocaleFormat english = LocaleFormat::FromEnvironment();
        qputenv("LC_ALL", "C");
        if (english.LongTimePattern.find("%p") == std::string::npos &&
            english.LongTimePattern.find("%r") == std::string::npos) {
            QSKIP("en_US.UTF-8 is not installed");
        }
        kiss::Bytes log;
        // One beacon with the largest values for these fields, so the boxes show their longest
        // texts.
        kiss::Append(log, kiss::Framed(kiss::BeaconBuilder()
                                           .U32(31, 0xFFFFFFFF)
                                           .U32(133, 3754763938u)  // 2088-12-28 22:38:58
                                           .U32(137, 0xFFFFFFFF)
                                           .Frame()));
        auto w = NewWindow(english);
        w->OpenLogs({Log("wide.kss", log)});
        QCOMPARE(Box(*w, 2)->text(), QString("4294967295"));
        QCOMPARE(Box(*w, 59)->text(), QString("4294967.30"));
        QVERIFY(Box(*w, 58)->text().endsWith("PM"));
        // Every box must fit its text, keep a font of at least 7 px, and repeat its text as its
        // tooltip.
        for (int i = 0; i < ChannelCount; ++i) {
            QLineEdit* box = Box(*w, i);
            QVERIFY2(Advance(box) <= ValueBoxRoom(box),
                     qPrintable(QString("channel %1: %2 is %3 px in %4").arg(i).arg(box->text()).arg(Advance(box)).arg(
                         ValueBoxRoom(box))));
            QVERIFY(QFontInfo(box->font()).pixelSize() >= 7);
            QCOMPARE(box->toolTip(), box->text());
        }
    }

    void TheStatusLineKeepsTheOutcomeInView()
    {
        // Two directories of 60 characters and a file name of 64 make a path of over 200
        // characters, far more than the status line can show. The 5003 beacons exceed the store's
        // 5000 records by 3.
        const fs::path deep = dir_->Path() / std::string(60, 'a') / std::string(60, 'b');
        fs::create_directories(deep);
        const std::string log = (deep / (std::string(60, 'c') + ".kss")).string();
        QVERIFY(log.size() >= 200);
        {
            std::FILE* f = std::fopen(log.c_str(), "wb");
            const kiss::Bytes bytes = Pass(5003);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        auto w = NewWindow();
        auto* status = Control<QLineEdit>(w.get(), "Text4");
        // The status text must show an ellipsis and still show the outcome's first 12 and last 8
        // characters and the "c." before the file's extension. The tooltip keeps the log path
        // without its 4-character ".kss", which the CSV's path shares.
        const auto check = [&](const QString& outcome) {
            // The outcome's start and end, and the file name's extension, stay in view.
            QVERIFY2(status->text().endsWith(outcome.right(8)) && status->text().contains(outcome.left(12)),
                     qPrintable(status->text()));
            QVERIFY2(status->text().contains("c."), qPrintable(status->text()));
            QVERIFY(status->text().contains(QChar(0x2026)));
            QVERIFY(Advance(status) <= PlainBoxRoom(status));
            QVERIFY(status->toolTip().endsWith(outcome));
            QVERIFY(status->toolTip().startsWith(QString::fromStdString(log.substr(0, log.size() - 4))));
        };
        w->OpenLogs({QString::fromStdString(log)});
        check(" (3 beacons not stored: the store holds at most 5000 records)");
        // The CSV is written next to the log, so the same long path is elided again.
        Control<QAction>(w.get(), "WriteCSVFile")->trigger();
        check(".csv has been written");
        // Appending "x" names a file that does not exist, so the outcome is the read error.
        w->OpenLogs({QString::fromStdString(log + "x")});
        check(".kssx could not be read: No such file or directory");
    }

    // The expected counters show the scrollbar's steps: Right and Left move one record, Home and
    // End go to 1 and 120, and each Page key moves ten records.
    void TheScrollbarTakesKeys()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(120))});
        auto* bar = Control<QScrollBar>(w.get(), "HScroll1");
        QVERIFY(bar->focusPolicy() & Qt::TabFocus);
        const struct {
            Qt::Key Key;
            int Record;
        } keys[] = {{Qt::Key_Right, 2}, {Qt::Key_End, 120}, {Qt::Key_Left, 119}, {Qt::Key_Home, 1},
                    {Qt::Key_PageDown, 11}, {Qt::Key_PageDown, 21}, {Qt::Key_PageUp, 11}, {Qt::Key_Left, 10}};
        for (const auto& k : keys) {
            QTest::keyClick(bar, k.Key);
            QCOMPARE(Control<QLineEdit>(w.get(), "Text2")->text(), QString("#%1 / 120").arg(k.Record));
            // Counter values start at 1 and the store's indexes at 0, hence Record - 1.
            const TlmRecord& record = w->Store().Records()[static_cast<std::size_t>(k.Record - 1)];
            // Box 0 shows the packet ID in hex with upper-case digits after a lower-case "0x",
            // e.g. 4609 as "0x1201".
            QCOMPARE(Box(*w, 0)->text(), QString("0x%1").arg(int(record.Values[0]), 0, 16).toUpper().replace("0X", "0x"));
        }
    }

    // A German locale, and a y range of -0.5 to 0.5 forces fractional ticks, so each tick label
    // must use a comma and no dot.
    void TheChartSpeaksTheLocale()
    {
        auto w = NewWindow(test::German());
        w->OpenLogs({Log("a.kss", Pass(120))});
        w->SelectChannel(18);  // Magn X, values with decimals
        Plot(*w)->yAxis->setRange(-0.5, 0.5);
        Plot(*w)->replot();
        const QVector<QString> labels = Plot(*w)->yAxis->tickVectorLabels();
        QVERIFY(!labels.isEmpty());
        bool comma = false;
        for (const QString& label : labels) {
            QVERIFY2(!label.contains('.'), qPrintable(label));
            comma = comma || label.contains(',');
        }
        QVERIFY(comma);

        // Hovering over row 2 shows the grid's number text with its unit.
        Plot(*w)->xAxis->setRange(0.5, 120.5);
        Plot(*w)->replot();
        const QPoint at(int(Plot(*w)->xAxis->coordToPixel(2)), Plot(*w)->axisRect()->center().y());
        QHelpEvent hover(QEvent::ToolTip, at, Plot(*w)->mapToGlobal(at));
        QCoreApplication::sendEvent(Plot(*w), &hover);
        const TlmRecord& second = w->Store().Records()[1];
        // The tooltip reads "#2", two spaces and the record's time, then the value as the grid
        // formats it and the unit on a second line.
        QCOMPARE(QToolTip::text(), QString::fromUtf8("#2  %1\n%2 \u00B5T")
                                       .arg(QString::fromStdString(second.TimeText),
                                            QString::fromStdString(NumberText(second.Values[18], test::German()))));
        QToolTip::hideText();
    }

    void ChartDetails()
    {
        auto w = NewWindow();
        auto* frame = Control<QGroupBox>(w.get(), "Frame1");
        // Captured before and after a log opens, so any change to the frame's caption must leave
        // its line where it was.
        const QImage before = frame->grab().toImage();
        w->OpenLogs({Log("a.kss", Pass(120))});
        const QImage after = frame->grab().toImage();

        // The frame's line stays put and the caption lies across it.
        const int line = FirstLineRow(before, before.width() - 20);
        QVERIFY(line >= 0);
        QCOMPARE(FirstLineRow(after, after.width() - 20), line);
        int top = after.height(), bottom = -1;
        // Dark pixels (lightness under 80) in x 12 to 59 and y 0 to 29 are taken as the caption
        // text; they must lie both above and below the line.
        for (int y = 0; y < 30; ++y) {
            for (int x = 12; x < 60; ++x) {
                if (after.pixelColor(x, y).lightness() < 80) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        QVERIFY2(top < line && line < bottom, qPrintable(QString("%1 %2 %3").arg(top).arg(line).arg(bottom)));

        // Zooming out with the wheel stops at all records.
        QCustomPlot* plot = Plot(*w);
        const QPointF centre = plot->axisRect()->center();
        // Five wheel steps of -120 zoom out further than the data reaches; the range must stop at
        // 0.5 to 120.5, one half-record past each end.
        for (int i = 0; i < 5; ++i) {
            QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(plot, &wheel);
        }
        QCOMPARE(plot->xAxis->range().lower, 0.5);
        QCOMPARE(plot->xAxis->range().upper, 120.5);
        // A range running past the last record is moved back to end at 120.5 and keeps its width
        // of 40.
        plot->xAxis->setRange(100, 140);
        QCOMPARE(plot->xAxis->range().upper, 120.5);
        QCOMPARE(plot->xAxis->range().size(), 40.0);

        // A line chart of one record shows its point.
        w->OpenLogs({Log("one.kss", Pass(1))});
        // The checkbox is clicked on its indicator to switch the chart's drawing for a log of only
        // one record.
        QTest::mouseClick(Control<QCheckBox>(w.get(), "Check1"), Qt::LeftButton, {}, QPoint(4, 8));
        const QImage drawn = plot->grab().toImage();
        int marked = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                marked += drawn.pixelColor(x, y) == QColor(0, 0, 160) ? 1 : 0;
            }
        }
        // At least 9 pixels of the series colour count as a point, for example a 3 by 3 mark.
        QVERIFY2(marked >= 9, qPrintable(QString::number(marked)));
    }

    void InfoComesBackAndKeepsOneSizePerKind()
    {
        auto w = NewWindow();
        // A second MnuInfo on a minimized Info window must bring back that same window, restored
        // and shown, and not make a new one.
        Control<QAction>(w.get(), "MnuInfo")->trigger();
        InfoWindow* info = w->Info();
        info->showMinimized();
        QVERIFY(info->isMinimized());
        Control<QAction>(w.get(), "MnuInfo")->trigger();
        QCOMPARE(w->Info(), info);
        QVERIFY(!info->isMinimized());
        QVERIFY(info->isVisible());

        // Labels of the same kind must share one point size.
        const auto size = [&](const char* name) { return Control<QLabel>(info, name)->font().pointSizeF(); };
        QCOMPARE(size("Label6"), size("Label7"));
        QCOMPARE(size("Label3"), size("Label6"));
        QCOMPARE(size("Label4"), size("Label5"));

        // The version frame is white inside, apart from the version's text.
        auto* frame = Control<QGroupBox>(info, "Frame1");
        const QImage drawn = frame->grab().toImage();
        const QRect text = Control<QLabel>(info, "Label2")->geometry();
        int other = 0;
        // A 2 px margin keeps the frame's own border out of the count, and only the version
        // label's rectangle may hold other colours.
        for (int y = 2; y < drawn.height() - 2; ++y) {
            for (int x = 2; x < drawn.width() - 2; ++x) {
                if (!text.contains(x, y) && drawn.pixelColor(x, y) != QColor(Qt::white)) {
                    ++other;
                }
            }
        }
        QCOMPARE(other, 0);
    }

    void TheWindowOpensWithinTheScreen()
    {
        const struct {
            QRect Available;
            QSize Frame;
            QPoint At;
        } cases[] = {
            {QRect(0, 0, 1920, 1050), QSize(700, 730), QPoint(610, 160)},
            {QRect(0, 0, 640, 512), QSize(685, 730), QPoint(0, 0)},        // larger than the screen
            {QRect(1280, 24, 640, 488), QSize(685, 730), QPoint(1280, 24)},  // a second screen, a top panel
        };
        // Worked cases: on 1920 by 1050, (1920 - 700) / 2 = 610 and (1050 - 730) / 2 = 160. A
        // frame larger than the screen is placed at the available area's top-left, including a
        // second screen's left edge at 1280 and a top panel's 24.
        for (const auto& c : cases) {
            QCOMPARE(CentredIn(c.Available, c.Frame), c.At);
        }
        auto w = NewWindow();
        // The real window's frame must also start inside the available area, not above or left of
        // it.
        const QRect available = w->screen()->availableGeometry();
        QVERIFY(w->frameGeometry().top() >= available.top());
        QVERIFY(w->frameGeometry().left() >= available.left());
    }

    // Run also at scale 2 on a 1280 x 1024 screen (640 x 512 logical): the
    // main window fits the screen and its inner area, kept at its size,
    // scrolls to every control; Trends fits with its controls wrapped, its
    // right axis in view, its channel names shortened in the middle.
    void EveryControlWithinTheScreen()
    {
        auto w = NewWindow(test::German());
        w->OpenLogs({Log("a.kss", Pass(30))});
        // Lets the layout settle after the log opens before sizes are measured.
        QCoreApplication::processEvents();
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY2(w->width() <= screen.width() && w->height() <= screen.height(),
                 qPrintable(QString("%1x%2 on %3x%4").arg(w->width()).arg(w->height()).arg(screen.width()).arg(screen.height())));
        // The inner area keeps 685 by 687 whatever the screen; a scroll area wraps it only when
        // the window's size hint plus 40 is taller than the screen, or 685 is wider.
        QCOMPARE(w->InnerArea()->size(), QSize(685, 687));
        auto* scroll = w->findChild<QScrollArea*>("InnerScroll");
        const bool fits = w->sizeHint().height() + 40 <= screen.height() && 685 <= screen.width();
        QCOMPARE(scroll == nullptr, fits);
        for (const char* name : {"HScroll1", "Text4", "Text2", "Command1", "Check1", "MSChart1", "Text1_58"}) {
            QWidget* control = Control<QWidget>(w.get(), name);
            QWidget* view = scroll != nullptr ? scroll->viewport() : w->centralWidget();
            if (scroll != nullptr) {
                // Scrolled as far as brings the control's far edge into view.
                const QRect inInner(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
                // Scrolls just enough to bring the control's far edge into view, but never past
                // its near edge. Example: left 700, right edge 749, view 600 wide: max(0, 750 -
                // 600) = 150, min(700, 150) = 150, so the control spans 550 to 599.
                scroll->horizontalScrollBar()->setValue(
                    std::min(inInner.left(), std::max(0, inInner.right() + 1 - view->width())));
                scroll->verticalScrollBar()->setValue(
                    std::min(inInner.top(), std::max(0, inInner.bottom() + 1 - view->height())));
            }
            const QRect at(control->mapTo(view, QPoint(0, 0)), control->size());
            // A control larger than the view can only be partly shown, so it needs to meet the
            // view, not lie within it.
            const bool whole = control->width() <= view->width() && control->height() <= view->height();
            QVERIFY2(whole ? view->rect().contains(at) : view->rect().intersects(at),
                     qPrintable(QString("%1 at %2,%3 in %4x%5").arg(name).arg(at.x()).arg(at.y()).arg(view->width()).arg(view->height())));
        }

        TrendsWindow* trends = OpenTrends(*w);
        trends->SetChannels({44, 47});
        QVERIFY(QTest::qWaitForWindowExposed(trends));
        QCoreApplication::processEvents();
        // Trends must get down to 640 px, the logical width of a 1280 px screen at scale 2, and
        // its frame must lie on the screen.
        QVERIFY2(trends->minimumSizeHint().width() <= 640, qPrintable(QString::number(trends->minimumSizeHint().width())));
        QVERIFY2(screen.contains(trends->frameGeometry()), qPrintable(QString("%1x%2").arg(trends->width()).arg(trends->height())));
        for (QWidget* control : trends->findChildren<QWidget*>()) {
            // Only named, visible buttons, combo boxes and spin boxes are checked to lie wholly
            // inside the window.
            if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
                 qobject_cast<QAbstractSpinBox*>(control)) && control->isVisibleTo(trends) &&
                !control->objectName().isEmpty()) {
                const QRect at(control->mapTo(trends, QPoint(0, 0)), control->size());
                QVERIFY2(trends->rect().contains(at), qPrintable(control->objectName()));
            }
        }
        TrendPlot* plot = trends->Plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCPAxis* right = plot->Pane(0)->axis(QCPAxis::atRight);
        QVERIFY(right->visible());
        // Right axis visible with at least 10 px of width to spare beyond its offset, so its
        // labels are not cut.
        QVERIFY(plot->Pane(0)->rect().right() + right->offset() + 10 < plot->width());
        auto* list = Control<QListWidget>(trends, "TrendChannels");
        // Long channel names are shortened in the middle; the tooltip still starts with the item's
        // full text.
        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        QVERIFY(list->item(45)->toolTip().startsWith(list->item(45)->text()));
    }

    // The boxes of measured numbers share one font: "157.11" looks like
    // "120.81" beside it.
    void NumbersLookAlike()
    {
        auto w = NewWindow(test::German());
        w->OpenLogs({Log("a.kss", Pass(3))});
        QFont first;
        int compared = 0;
        for (int i = 15; i < ChannelCount; ++i) {
            QLineEdit* box = Box(*w, i);
            // Only texts of 5 to 7 characters with a German decimal comma are measured, i.e.
            // measured numbers like "157,11".
            if (box->text().size() < 5 || box->text().size() > 7 || !box->text().contains(',')) continue;
            if (compared++ == 0) {
                first = box->font();
            }
            // The same text would be drawn alike in every box.
            QVERIFY2(QFontMetrics(box->font()).horizontalAdvance("157,11 120,81") ==
                         QFontMetrics(first).horizontalAdvance("157,11 120,81"),
                     qPrintable(QString("channel %1").arg(i)));
        }
        // More than 20 boxes must take part, so the check cannot pass on a handful of boxes.
        QVERIFY(compared > 20);
    }

    // The shown record's frame in hex; a hovered value box's bytes drawn
    // highlighted with how the value is made; Copy as Hex gives a frame line.
    void FrameBytesFollowTheShownRecord()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(3))});
        Control<QAction>(w.get(), "ShowFrameBytes")->trigger();
        FrameBytesWindow* bytes = w->FrameBytes();
        QVERIFY(bytes && bytes->isVisible());
        // Each hex row starts with a 4-digit offset and two spaces, then 3 characters per byte; 9
        // rows hold the frame.
        QStringList rows = bytes->HexText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 9);
        QVERIFY2(rows[0].startsWith("0000  00 86 A2 40 40 40 40 E0"), qPrintable(rows[0]));
        QVERIFY(rows[1].startsWith("0010  "));
        // 6 + 3 * 7 is the eighth byte of the row starting at 0x0010, i.e. offset 23; five
        // characters cover bytes 23 and 24. Record 1 shows "12 00" and record 2 "12 01".
        QCOMPARE(rows[1].mid(6 + 3 * 7, 5), QString("12 00"));  // packet ID at offsets 23 and 24
        Control<QScrollBar>(w.get(), "HScroll1")->setValue(2);
        rows = bytes->HexText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows[1].mid(6 + 3 * 7, 5), QString("12 01"));

        // An Enter event stands in for the mouse moving over box 44, which sets the window's
        // explanation and highlight.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(Box(*w, 44), &enter);
        const TlmRecord& second = w->Store().Records()[1];
        // The raw value is big-endian, from frame bytes 104 and 105.
        const int raw = second.Frame[104] * 256 + second.Frame[105];
        QCOMPARE(bytes->Explanation(),
                 QString::fromUtf8("Batt Volt: raw %1 \u2192 raw \u00D7 0.008993 \u2192 %2 V")
                     .arg(raw)
                     .arg(QString::fromStdString(NumberText(second.Values[44], LocaleFormat::C()))));
        const QImage drawn = Control<QWidget>(bytes, "FrameHex")->grab().toImage();
        int yellow = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                yellow += drawn.pixelColor(x, y) == QColor(255, 255, 192) ? 1 : 0;
            }
        }
        // Light yellow pixels in the hex view show the hovered value's bytes highlighted; more
        // than 40 rules out a stray pixel or two.
        QVERIFY2(yellow > 40, qPrintable(QString::number(yellow)));

        QTest::mouseClick(Control<QPushButton>(bytes, "CopyAsHex"), Qt::LeftButton);
        const QString line = QGuiApplication::clipboard()->text();
        QVERIFY2(line.startsWith("2018-05-12T14:39:47|86A2404040"), qPrintable(line));
        // 19 characters of timestamp, a separator and 280 hex digits, i.e. 140 frame bytes with no
        // spaces.
        QCOMPARE(line.size(), 19 + 1 + 280);

        Control<QAction>(w.get(), "ShowFrameBytes")->trigger();
        // Triggering the action again gives back the same window and does not open a second one.
        QCOMPARE(w->FrameBytes(), bytes);
    }

    // The explanation ends in what the grid shows, in the user's forms, and
    // wraps in its own room: the window keeps its size whatever is hovered.
    void FrameBytesHoverEndsInTheGridsTextAndKeepsItsSize()
    {
        auto w = NewWindow(test::German());
        w->OpenLogs({Log("a.kss", Pass(3))});
        Control<QScrollBar>(w.get(), "HScroll1")->setValue(2);
        Control<QAction>(w.get(), "ShowFrameBytes")->trigger();
        FrameBytesWindow* bytes = w->FrameBytes();
        QCoreApplication::processEvents();
        const QSize size = bytes->size();
        const TlmRecord& second = w->Store().Records()[1];
        // Sends Enter to the box and lets the window update before its explanation is read.
        const auto hover = [&](int channel) {
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(Box(*w, channel), &enter);
            QCoreApplication::processEvents();
            return bytes->Explanation();
        };
        QCOMPARE(hover(1), QString::fromUtf8("Mode: raw 2 \u2192 NORM"));
        // 4609 is 0x1201, so the explanation ends in the grid's hex form of the raw number.
        QCOMPARE(hover(0), QString::fromUtf8("Packet ID: raw 4609 \u2192 0x1201"));
        // A time channel is explained as seconds since 1970 and ends in the date in German form.
        QCOMPARE(hover(58), QString::fromUtf8("Transp Act Time: raw %1 (seconds since 1970) \u2192 %2")
                                .arg(std::uint32_t(second.Values[58]))
                                .arg(QString::fromStdString(UnixToDate(std::uint32_t(second.Values[58]), test::German()))));
        QVERIFY(hover(44).endsWith(Box(*w, 44)->text() + " V"));
        QVERIFY(Box(*w, 44)->text().contains(','));
        auto* label = Control<QLabel>(bytes, "FrameExplanation");
        // Each explanation must fit, word-wrapped, in the label's present room, and the window
        // size taken before the first hover must not change.
        for (int channel = 0; channel < ChannelCount; ++channel) {
            const QString text = hover(channel);
            const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, text);
            QVERIFY2(needed.height() <= label->contentsRect().height(), qPrintable(text));
            QCOMPARE(bytes->size(), size);
        }
    }

    void AllFilesListsNamesWithoutADot()
    {
        // README has no dot, so only an "all files" filter of "*" lists it; a "*.*" pattern would
        // need a dot.
        dir_->Write("README", std::string("x"));
        dir_->Write("pass.kss", std::string("x"));
        QFileDialog dialog(nullptr, QString(), QString::fromStdString(dir_->Path().string()), LogFileFilters);
        // The non-native dialog holds Qt's own widgets, so its filter combo and file system model
        // can be found and read.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        auto* filters = dialog.findChild<QComboBox*>("fileTypeCombo");
        QStringList shown;
        for (int i = 0; i < filters->count(); ++i) {
            shown.append(filters->itemText(i));
        }
        QCOMPARE(shown, QStringList({"Log Files (*.kss)", "Frame Files (*.csv *.txt *.log *.json *.jsonl)", "Text Files (*.txt)",
                                     "All Files (*.*)"}));
        // Choosing "All Files (*.*)" must set the model's filter to "*" alone.
        dialog.selectNameFilter(dialog.nameFilters().last());
        auto* model = dialog.findChild<QFileSystemModel*>();
        QCOMPARE(model->nameFilters(), QStringList({"*"}));
    }
};

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
