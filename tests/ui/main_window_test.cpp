#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <qcustomplot.h>

#include <filesystem>

namespace fs = std::filesystem;

#include "pass_generator.h"
#include "support/test_support.h"
#include "ui/channel_grid.h"
#include "ui/chart_panel.h"
#include "ui/geometry.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/status_row.h"
#include "view/channel_chart.h"

using namespace velkar;
using namespace velkar::ui;

namespace {

kiss::Bytes Pass(int beacons, std::int64_t start = 1526135977)
{
    kiss::PassOptions p;
    p.Beacons = beacons;
    p.StartUnix = start;
    return kiss::GeneratePass(p);
}

// Position of a control relative to the window's inner area.
QRect InInner(const MainWindow& w, const QWidget* control)
{
    return QRect(control->mapTo(w.InnerArea(), QPoint(0, 0)), control->size());
}

QColor BackgroundOf(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

int Highlighted(const MainWindow& w)
{
    int count = 0;
    for (QLineEdit* box : w.Grid->Text1) {
        count += BackgroundOf(box) != Qt::white ? 1 : 0;
    }
    return count;
}

int Checked(const MainWindow& w)
{
    int count = 0;
    for (QRadioButton* option : w.Grid->Option1) {
        count += option->isChecked() ? 1 : 0;
    }
    return count;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    QString Log(const char* name, const kiss::Bytes& bytes)
    {
        return QString::fromStdString(dir_->Write(name, bytes));
    }
    std::unique_ptr<MainWindow> NewWindow()
    {
        auto w = std::make_unique<MainWindow>(QString::fromStdString(dir_->Path().string()), LocaleFormat::C());
        w->MessageBox = [this](QMessageBox::Icon, const QString& title, const QString& text) {
            messages_.append(title + "|" + text);
        };
        w->show();
        return w;
    }
    QStringList messages_;

private slots:
    void init()
    {
        dir_ = std::make_unique<test::TempDir>();
        messages_.clear();
    }
    void cleanup() { dir_.reset(); }

    void LayoutFollowsTheTwipTable()
    {
        auto w = NewWindow();
        QCOMPARE(w->InnerArea()->size(), QSize(685, 687));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w->windowTitle(), QString("Velkar Telemetry Decoder (QX0ZZ) "));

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
            QCOMPARE(InInner(*w, w->Grid->Option1[c.channel]), c.option);
            QCOMPARE(InInner(*w, w->Grid->Text1[c.channel]), c.box);
            QCOMPARE(InInner(*w, w->Grid->Label2[c.channel]), c.unit);
        }
        QCOMPARE(InInner(*w, w->Label6), Twips(5400, 5160, 1935, 255));
        QCOMPARE(InInner(*w, w->Label1), Twips(7560, 5160, 2655, 255));
        QCOMPARE(InInner(*w, w->Chart), Twips(120, 5400, 10095, 4335));
        QCOMPARE(w->Chart->MSChart1->geometry(), Twips(120, 240, 9855, 3975));
        QCOMPARE(w->Chart->Check1->geometry(), Twips(9600, 3960, 375, 255));
        QCOMPARE(InInner(*w, w->Status->Command1), Twips(120, 9840, 495, 315));
        QCOMPARE(InInner(*w, w->Status->Text4), Twips(720, 9840, 6735, 285));
        QCOMPARE(InInner(*w, w->Status->Text2), Twips(7680, 9840, 975, 285));
        QCOMPARE(InInner(*w, w->Status->HScroll1), Twips(8880, 9840, 1335, 375));
        QCOMPARE(w->Picture2().size(), w->InnerArea()->size());

        // Check1 lies over the chart, in front of it.
        const QObjectList& kids = w->Chart->children();
        QVERIFY(kids.indexOf(w->Chart->Check1) > kids.indexOf(w->Chart->MSChart1));
    }

