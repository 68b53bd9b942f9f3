#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include "output/config_file.h"
#include "output/csv_export.h"
#include "output/tlm_export.h"
#include "ui/channel_grid.h"
#include "ui/chart_panel.h"
#include "ui/geometry.h"
#include "ui/info_window.h"
#include "ui/program_paths.h"
#include "ui/status_row.h"
#include "view/channel_chart.h"

// Resources of a static library are registered by hand.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace velkar::ui {

const char* const WindowCaption = "Velkar Telemetry Decoder (QX0ZZ) ";
const char* const ProgramTitle = "Velkar Telemetry Decoder";

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

MainWindow::MainWindow(const QString& programDir, const LocaleFormat& locale)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                               Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      programDir_(programDir), locale_(locale)
{
    InitResources();
    setObjectName("Form1");
    setWindowTitle(WindowCaption);
    setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));
    setAcceptDrops(true);
    QFont base = font();
    base.setPointSizeF(8.25);
    setFont(base);
    // The face colour the screenshot converter makes transparent.
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));
    face.setColor(QPalette::Button, QColor(240, 240, 240));
    setPalette(face);

    auto* inner = new QWidget(this);
    inner->setObjectName("InnerArea");
    inner->setFixedSize(InnerWidth, InnerHeight);
    inner->setAutoFillBackground(true);
    setCentralWidget(inner);

    Grid = new ChannelGrid(inner);
    connect(Grid, &ChannelGrid::channelClicked, this, [this](int i) {
        Grid->SetChecked(i);  // a click sets its button, also when it was set
        SelectChannel(i);
    });

    Label6 = new QLabel(inner);
    Label6->setObjectName("Label6");
    Label6->setGeometry(Twips(5400, 5160, 1935, 255));
    QPalette navy = Label6->palette();
    navy.setColor(QPalette::WindowText, Bgr(0x800000));
    Label6->setPalette(navy);

    Label1 = new QLabel(inner);
    Label1->setObjectName("Label1");
    Label1->setGeometry(Twips(7560, 5160, 2655, 255));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = base;
    bold.setBold(true);
    Label1->setFont(bold);

    Chart = new ChartPanel(inner);
    Status = new StatusRow(inner);
    connect(Status->Command1, &QPushButton::clicked, this, &MainWindow::TakeScreenshot);
    connect(Status->HScroll1, &QScrollBar::valueChanged, this, [this](int value) {
        view_.Position = value;
        ScrollbarChange();
    });

    BuildMenus();
    OpenDialog = [this] { return AskForLogs(); };
    MessageBox = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.exec();
    };

    // Start-up: label the grid, default screenshot folder, conf.ini.
    InitChannels(state_, *this);
    state_.ImageDir = DefaultScreenshotDir(programDir).toStdString();
    for (const QString& config : ConfigFiles(programDir)) {
        const ButtonSetting button = ReadConfig(config.toStdString(), state_);
        if (button != ButtonSetting::Unchanged) {
            Status->Command1->setVisible(button == ButtonSetting::Shown);
        }
    }

    adjustSize();
    setFixedSize(sizeHint());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

MainWindow::~MainWindow()
{
    if (info_) {
        info_->close();
    }
}

void MainWindow::BuildMenus()
{
    MnuFile = menuBar()->addMenu("File");
    MnuFile->setObjectName("MnuFile");
    MenuFileOpen = MnuFile->addAction("Open Kissfile", this, &MainWindow::OpenCommand);
    MenuFileOpen->setObjectName("MenuFileOpen");
    MenuFileExit = MnuFile->addAction("Exit", this, &MainWindow::ExitProgram);
    MenuFileExit->setObjectName("MenuFileExit");

    MnuSettings = menuBar()->addMenu("TLM File");
    MnuSettings->setObjectName("MnuSettings");
    WriteCSVFile = MnuSettings->addAction("Write CSV File", this, &MainWindow::WriteCsv);
    WriteCSVFile->setObjectName("WriteCSVFile");
    WriteTLMFile = MnuSettings->addAction("Write TLM File", this, &MainWindow::WriteTlm);
    WriteTLMFile->setObjectName("WriteTLMFile");

    MnuInfo = menuBar()->addAction("Info", this, &MainWindow::ShowInfo);
    MnuInfo->setObjectName("MnuInfo");
}

// --- WindowLink -----------------------------------------------------------

void MainWindow::LabelChannels() { Grid->LabelChannels(); }

void MainWindow::ClearValueTexts()
{
    Grid->ClearTexts();
    view_.Texts.fill({});
}

void MainWindow::SetBusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void MainWindow::SetNormalPointer() { QApplication::restoreOverrideCursor(); }

