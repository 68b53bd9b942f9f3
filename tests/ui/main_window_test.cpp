/*
 * Drives MainWindow as a user would and checks what it shows: child widgets are found by object
 * name, menu actions are triggered, and clicks and keys are sent through QTest. Each test gets a
 * new temporary folder from init, and NewWindow builds a window rooted there with the C locale,
 * its message boxes routed into messages_. Tests replace the window's dialog hooks (OpenDialog,
 * TncDialog, FollowDialog) to script a user's choice, and some point XDG_CONFIG_HOME or
 * XDG_DATA_HOME into the folder and set them back afterwards, so the user's own configuration is
 * neither read nor written.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTableWidget>
#include <QListWidget>
#include <QFileDialog>
#include <QApplication>
#include <QTimer>
#include <QScreen>
#include <QTest>
#include <qcustomplot.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

#include "app/export_cli.h"
#include "intake/kiss_reader.h"
#include "output/jsonl_writer.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"
#include "ui/chart_panel.h"
#include "ui/geometry.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"
#include "view/channel_chart.h"

using namespace velkar;
using namespace velkar::ui;

namespace {

using test::Control;
using test::Pass;

// Each accessor looks a control up by object name through test::Control; the per-channel ones
// build the name from the channel index, so Box(w, 44) looks for "Text1_44".
QRadioButton* Option(const MainWindow& w, int i) { return Control<QRadioButton>(&w, QString("Option1_%1").arg(i)); }
QLineEdit* Box(const MainWindow& w, int i) { return Control<QLineEdit>(&w, QString("Text1_%1").arg(i)); }
QLabel* Unit(const MainWindow& w, int i) { return Control<QLabel>(&w, QString("Label2_%1").arg(i)); }
QLineEdit* Text4(const MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }
QLineEdit* Text2(const MainWindow& w) { return Control<QLineEdit>(&w, "Text2"); }
QScrollBar* HScroll1(const MainWindow& w) { return Control<QScrollBar>(&w, "HScroll1"); }
QGroupBox* Frame1(const MainWindow& w) { return Control<QGroupBox>(&w, "Frame1"); }
QCustomPlot* Plot(const MainWindow& w) { return Control<QCustomPlot>(&w, "MSChart1"); }
QCheckBox* Check1(const MainWindow& w) { return Control<QCheckBox>(&w, "Check1"); }
// The two series are searched for under the plot, not under the window.
QCPBars* Bars(const MainWindow& w) { return Control<QCPBars>(Plot(w), "BarSeries"); }
QCPGraph* Lines(const MainWindow& w) { return Control<QCPGraph>(Plot(w), "LineSeries"); }
QAction* Action(const MainWindow& w, const char* name) { return Control<QAction>(&w, name); }

// The text ticker keeps its ticks in a map keyed by row, so TickRows are ascending and TickLabels
// come in the same order.
QVector<QString> TickLabels(const MainWindow& w)
{
    return Plot(w)->xAxis->ticker().dynamicCast<QCPAxisTickerText>()->ticks().values().toVector();
}
QVector<double> TickRows(const MainWindow& w)
{
    return Plot(w)->xAxis->ticker().dynamicCast<QCPAxisTickerText>()->ticks().keys().toVector();
}

// Position of a control relative to the window's inner area.
QRect InInner(const MainWindow& w, const QWidget* control)
{
    // Maps the control's origin into InnerArea coordinates, so controls nested in Frame1 are
    // compared in the same frame as those placed directly in the inner area.
    return QRect(control->mapTo(w.InnerArea(), QPoint(0, 0)), control->size());
}

// The box's background as drawn: a pixel inside its border, above the text.
QColor BackgroundOf(QLineEdit* box) { return test::DrawnPixel(box, QPoint(box->width() - 3, 2)); }

// Counts value boxes whose drawn background is not white, which is how the chosen channel's box is
// told apart.
int Highlighted(const MainWindow& w)
{
    int count = 0;
    for (int i = 0; i < ChannelCount; ++i) {
        count += BackgroundOf(Box(w, i)) != QColor(Qt::white) ? 1 : 0;
    }
    return count;
}

// Counts checked option buttons over all ChannelCount channels.
int Checked(const MainWindow& w)
{
    int count = 0;
    for (int i = 0; i < ChannelCount; ++i) {
        count += Option(w, i)->isChecked() ? 1 : 0;
    }
    return count;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    // Writes the bytes into the temporary folder and returns the path as a QString for the
    // window's API.
    QString Log(const char* name, const kiss::Bytes& bytes)
    {
        return QString::fromStdString(dir_->Write(name, bytes));
    }
    // The window is rooted at the temporary folder, so conf.ini and exports land there; shown
    // right away so visibility checks, focus and pixel grabs work.
    std::unique_ptr<MainWindow> NewWindow()
    {
        auto w = std::make_unique<MainWindow>(QString::fromStdString(dir_->Path().string()), LocaleFormat::C());
        // Replaces the message box so nothing modal blocks the test; each message is kept as
        // "title|text".
        w->MessageBox = [this](QMessageBox::Icon, const QString& title, const QString& text) {
            messages_.append(title + "|" + text);
        };
        w->show();
        return w;
    }
    QStringList messages_;

private slots:
    // Runs before every test function, so each gets an empty folder and an empty message list.
    void init()
    {
        dir_ = std::make_unique<test::TempDir>();
        messages_.clear();
    }
    // Runs after every test function and releases the TempDir.
    void cleanup() { dir_.reset(); }

    void LayoutFollowsTheTwipTable()
    {
        auto w = NewWindow();
        QCOMPARE(w->InnerArea()->size(), QSize(685, 687));
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w->windowTitle(), QString("Velkar Telemetry Decoder (QX0ZZ) "));

        // A sample of channels spread over the grid, each with the expected rectangles of its
        // option button, value box and unit label.
        struct Cell {
            int channel;
            QRect option, box, unit;
        } cells[] = {
            {0, Twips(120, 120, 1815, 255), Twips(2040, 120, 735, 285), Twips(2880, 120, 375, 255)},
            {32, Twips(120, 2520, 1815, 255), Twips(2040, 2520, 735, 285), Twips(2880, 2520, 375, 255)},
            {30, Twips(6840, 2520, 1815, 255), Twips(8760, 2520, 735, 285), Twips(9600, 2520, 375, 255)},
            {22, Twips(3480, 1800, 1815, 255), Twips(5400, 1800, 735, 285), Twips(6240, 1800, 495, 255)},
            {57, Twips(120, 4680, 1815, 255), Twips(2040, 4680, 735, 285), Twips(2880, 4680, 375, 255)},
            {59, Twips(3480, 4680, 1815, 255), Twips(5400, 4680, 735, 285), Twips(6240, 4680, 375, 255)},
            {58, Twips(6840, 4680, 1815, 255), Twips(8760, 4680, 1455, 285), Twips(9600, 4680, 375, 255)},
        };
        for (const Cell& c : cells) {
            QCOMPARE(InInner(*w, Option(*w, c.channel)), c.option);
            QCOMPARE(InInner(*w, Box(*w, c.channel)), c.box);
            QCOMPARE(InInner(*w, Unit(*w, c.channel)), c.unit);
        }
        QCOMPARE(InInner(*w, Control<QLabel>(w.get(), "Label6")), Twips(5400, 5160, 1935, 255));
        QCOMPARE(InInner(*w, Control<QLabel>(w.get(), "Label1")), Twips(7560, 5160, 2655, 255));
        QCOMPARE(InInner(*w, Frame1(*w)), Twips(120, 5400, 10095, 4335));
        // Plot and Check1 are compared with geometry(), that is relative to Frame1, their parent.
        QCOMPARE(Plot(*w)->geometry(), Twips(120, 240, 9855, 3975));
        QCOMPARE(Check1(*w)->geometry(), Twips(9600, 3960, 375, 255));
        QCOMPARE(InInner(*w, Control<QPushButton>(w.get(), "Command1")), Twips(120, 9840, 495, 315));
        QCOMPARE(InInner(*w, Text4(*w)), Twips(720, 9840, 6735, 285));
        QCOMPARE(InInner(*w, Text2(*w)), Twips(7680, 9840, 975, 285));
        QCOMPARE(InInner(*w, HScroll1(*w)), Twips(8880, 9840, 1335, 375));
        QCOMPARE(w->Picture2().size(), w->InnerArea()->size());

        // Check1 lies over the chart, in front of it.
        const QObjectList& kids = Frame1(*w)->children();
        // A later child is stacked above an earlier one, so Check1 after the plot in Frame1's
        // child list means it is painted over the chart.
        QVERIFY(kids.indexOf(Check1(*w)) > kids.indexOf(Plot(*w)));
    }

    void StartUpState()
    {
        auto w = NewWindow();
        QCOMPARE(Checked(*w), 0);
        QCOMPARE(Highlighted(*w), 0);
        for (int i = 0; i < ChannelCount; ++i) {
            QVERIFY(Box(*w, i)->text().isEmpty());
            // Captions and units come from ChannelTable.
            QCOMPARE(Option(*w, i)->text().toStdString(), std::string(ChannelTable[i].Caption));
            QCOMPARE(Unit(*w, i)->text().toStdString(), std::string(ChannelTable[i].Unit));
        }
        QCOMPARE(Unit(*w, 18)->text(), QString::fromUtf8("\u00B5T"));
        QCOMPARE(Unit(*w, 40)->text(), QString("V"));
        QVERIFY(Frame1(*w)->title().isEmpty());
        QVERIFY(Text4(*w)->text().isEmpty());
        QVERIFY(Text2(*w)->text().isEmpty());
        QVERIFY(Control<QLabel>(w.get(), "Label6")->text().isEmpty());
        QVERIFY(Control<QLabel>(w.get(), "Label1")->text().isEmpty());
        QVERIFY(Check1(*w)->isChecked());
        QVERIFY(Control<QPushButton>(w.get(), "Command1")->isVisible());
        QCOMPARE(HScroll1(*w)->minimum(), 1);
        QCOMPARE(HScroll1(*w)->value(), 1);
        // The image folder defaults to the window's root folder with a trailing slash added.
        QCOMPARE(QString::fromStdString(w->Session().ImageDir),
                 QString::fromStdString(dir_->Path().string()) + "/");

        // The menus read as before; their access keys are not drawn as text.
        const auto shown = [](QString text) { return text.remove('&'); };
        const QStringList menus = {shown(Control<QMenu>(w.get(), "MnuFile")->title()),
                                   shown(Control<QMenu>(w.get(), "MnuSettings")->title()), shown(Action(*w, "MnuInfo")->text())};
        QCOMPARE(menus, QStringList({"File", "TLM File", "Info"}));
        QCOMPARE(shown(Action(*w, "MenuFileOpen")->text()), QString("Open Kissfile"));
        QCOMPARE(shown(Action(*w, "WriteTLMFile")->text()), QString("Write TLM File"));
    }

    void ConfigHidesTheScreenshotButton()
    {
        // Keys in lower case, spaces around '=' and CRLF line ends are all accepted; image_path is
        // taken as written.
        dir_->Write("conf.ini", std::string("SCREENSHOT = no\r\nimage_path = /tmp/Shots/\r\n"));
        auto w = NewWindow();
        QVERIFY(!Control<QPushButton>(w.get(), "Command1")->isVisible());
        QCOMPARE(w->Session().ImageDir, std::string("/tmp/Shots/"));
    }

    void UserConfigCountsLast()
    {
        // The folder's conf.ini turns screenshots off and sets IMAGE_PATH; the user's conf.ini
        // under XDG_CONFIG_HOME turns them back on and sets no path, so the expected result has
        // the user file win where both set a key and the folder's value kept otherwise.
        dir_->Write("conf.ini", std::string("SCREENSHOT=NO\nIMAGE_PATH=/a/\n"));
        fs::create_directories(dir_->Path() / "xdg" / "velkar-decoder");
        dir_->Write("xdg/velkar-decoder/conf.ini", std::string("screenshot = yes\n"));
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        auto w = NewWindow();
        // Set back right after construction, yet the checks below still see the user file, so the
        // configuration is read when the window is built.
        qputenv("XDG_CONFIG_HOME", saved);
        QVERIFY(Control<QPushButton>(w.get(), "Command1")->isVisible());
        QCOMPARE(w->Session().ImageDir, std::string("/a/"));
    }

    void OpenShowsChannel44AndTheFirstRecord()
    {
        auto w = NewWindow();
        const QString a = Log("a.kss", Pass(120));
        // The dialog hook stands in for the user choosing one file.
        w->OpenDialog = [&] { return DialogOutcome{DialogResult::FilesChosen, {a.toStdString()}}; };
        Action(*w, "MenuFileOpen")->trigger();

        QCOMPARE(w->Store().RecordCount(), 120);
        QCOMPARE(Text4(*w)->text(), a);
        QCOMPARE(Text2(*w)->text(), QString("#1 / 120"));
        QCOMPARE(Control<QLabel>(w.get(), "Label6")->text(), QString("QX0VEL --> CQ    "));
        QCOMPARE(Control<QLabel>(w.get(), "Label1")->text(), QString("2018-05-12 14:39:34"));
        QCOMPARE(Frame1(*w)->title(), QString("Batt Volt (V)"));
        QVERIFY(Option(*w, 44)->isChecked());
        QCOMPARE(Checked(*w), 1);
        QCOMPARE(Highlighted(*w), 1);
        QCOMPARE(BackgroundOf(Box(*w, 44)), QColor(255, 255, 192));
        QCOMPARE(Box(*w, 0)->text(), QString("0x1200"));
        QCOMPARE(HScroll1(*w)->maximum(), 120);

        // The chart: one row per record, the stored doubles, a label every 3rd row.
        QCPBars* bars = Bars(*w);
        QCOMPARE(bars->data()->size(), 120);
        QCOMPARE(bars->data()->at(0)->value, w->Store().At(1).Values[44]);
        QCOMPARE(bars->name(), QString("Batt Volt"));
        // 120 rows with a label on every 3rd row gives 40 ticks: rows 1, 4, 7 and so on.
        QCOMPARE(TickRows(*w).size(), 40);
        QCOMPARE(TickRows(*w)[1], 4.0);
        QCOMPARE(TickLabels(*w)[0], QString("14:39:37"));
    }

    void CancelReadsTheSameFilesAgainAndAVanishedFileStops()
    {
        auto w = NewWindow();
        // Files with 2, 3 and 4 records, chosen as c, a, B.
        const QString a = Log("a.kss", Pass(2)), b = Log("B.kss", Pass(3)), c = Log("c.kss", Pass(4));
        w->OpenDialog = [&] {
            return DialogOutcome{DialogResult::FilesChosen, {c.toStdString(), a.toStdString(), b.toStdString()}};
        };
        w->OpenCommand();
        // All 2 + 3 + 4 = 9 records are read and Text4 names c.
        QCOMPARE(w->Store().RecordCount(), 9);
        QCOMPARE(Text4(*w)->text(), c);

        std::filesystem::remove(b.toStdString());
        w->OpenDialog = [] { return DialogOutcome{DialogResult::Cancelled, {}}; };
        // Cancel reads the same list again; only a's 2 records remain and Text4 carries B's error,
        // so reading went a, then B, and stopped there without reaching c, even though c came
        // first in the chosen list.
        w->OpenCommand();
        QCOMPARE(w->Store().RecordCount(), 2);
        QCOMPARE(Text4(*w)->text(), b + " could not be read: No such file or directory");
        QCOMPARE(QString::fromStdString(w->Session().InputPath), b);

        // Too many chosen names give a message and an empty store with every value box cleared,
        // not a partial load.
        w->OpenDialog = [] { return DialogOutcome{DialogResult::NamesTooLong, {}}; };
        w->OpenCommand();
        QCOMPARE(messages_, QStringList({QString::fromUtf8("Velkar Telemetry Decoder|Es wurden zu viele Dateien ausgew\u00E4hlt!")}));
        QCOMPARE(w->Store().RecordCount(), 0);
        for (int i = 0; i < ChannelCount; ++i) {
            QVERIFY(Box(*w, i)->text().isEmpty());
        }
    }

    void ScrollbarShowsOtherRecordsAndChannel1KeepsItsWord()
    {
        kiss::Bytes log;
        // Three beacons whose byte 30 and 16-bit word at 24 take the values 1, 3 and 2 in that
        // order.
        for (int mode : {1, 3, 2}) {
            kiss::Append(log, kiss::Framed(kiss::BeaconBuilder().Byte(30, static_cast<std::uint8_t>(mode))
                                               .U16(24, static_cast<std::uint16_t>(mode)).Frame()));
        }
        auto w = NewWindow();
        w->OpenLogs({Log("modes.kss", log)});
        QCOMPARE(Box(*w, 1)->text(), QString("SAFE"));
        HScroll1(*w)->setValue(2);
        QCOMPARE(Text2(*w)->text(), QString("#2 / 3"));
        // Box 0 shows the word at 24 of record 2 in hex; Box 1 still reads SAFE for value 3, the
        // word of the record before.
        QCOMPARE(Box(*w, 0)->text(), QString("0x3"));
        QCOMPARE(Box(*w, 1)->text(), QString("SAFE"));
        // A single step from #2 goes to #3, whose value 2 shows NORM.
        HScroll1(*w)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(Box(*w, 1)->text(), QString("NORM"));
        QCOMPARE(Text2(*w)->text(), QString("#3 / 3"));

        // A new load with fewer records pulls the position down.
        w->OpenLogs({Log("one.kss", Pass(1))});
        // The one-record load clamps the scrollbar to 1 instead of leaving it at 3.
        QCOMPARE(Text2(*w)->text(), QString("#1 / 1"));
        QCOMPARE(HScroll1(*w)->value(), 1);
    }

    void ClickingAChannelMovesTheChoiceAndBSwitchesTheChart()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(30))});
        // The click lands inside the button, near its left edge, so it reaches the button itself.
        QTest::mouseClick(Option(*w, 46), Qt::LeftButton, {}, QPoint(5, 8));
        QCOMPARE(Frame1(*w)->title(), QString("Batt Curr Dir ()"));
        QVERIFY(Option(*w, 46)->isChecked());
        QCOMPARE(Checked(*w), 1);
        QCOMPARE(Highlighted(*w), 1);
        QCOMPARE(BackgroundOf(Box(*w, 46)), QColor(255, 255, 192));
        QCOMPARE(Bars(*w)->data()->at(0)->value, 300.0);  // the number, not "CHAR"
        QCOMPARE(TickRows(*w).size(), 30);                   // automatic: every row

        // Clicking the set button again keeps it set.
        QTest::mouseClick(Option(*w, 46), Qt::LeftButton, {}, QPoint(5, 8));
        QVERIFY(Option(*w, 46)->isChecked());

        // Unchecking Check1 swaps the bars for the line series.
        QTest::mouseClick(Check1(*w), Qt::LeftButton, {}, QPoint(4, 8));
        QVERIFY(!Check1(*w)->isChecked());
        QVERIFY(Lines(*w)->visible());
        QVERIFY(!Bars(*w)->visible());
        // Changing channel and loading new logs keep the line chart.
        QTest::mouseClick(Option(*w, 0), Qt::LeftButton, {}, QPoint(5, 8));
        w->OpenLogs({Log("b.kss", Pass(5))});
        QVERIFY(Lines(*w)->visible());
        QCOMPARE(Lines(*w)->data()->size(), 5);
    }

    // Lines follow the data (a narrow range is not flattened against zero);
    // bars keep their zero. The shown record is marked, and a click on the
    // chart chooses a record.
    void LinesFollowTheDataAndTheChartMarksAndChoosesTheRecord()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(30))});
        // Finds the lowest and highest stored value of channel 44 over all records.
        double low = 1e9, high = -1e9;
        for (const TlmRecord& r : w->Store().Records()) {
            low = std::min(low, r.Values[44]);
            high = std::max(high, r.Values[44]);
        }
        // All values lie above 1, so an axis that includes zero would squeeze them into a narrow
        // band.
        QVERIFY(low > 1);
        QCPAxis* values = Plot(*w)->yAxis;
        QVERIFY(values->range().lower <= 0);
        QTest::mouseClick(Check1(*w), Qt::LeftButton, {}, QPoint(4, 8));
        // In line mode the axis hugs the data; for example, data from 7 to 8 on an axis of 6.8 to
        // 8.2 fills 1 / 1.4 ≈ 0.71 of it, just over the 0.7 required.
        QVERIFY(values->range().lower > 0 && values->range().lower < low);
        QVERIFY(values->range().upper > high);
        QVERIFY((high - low) / values->range().size() > 0.7);
        QTest::mouseClick(Check1(*w), Qt::LeftButton, {}, QPoint(4, 8));
        QVERIFY(values->range().lower <= 0);

        QCustomPlot* plot = Plot(*w);
        // Replot at once so the next grab shows the current state.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        // Looks for MarkerColour 5 pixels below the top of the axis rect at the row's x and one
        // pixel either side, which allows for rounding of the row's pixel.
        const auto markerAt = [&](int row) {
            const QImage image = plot->grab().toImage();
            const int x = int(std::lround(plot->xAxis->coordToPixel(row)));
            const int y = plot->axisRect()->top() + 5;
            for (int dx = -1; dx <= 1; ++dx) {
                if (image.pixelColor(x + dx, y) == ChartPanel::MarkerColour()) return true;
            }
            return false;
        };
        QVERIFY(markerAt(1));
        HScroll1(*w)->setValue(12);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(markerAt(12));
        QVERIFY(!markerAt(1));
        // A scroll alone replots once the events are handled.
        HScroll1(*w)->setValue(5);
        // No replot is forced here, so the marker must move through the queued update alone.
        QCoreApplication::processEvents();
        QVERIFY(markerAt(5));
        QVERIFY(!markerAt(12));
        // A click at row 20's x in the middle of the axis rect.
        const QPoint row20(int(std::lround(plot->xAxis->coordToPixel(20))), plot->axisRect()->center().y());
        QTest::mouseClick(plot, Qt::LeftButton, {}, row20);
        QCOMPARE(HScroll1(*w)->value(), 20);
        QCOMPARE(Text2(*w)->text(), QString("#20 / 30"));
        // A drag pans; it does not choose.
        QTest::mousePress(plot, Qt::LeftButton, {}, row20);
        QTest::mouseMove(plot, row20 + QPoint(60, 0));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, row20 + QPoint(60, 0));
        QCOMPARE(HScroll1(*w)->value(), 20);
    }

    // Alt+F and F10 open the File menu, Ctrl+O opens, Ctrl+T Trends with the
    // chosen channel; Tab reaches the scrollbar in a few presses, passing
    // one option button and no value box; secondary windows close with Esc.
    void TheKeyboardReachesMenusCommandsAndTheScrollbar()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(5))});
        w->activateWindow();
        // Key events go to the active window, so the test waits until this one is active.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto* file = Control<QMenu>(w.get(), "MnuFile");
        QTest::keyClick(w.get(), Qt::Key_F, Qt::AltModifier);
        // The menu opens through the event loop, so QTRY polls until it is shown.
        QTRY_VERIFY(file->isVisible());
        file->close();
        QTRY_VERIFY(!file->isVisible());
        QTest::keyClick(w.get(), Qt::Key_F10);
        QTRY_VERIFY(file->isVisible());
        file->close();
        QTRY_VERIFY(!file->isVisible());
        // Closing the menu may leave another window active, so the main window is activated again
        // before the shortcuts.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));

        int asked = 0;
        // Counts how often the Open dialog is asked for; Ctrl+O must ask exactly once.
        w->OpenDialog = [&] { ++asked; return DialogOutcome{DialogResult::Cancelled, {}}; };
        QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(asked, 1);
        w->OpenLogs({Log("a.kss", Pass(5))});
        QTest::keyClick(w.get(), Qt::Key_T, Qt::ControlModifier);
        QWidget* trends = w->findChild<QWidget*>("TrendsWindow");
        QVERIFY(trends && trends->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(trends));
        // The Trends list starts with the chosen channel, 44, checked.
        QCOMPARE(trends->findChild<QListWidget*>("TrendChannels")->item(44)->checkState(), Qt::Checked);
        trends->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), trends);
        QTest::keyClick(trends, Qt::Key_Escape);
        QVERIFY(!trends->isVisible());

        // The Tab chain of the inner area: no value box, one option button.
        QStringList chain;
        QWidget* at = Option(*w, 44);
        at->setFocus(Qt::TabFocusReason);
        // Walks the focus chain from option 44 for at most 10 stops, ending early when a name
        // repeats, and skips widgets of other windows and those without tab focus, hidden or
        // disabled, since Tab would pass over them.
        for (int i = 0; i < 10 && !chain.contains(at->objectName()); ++i) {
            chain << at->objectName();
            at = at->nextInFocusChain();
            while (at->window() != w.get() || !(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(w.get()) ||
                   !at->isEnabled()) {
                at = at->nextInFocusChain();
            }
        }
        // The scrollbar must be reached within five stops, and the failure message prints the
        // chain seen.
        QVERIFY2(chain.contains("HScroll1") && chain.size() <= 5, qPrintable(chain.join(' ')));
        for (const QString& name : chain) QVERIFY2(!name.startsWith("Text1_"), qPrintable(chain.join(' ')));
        // The arrow keys move the choice from button to button.
        Option(*w, 44)->setFocus();
        // Down moves the check to option 47, and the frame title follows the new choice.
        QTest::keyClick(Option(*w, 44), Qt::Key_Down);
        QVERIFY(Option(*w, 47)->isChecked());
        QCOMPARE(Frame1(*w)->title(), QString("Batt Temp (C)"));

        Action(*w, "MnuInfo")->trigger();
        // A QPointer, since Esc may delete the Info window rather than hide it.
        QPointer<InfoWindow> info(w->Info());
        QTRY_COMPARE(QApplication::activeWindow(), info.data());
        QTest::keyClick(info.data(), Qt::Key_Escape);
        // Either outcome, deleted or hidden, counts as closed.
        QTRY_VERIFY(info.isNull() || !info->isVisible());
    }

    // Merge Stations switched with logs on show reads them again.
    void MergeStationsReadsTheLogsOnShowAgain()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // Toggling Merge Stations writes the user's conf.ini, so XDG_CONFIG_HOME points into the
        // temporary folder until both toggles are done.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        auto w = NewWindow();
        // The same 10-beacon pass twice: 20 records without merging.
        w->OpenLogs({Log("a.kss", Pass(10)), Log("b.kss", Pass(10))});
        QCOMPARE(Text2(*w)->text(), QString("#1 / 20"));
        Action(*w, "MergeStations")->trigger();
        // Merged, each beacon of b duplicates one in a: 10 records remain and 10 duplicates are
        // folded.
        QCOMPARE(Text2(*w)->text(), QString("#1 / 10"));
        QCOMPARE(Text4(*w)->toolTip(), QString("Merge Stations on, the logs read again: 10 records from 20 beacons in "
                                            "2 files: 10 duplicates folded, 0 conflicts"));
        Action(*w, "MergeStations")->trigger();
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(Text2(*w)->text(), QString("#1 / 20"));
        QCOMPARE(Text4(*w)->toolTip(), QString("Merge Stations off, the logs read again: 20 records from 2 files"));
    }

    // The Open and Follow dialogs start in the folder of the log read last.
    void DialogsStartInTheFolderOfTheLastLog()
    {
        auto w = NewWindow();
        fs::create_directories(dir_->Path() / "logs");
        w->OpenLogs({Log("logs/a.kss", Pass(2))});
        QString seen;
        QTimer look;
        // The real file dialog runs modally and blocks trigger(), so a timer started beforehand
        // polls every 20 ms for it, records its folder and rejects it so trigger() returns.
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                seen = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        look.start(20);
        Action(*w, "MenuFileOpen")->trigger();  // the real dialog
        look.stop();
        QCOMPARE(seen, QString::fromStdString((dir_->Path() / "logs").string()));
    }

    void AChannelClickedWithAnEmptyStore()
    {
        auto w = NewWindow();
        // A channel chosen before anything is loaded still names the frame and the series and
        // leaves the chart empty.
        QTest::mouseClick(Option(*w, 58), Qt::LeftButton, {}, QPoint(5, 8));
        QCOMPARE(Frame1(*w)->title(), QString("Transp Act Time ()"));
        QCOMPARE(Text2(*w)->text(), QString("#1 / 0"));
        QCOMPARE(Bars(*w)->data()->size(), 0);
        QCOMPARE(Bars(*w)->name(), QString("Transp Act Time"));
    }

    void ExportsFromTheMenu()
    {
        auto w = NewWindow();
        // Without a loaded log the export only reports that there is no input file.
        Action(*w, "WriteCSVFile")->trigger();
        QCOMPARE(Text4(*w)->text(), QString("no input file"));

        const QString log = Log("pass.kss", Pass(5));
        w->OpenLogs({log});
        Action(*w, "WriteCSVFile")->trigger();
        // The CSV is named after the input with a .csv extension, in the input's folder.
        const std::string csv = (dir_->Path() / "pass.csv").string();
        QCOMPARE(Text4(*w)->text(), QString::fromStdString(csv) + " has been written");
        QCOMPARE(test::ReadText(csv).substr(0, 15), std::string("time;Packet ID;"));

        HScroll1(*w)->setValue(3);
        Action(*w, "WriteTLMFile")->trigger();
        const std::string tlm = (dir_->Path() / "pass.tlm").string();
        QCOMPARE(Text4(*w)->text(), QString::fromStdString(tlm) + " has been written");
        // The TLM export holds the record shown: after moving to #3 it carries Packet ID 0x1202,
        // where record 1's Box 0 read 0x1200.
        QVERIFY(test::ReadText(tlm).find("Packet ID           0x1202") != std::string::npos);

        Action(*w, "WriteAnalysisCSVFile")->trigger();
        const std::string analysis = (dir_->Path() / "pass.analysis.csv").string();
        QCOMPARE(Text4(*w)->text(), QString::fromStdString(analysis) + " has been written");
        QCOMPARE(test::ReadText(analysis).substr(0, 36), std::string("record,source,reception_time,recepti"));
    }

    // Merge Stations: kept in the user's conf.ini, and the window shows the
    // records the exporter's --merge gives.
    void MergeStationsFoldsTheLogsOfSeveralStations()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        // Builds beacons 0 to 7 with one shared random state and keeps the last one, then flips
        // the low bit of its 105th byte, so it has a beacon's on-board time but other bytes.
        std::uint32_t random = 1;
        kiss::Bytes seventh;
        for (int i = 0; i <= 7; ++i) {
            seventh = kiss::PlausibleBeacon(1526135977 + i * 10, i, random);
        }
        seventh[105 - 1] ^= 0x01;
        const QString a = Log("a.kss", Pass(10)), b = Log("b.kss", Pass(5));
        // c holds a text timestamp frame followed by the altered beacon.
        const QString c = Log("c.kss", test::Concat({kiss::Framed(kiss::TimestampFrame("2018-05-12 14:40:52")),
                                                     kiss::Framed(seventh)}));
        {
            auto w = NewWindow();
            QVERIFY(!Action(*w, "MergeStations")->isChecked());
            Action(*w, "MergeStations")->trigger();
        }
        const std::string conf = (dir_->Path() / "xdg" / "velkar-decoder" / "conf.ini").string();
        QCOMPARE(test::ReadText(conf), std::string("MERGE = YES\n"));

        auto w = NewWindow();
        qputenv("XDG_CONFIG_HOME", saved);
        QVERIFY(Action(*w, "MergeStations")->isChecked());
        // The files are given out of order to show the result does not depend on it.
        w->OpenLogs({c, b, a});
        // 10 + 5 + 1 = 16 beacons; b's 5 fold into a's, leaving 11 records, and the altered beacon
        // is kept as a record of its own and counted as 1 conflict.
        QCOMPARE(Text4(*w)->text(), QString("11 records from 16 beacons in 3 files: 5 duplicates folded, 1 conflict"));
        QCOMPARE(Text2(*w)->text(), QString("#1 / 11"));
        HScroll1(*w)->setValue(8);
        // The record in conflict is marked with "!", and its tooltip names the other record and
        // the file it came from.
        QCOMPARE(Text2(*w)->text(), QString("#8 / 11 !"));
        QCOMPARE(Text2(*w)->toolTip(), QString("Same on-board time, other bytes: #9 c.kss"));

        std::ostringstream out, err;
        // The exporter merges the same files in the order a, b, c and writes JSON lines to the
        // stream; its exit code must be 0 and its output must match the window's store written the
        // same way.
        QCOMPARE(RunExporter({"--merge", "--jsonl", "-", a.toStdString(), b.toStdString(), c.toStdString()}, out, err,
                             LocaleFormat::C()),
                 0);
        QCOMPARE(RecordsAsJsonLines(w->Store()), out.str());
    }

    void LogDetailsCountWhatTheReaderMet()
    {
        auto w = NewWindow();
        Action(*w, "ShowLogDetails")->trigger();
        QCOMPARE(messages_.last(), QString("Log Details|No log has been read."));
        // b starts with three raw bytes before its frames; the reader must count 2 bytes outside
        // frames for it.
        const QString a = Log("a.kss", Pass(3)), b = Log("b.kss", test::Concat({test::Raw({0x41, 0x42, 0xC0}), Pass(2)}));
        w->OpenLogs({a, b});
        Action(*w, "ShowLogDetails")->trigger();
        auto* table = Control<QTableWidget>(w.get(), "LogDetailsTable");
        const auto cell = [&](int row, const QString& key) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (table->horizontalHeaderItem(c)->text() == key) return table->item(row, c)->text();
            }
            return QString("no column %1").arg(key);
        };
        // One row per log plus the "All files" row, whose count is the sum 3 + 2 = 5.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 0)->toolTip(), a);
        QCOMPARE(cell(0, "text timestamps"), QString("3"));
        QCOMPARE(cell(1, "text timestamps"), QString("2"));
        QCOMPARE(cell(1, "bytes outside frames"), QString("2"));
        QCOMPARE(cell(2, "Log"), QString("All files"));
        QCOMPARE(cell(2, "text timestamps"), QString("5"));

        // Twelve logs: the table scrolls within the screen, its button in view.
        QStringList twelve;
        // Twelve one-record logs give 12 + 1 = 13 rows; the check below keeps the dialog's whole
        // frame inside the screen's available area.
        for (int i = 0; i < 12; ++i) twelve << Log(("log" + std::to_string(i) + ".kss").c_str(), Pass(1));
        w->OpenLogs(twelve);
        Action(*w, "ShowLogDetails")->trigger();
        QWidget* dialog = Control<QWidget>(w.get(), "LogDetails");
        QTRY_VERIFY(dialog->isVisible());
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY2(screen.contains(dialog->frameGeometry()), qPrintable(QString("%1x%2").arg(dialog->width()).arg(dialog->height())));
        QCOMPARE(Control<QTableWidget>(dialog, "LogDetailsTable")->rowCount(), 13);
    }

    // A live session from a TNC: the view follows new records unless the
    // user scrolled back; host and port are remembered; what came is
    // recorded in the live-log folder and reads back as the same records.
    void ConnectToTncFollowsNewRecords()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_->Path() / "data").string()));
        test::TncPeer tnc;
        const auto send = [&](int first, int count) { tnc.Send(first, count); };

        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(3))});
        // The hook stands in for the host and port dialog, pointing at the local peer.
        w->TncDialog = [&] { return std::make_optional(std::make_pair(QString("127.0.0.1"), tnc.Port())); };
        Action(*w, "ConnectToTnc")->trigger();
        QVERIFY(tnc.WaitForClient());
        QTRY_COMPARE(Text4(*w)->text(), QString("connected to 127.0.0.1:%1, no frames yet").arg(tnc.Port()));
        // A live session starts from an empty store, dropping the 3 records loaded before.
        QCOMPARE(Text2(*w)->text(), QString("#1 / 0"));
        send(0, 5);
        // With the view at the newest record, each arrival moves it along: 5 beacons show #5 / 5.
        QTRY_COMPARE(Text2(*w)->text(), QString("#5 / 5"));
        QCOMPARE(Text4(*w)->text(), QString("5 beacons received"));
        QCOMPARE(Bars(*w)->data()->size(), 5);
        HScroll1(*w)->setValue(2);
        send(5, 1);
        // Scrolled back to #2, a new beacon grows the count but keeps the view at #2.
        QTRY_COMPARE(Text2(*w)->text(), QString("#2 / 6"));
        QCOMPARE(Bars(*w)->data()->size(), 6);

        const std::filesystem::path folder = dir_->Path() / "data" / "velkar-decoder" / "live";
        const std::string recording = w->Session().InputPath;
        QCOMPARE(std::filesystem::path(recording).parent_path(), folder);
        QVERIFY(std::filesystem::path(recording).filename().string().starts_with("live-"));
        // Exports take what is stored now and are named after the recording.
        Action(*w, "WriteCSVFile")->trigger();
        // The recording's 4-character extension is replaced by .csv; 7 line ends are the header
        // line plus one per stored record, 6 in all.
        const std::string csv = recording.substr(0, recording.size() - 4) + ".csv";
        QCOMPARE(QString::fromStdString(test::ReadText(csv)).count("\r\n"), 7);
        Action(*w, "DisconnectTnc")->trigger();
        QCOMPARE(Text4(*w)->toolTip(), QString::fromStdString(recording + ": 6 beacons received and recorded; disconnected"));
        // After disconnecting, the Disconnect action is disabled.
        QVERIFY(!Action(*w, "DisconnectTnc")->isEnabled());
        // Read before the variables are restored; the file holds only host and port.
        const std::string conf = test::ReadText((dir_->Path() / "xdg" / "velkar-decoder" / "conf.ini").string());
        qputenv("XDG_CONFIG_HOME", saved);
        qputenv("XDG_DATA_HOME", savedData);
        QCOMPARE(conf, "TNC_HOST = 127.0.0.1\nTNC_PORT = " + std::to_string(tnc.Port()) + "\n");

        test::LogState replay;
        WindowLink quiet;
        // The recording read back through LoadKissFile into a separate store must give the same 6
        // records, values and times alike.
        QVERIFY(LoadKissFile(replay.Store, replay.Reading, recording, quiet).Ok);
        QCOMPARE(replay.Store.RecordCount(), 6);
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(replay.Store.Records()[i].Values, w->Store().Records()[i].Values);
            QCOMPARE(replay.Store.Records()[i].TimeText, w->Store().Records()[i].TimeText);
        }
    }

    // Follow Log: the log as it stands, then what is appended; the view
    // stays where the user scrolled back to.
    void FollowLogShowsWhatIsAppended()
    {
        const std::string path = Log("growing.kss", Pass(3)).toStdString();
        auto w = NewWindow();
        w->FollowDialog = [&] { return QString::fromStdString(path); };
        Action(*w, "FollowLog")->trigger();  // read in its own thread: shown at the next tick
        // The log is read in another thread, so QTRY waits for the first tick that shows all 3
        // records.
        QTRY_COMPARE(Text2(*w)->text(), QString("#3 / 3"));
        QTRY_COMPARE(Text4(*w)->toolTip(), QString::fromStdString(path + ": 3 beacons read, following"));
        HScroll1(*w)->setValue(1);
        {
            // The stream is closed at the closing brace, so all 5 appended beacons are in the file
            // before the wait begins.
            std::ofstream more(path, std::ios::binary | std::ios::app);
            const kiss::Bytes extra = Pass(5);
            more.write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
        }
        // Allows 3000 ms for the appended beacons to be noticed; the view stays at #1 while the
        // count grows to 8.
        QTRY_COMPARE_WITH_TIMEOUT(Text2(*w)->text(), QString("#1 / 8"), 3000);
        QCOMPARE(Bars(*w)->data()->size(), 8);
        Action(*w, "StopFollowing")->trigger();
        QCOMPARE(Text4(*w)->toolTip(), QString::fromStdString(path + ": 8 beacons read; no longer followed"));
    }

    void InfoOpensOnceAndExitClosesIt()
    {
        auto w = NewWindow();
        Action(*w, "MnuInfo")->trigger();
        InfoWindow* first = w->Info();
        QVERIFY(first && first->isVisible());
        Action(*w, "MnuInfo")->trigger();
        // A second trigger returns the same Info window instead of opening another.
        QCOMPARE(w->Info(), first);
        QCOMPARE(first->size(), QSize(607, 297));
        QCOMPARE(first->Label2->text(), QString("Version 0.1    (12 May 2018)"));
        QVERIFY(first->Label2->alignment() & Qt::AlignHCenter);
        QCOMPARE(first->Label11->text(), first->Label11->text().toUpper());
        QVERIFY(first->Label3->text().contains("the Velkar Telemetry Decoder contributors"));
        QCOMPARE(first->Image1->pixmap().size(), QSize(311, 200));
        // Equal minimum and maximum sizes make the Info window fixed in size.
        QCOMPARE(first->minimumSize(), first->maximumSize());
        QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));

        // Exit deletes the Info window, which the QPointer shows by becoming null.
        QPointer<InfoWindow> info(first);
        Action(*w, "MenuFileExit")->trigger();
        QTRY_VERIFY(info.isNull());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