    void StartUpState()
    {
        auto w = NewWindow();
        QCOMPARE(Checked(*w), 0);
        QCOMPARE(Highlighted(*w), 0);
        for (int i = 0; i < ChannelCount; ++i) {
            QVERIFY(w->Grid->Text1[i]->text().isEmpty());
            QCOMPARE(w->Grid->Option1[i]->text().toStdString(), std::string(ChannelTable[i].Caption));
            QCOMPARE(w->Grid->Label2[i]->text().toStdString(), std::string(ChannelTable[i].Unit));
        }
        QCOMPARE(w->Grid->Label2[18]->text(), QString::fromUtf8("\u00B5T"));
        QCOMPARE(w->Grid->Label2[40]->text(), QString("V"));
        QVERIFY(w->Chart->title().isEmpty());
        QVERIFY(w->Status->Text4->text().isEmpty());
        QVERIFY(w->Status->Text2->text().isEmpty());
        QVERIFY(w->Label6->text().isEmpty());
        QVERIFY(w->Label1->text().isEmpty());
        QVERIFY(w->Chart->Check1->isChecked());
        QVERIFY(w->Status->Command1->isVisible());
        QCOMPARE(w->Status->HScroll1->minimum(), 1);
        QCOMPARE(w->Status->HScroll1->value(), 1);
        QCOMPARE(QString::fromStdString(w->State().ImageDir),
                 QString::fromStdString(dir_->Path().string()) + "/");

        const QStringList menus = {w->MnuFile->title(), w->MnuSettings->title(), w->MnuInfo->text()};
        QCOMPARE(menus, QStringList({"File", "TLM File", "Info"}));
        QCOMPARE(w->MenuFileOpen->text(), QString("Open Kissfile"));
        QCOMPARE(w->WriteTLMFile->text(), QString("Write TLM File"));
    }

    void ConfigHidesTheScreenshotButton()
    {
        dir_->Write("conf.ini", std::string("SCREENSHOT = no\r\nimage_path = /tmp/Shots/\r\n"));
        auto w = NewWindow();
        QVERIFY(!w->Status->Command1->isVisible());
        QCOMPARE(w->State().ImageDir, std::string("/tmp/Shots/"));
    }