void MainWindow::ShowAddressLine(const std::string&)
{
    // Nothing is drawn while a file is read; the label follows at the end of the file.
    addressDirty_ = true;
}

void MainWindow::ShowStatus(const std::string& text)
{
    Status->Text4->setText(Q(text));
    Status->Text4->setCursorPosition(0);
}

void MainWindow::ProcessEvents() { QCoreApplication::processEvents(); }

void MainWindow::ShowMessage(const std::string& text)
{
    MessageBox(QMessageBox::NoIcon, ProgramTitle, Q(text));
}

void MainWindow::AfterFile()
{
    if (addressDirty_) {
        Label6->setText(Q(state_.AddressLine));
        addressDirty_ = false;
    }
    SelectChannel(44);
    Grid->SetChecked(44);
    ScrollbarChange();
}

// --- Commands ---------------------------------------------------------------

DialogOutcome MainWindow::AskForLogs()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QString(), QString(), "Log Files (*.kss);;Text Files (*.txt);;All Files (*.*)");
    if (chosen.isEmpty()) {
        return {DialogResult::Cancelled, {}};
    }
    DialogOutcome outcome{DialogResult::FilesChosen, {}};
    for (const QString& path : chosen) {
        outcome.Paths.push_back(path.toStdString());
    }
    return outcome;
}

void MainWindow::RunOpen(const std::function<DialogOutcome()>& dialog)
{
    if (opening_) {
        return;  // one Open command at a time
    }
    opening_ = true;
    MenuFileOpen->setEnabled(false);
    RunOpenCommand(state_, list3_, *this, dialog);
    MenuFileOpen->setEnabled(true);
    opening_ = false;
}

void MainWindow::OpenCommand() { RunOpen(OpenDialog); }

void MainWindow::OpenLogs(const QStringList& paths)
{
    DialogOutcome outcome{DialogResult::FilesChosen, {}};
    for (const QString& path : paths) {
        outcome.Paths.push_back(path.toStdString());
    }
    RunOpen([outcome] { return outcome; });
}

void MainWindow::SelectChannel(int index)
{
    Chart->setTitle(Q(FrameCaption(index)));
    Grid->Highlight(index);
    view_.Maximum = state_.RecordCount;
    ShowRecord(state_, view_, locale_);
    PushView();
    ShowChart(index);
}

void MainWindow::ShowChart(int index)
{
    ChartData chart;
    if (!BuildChart(state_, index, chart)) {
        Chart->ShowEmpty(Q(chart.Legend));
        return;
    }
    QStringList times;
    times.reserve(state_.RecordCount);
    for (int n = 1; n <= state_.RecordCount; ++n) {
        times.append(Q(state_.Records[static_cast<std::size_t>(n)].TimeText));
    }
    Chart->ShowData(chart, Q(ChannelTable[index].Unit), times);
}

void MainWindow::ScrollbarChange()
{
    ScrollbarChanged(state_, view_, locale_);
    PushView();
}

// The view's texts and the scrollbar's range into the controls.
void MainWindow::PushView()
{
    Grid->SetTexts(view_.Texts);
    Status->Text2->setText(Q(view_.Counter));
    Label1->setText(Q(view_.OnboardTime));
    QScrollBar* bar = Status->HScroll1;
    const QSignalBlocker quiet(bar);
    bar->setRange(1, std::max(1, view_.Maximum));
    bar->setValue(view_.Position);
}

void MainWindow::WriteCsv()
{
    ShowStatus(WriteCsvFile(state_, locale_).Status);
}

void MainWindow::WriteTlm()
{
    std::array<std::string, ChannelCount> shown;
    for (int i = 0; i < ChannelCount; ++i) {
        shown[static_cast<std::size_t>(i)] = Grid->Text1[static_cast<std::size_t>(i)]->text().toStdString();
    }
    ShowStatus(WriteTlmFile(state_, shown).Status);
}

void MainWindow::ShowInfo()
{
    if (!info_) {
        info_ = new InfoWindow;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            info_->move(screen->availableGeometry().center() - info_->rect().center());
        }
        info_->show();
    }
    info_->raise();
    info_->activateWindow();
}

void MainWindow::ExitProgram()
{
    if (info_) {
        info_->close();
    }
    QCoreApplication::quit();
}

// --- Window events -----------------------------------------------------------

void MainWindow::FitCanvas()
{
    // Picture2: at the inner area's corner, with its size.
    const QSize size = centralWidget()->size();
    if (picture2_.size() != size) {
        picture2_ = QImage(size, QImage::Format_RGB32);
        picture2_.fill(Qt::white);
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FitCanvas();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FitCanvas();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        OpenLogs(paths);
    }
}

}  // namespace velkar::ui