    void UserConfigCountsLast()
    {
        dir_->Write("conf.ini", std::string("SCREENSHOT=NO\nIMAGE_PATH=/a/\n"));
        fs::create_directories(dir_->Path() / "xdg" / "velkar-decoder");
        dir_->Write("xdg/velkar-decoder/conf.ini", std::string("screenshot = yes\n"));
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->Path() / "xdg").string()));
        auto w = NewWindow();
        qputenv("XDG_CONFIG_HOME", saved);
        QVERIFY(w->Status->Command1->isVisible());
        QCOMPARE(w->State().ImageDir, std::string("/a/"));
    }

    void OpenShowsChannel44AndTheFirstRecord()
    {
        auto w = NewWindow();
        const QString a = Log("a.kss", Pass(120));
        w->OpenDialog = [&] { return DialogOutcome{DialogResult::FilesChosen, {a.toStdString()}}; };
        w->MenuFileOpen->trigger();

        QCOMPARE(w->State().RecordCount, 120);
        QCOMPARE(w->Status->Text4->text(), a);
        QCOMPARE(w->Status->Text2->text(), QString("#1 / 120"));
        QCOMPARE(w->Label6->text(), QString("QX0VEL --> CQ    "));
        QCOMPARE(w->Label1->text(), QString("2018-05-12 14:39:34"));
        QCOMPARE(w->Chart->title(), QString("Batt Volt (V)"));
        QVERIFY(w->Grid->Option1[44]->isChecked());
        QCOMPARE(Checked(*w), 1);
        QCOMPARE(Highlighted(*w), 1);
        QCOMPARE(BackgroundOf(w->Grid->Text1[44]), QColor(255, 255, 192));
        QCOMPARE(w->Grid->Text1[0]->text(), QString("0x1200"));
        QCOMPARE(w->Status->HScroll1->maximum(), 120);

        // The chart: one row per record, the stored doubles, a label every 3rd row.
        QCPBars* bars = w->Chart->BarSeries;
        QCOMPARE(bars->data()->size(), 120);
        QCOMPARE(bars->data()->at(0)->value, w->State().Records[1].Values[44]);
        QCOMPARE(bars->name(), QString("Batt Volt"));
        QCOMPARE(w->Chart->TickRows().size(), 40);
        QCOMPARE(w->Chart->TickRows()[1], 4.0);
        QCOMPARE(w->Chart->TickLabels()[0], QString("14:39:37"));
        QVERIFY(w->Chart->HoverText(2).contains("2018-05-12 14:39:47"));
    }

    void CancelReadsTheSameFilesAgainAndAVanishedFileStops()
    {
        auto w = NewWindow();
        const QString a = Log("a.kss", Pass(2)), b = Log("B.kss", Pass(3)), c = Log("c.kss", Pass(4));
        w->OpenDialog = [&] {
            return DialogOutcome{DialogResult::FilesChosen, {c.toStdString(), a.toStdString(), b.toStdString()}};
        };
        w->OpenCommand();
        QCOMPARE(w->State().RecordCount, 9);
        QCOMPARE(w->Status->Text4->text(), c);

        std::filesystem::remove(b.toStdString());
        w->OpenDialog = [] { return DialogOutcome{DialogResult::Cancelled, {}}; };
        w->OpenCommand();
        QCOMPARE(w->State().RecordCount, 2);
        QCOMPARE(w->Status->Text4->text(), b + " could not be read: No such file or directory");
        QCOMPARE(QString::fromStdString(w->State().InputPath), b);

        w->OpenDialog = [] { return DialogOutcome{DialogResult::NamesTooLong, {}}; };
        w->OpenCommand();
        QCOMPARE(messages_, QStringList({QString::fromUtf8("Velkar Telemetry Decoder|Es wurden zu viele Dateien ausgew\u00E4hlt!")}));
        QCOMPARE(w->State().RecordCount, 0);
        for (QLineEdit* box : w->Grid->Text1) {
            QVERIFY(box->text().isEmpty());
        }
    }

    void ScrollbarShowsOtherRecordsAndChannel1KeepsItsWord()
    {
        kiss::Bytes log;
        for (int mode : {1, 3, 2}) {
            kiss::Append(log, kiss::Framed(kiss::BeaconBuilder().Byte(30, static_cast<std::uint8_t>(mode))
                                               .U16(24, static_cast<std::uint16_t>(mode)).Frame()));
        }
        auto w = NewWindow();
        w->OpenLogs({Log("modes.kss", log)});
        QCOMPARE(w->Grid->Text1[1]->text(), QString("SAFE"));
        w->Status->HScroll1->setValue(2);
        QCOMPARE(w->Status->Text2->text(), QString("#2 / 3"));
        QCOMPARE(w->Grid->Text1[0]->text(), QString("0x3"));
        QCOMPARE(w->Grid->Text1[1]->text(), QString("SAFE"));
        w->Status->HScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(w->Grid->Text1[1]->text(), QString("NORM"));
        QCOMPARE(w->Status->Text2->text(), QString("#3 / 3"));

        // A new load with fewer records pulls the position down.
        w->OpenLogs({Log("one.kss", Pass(1))});
        QCOMPARE(w->Status->Text2->text(), QString("#1 / 1"));
        QCOMPARE(w->Status->HScroll1->value(), 1);
    }

    void ClickingAChannelMovesTheChoiceAndBSwitchesTheChart()
    {
        auto w = NewWindow();
        w->OpenLogs({Log("a.kss", Pass(30))});
        QTest::mouseClick(w->Grid->Option1[46], Qt::LeftButton, {}, QPoint(5, 8));
        QCOMPARE(w->Chart->title(), QString("Batt Curr Dir ()"));
        QVERIFY(w->Grid->Option1[46]->isChecked());
        QCOMPARE(Checked(*w), 1);
        QCOMPARE(Highlighted(*w), 1);
        QCOMPARE(BackgroundOf(w->Grid->Text1[46]), QColor(255, 255, 192));
        QCOMPARE(w->Chart->BarSeries->data()->at(0)->value, 300.0);  // the number, not "CHAR"
        QCOMPARE(w->Chart->TickRows().size(), 30);                   // automatic: every row

        // Clicking the set button again keeps it set.
        QTest::mouseClick(w->Grid->Option1[46], Qt::LeftButton, {}, QPoint(5, 8));
        QVERIFY(w->Grid->Option1[46]->isChecked());

        QTest::mouseClick(w->Chart->Check1, Qt::LeftButton, {}, QPoint(4, 8));
        QVERIFY(!w->Chart->Check1->isChecked());
        QVERIFY(w->Chart->LineSeries->visible());
        QVERIFY(!w->Chart->BarSeries->visible());
        QTest::mouseClick(w->Grid->Option1[0], Qt::LeftButton, {}, QPoint(5, 8));
        w->OpenLogs({Log("b.kss", Pass(5))});
        QVERIFY(w->Chart->LineSeries->visible());
        QCOMPARE(w->Chart->LineSeries->data()->size(), 5);
    }

    void AChannelClickedWithAnEmptyStore()
    {
        auto w = NewWindow();
        QTest::mouseClick(w->Grid->Option1[58], Qt::LeftButton, {}, QPoint(5, 8));
        QCOMPARE(w->Chart->title(), QString("Transp Act Time ()"));
        QCOMPARE(w->Status->Text2->text(), QString("#1 / 0"));
        QCOMPARE(w->Chart->BarSeries->data()->size(), 0);
        QCOMPARE(w->Chart->BarSeries->name(), QString("Transp Act Time"));
    }

    void ExportsFromTheMenu()
    {
        auto w = NewWindow();
        w->WriteCSVFile->trigger();
        QCOMPARE(w->Status->Text4->text(), QString("no input file"));

        const QString log = Log("pass.kss", Pass(5));
        w->OpenLogs({log});
        w->WriteCSVFile->trigger();
        const std::string csv = (dir_->Path() / "pass.csv").string();
        QCOMPARE(w->Status->Text4->text(), QString::fromStdString(csv) + " has been written");
        QCOMPARE(test::ReadText(csv).substr(0, 15), std::string("time;Packet ID;"));

        w->Status->HScroll1->setValue(3);
        w->WriteTLMFile->trigger();
        const std::string tlm = (dir_->Path() / "pass.tlm").string();
        QCOMPARE(w->Status->Text4->text(), QString::fromStdString(tlm) + " has been written");
        QVERIFY(test::ReadText(tlm).find("Packet ID           0x1202") != std::string::npos);
    }

    void InfoOpensOnceAndExitClosesIt()
    {
        auto w = NewWindow();
        w->MnuInfo->trigger();
        InfoWindow* first = w->Info();
        QVERIFY(first && first->isVisible());
        w->MnuInfo->trigger();
        QCOMPARE(w->Info(), first);
        QCOMPARE(first->size(), QSize(607, 297));
        QCOMPARE(first->Label2->text(), QString("Version 0.1    (12 May 2018)"));
        QVERIFY(first->Label2->alignment() & Qt::AlignHCenter);
        QCOMPARE(first->Label11->text(), first->Label11->text().toUpper());
        QVERIFY(first->Label3->text().contains("the Velkar Telemetry Decoder contributors"));
        QCOMPARE(first->Image1->pixmap().size(), QSize(311, 200));
        QCOMPARE(first->minimumSize(), first->maximumSize());
        QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));

        QPointer<InfoWindow> info(first);
        w->MenuFileExit->trigger();
        QTRY_VERIFY(info.isNull());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
