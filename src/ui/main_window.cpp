/*
 * Builds the main window and wires the core to it. The constructor builds the parts in order: the
 * inner area with the channel grid, the two labels, the chart and the status row; then the menus,
 * trends, live, open and server parts. After that it reads the settings, attaches the window to
 * the store and fixes the window's size and place. Link turns the core's WindowLink calls into
 * widget updates on this window. The export commands write from the store and the session's input
 * path and show the result in the status row. A drop of local files reaches OpenLogs.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QSpinBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStatusBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QProxyStyle>

#include "intake/window_link.h"
#include "intake/station_merge.h"
#include "output/analysis_export.h"
#include "output/config_file.h"
#include "output/csv_export.h"
#include "output/tlm_export.h"
#include "ui/channel_grid.h"
#include "ui/chart_panel.h"
#include "ui/frame_bytes_window.h"
#include "ui/geometry.h"
#include "ui/program_paths.h"
#include "ui/share_control.h"
#include "ui/status_row.h"
#include "view/channel_chart.h"

// Resources of a static library are registered by hand.
static void InitResources()
{
    // Q_INIT_RESOURCE must be expanded outside any namespace, which is why this helper sits above
    // velkar::ui. The constructor calls it before the icon is loaded from ":/".
    Q_INIT_RESOURCE(resources);
}

namespace velkar::ui {

const char* const WindowCaption = "Velkar Telemetry Decoder (QX0ZZ) ";
const char* const ProgramTitle = "Velkar Telemetry Decoder";
// The dialog shows each filter without its last bracket, which holds the
// patterns it uses: "All Files (*.*)" lists every file, also those without
// a dot in the name.
const char* const LogFileFilters = "Log Files (*.kss) (*.kss);;Frame Files (*.csv *.txt *.log *.json *.jsonl) (*.csv *.txt *.log *.json *.jsonl);;Text Files (*.txt) (*.txt);;All Files (*.*) (*)";

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace {

// The menu bar's access keys are underlined only while Alt is held or a
// menu is open, so the bar reads as it always did.
class MenuBarStyle : public QProxyStyle {
public:
    // The hint is asked again on each repaint, so the underline follows the Alt key without any
    // state kept here.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_UnderlineShortcut) {
            const auto* bar = qobject_cast<const QMenuBar*>(widget);
            // For a widget that is not a menu bar the cast gives null, so only Alt turns its
            // underlines on.
            return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) || (bar && bar->activeAction()) ? 1 : 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

// Example: available (0,0,1920,1040) and frame 800x600 give (560,220). A frame 2000 wide gives
// max(0,-40)=0, so the window's left edge sits on the available area's left edge.
QPoint CentredIn(const QRect& available, const QSize& frame)
{
    return QPoint(available.left() + std::max(0, (available.width() - frame.width()) / 2),
                  available.top() + std::max(0, (available.height() - frame.height()) / 2));
}

// What the core asks of the window.
class MainWindow::Link : public WindowLink {
public:
    // The window owns this Link through link_, so the reference lives exactly as long as the Link
    // does.
    explicit Link(MainWindow& window) : w_(window) {}

    void LabelChannels() override { w_.grid_->LabelChannels(); }
    void ClearValueTexts() override
    {
        w_.grid_->ClearTexts();
        // The view's value texts are what WriteTlm writes, so they are emptied together with the
        // grid's so that old values do not carry into the next file.
        w_.view_.Texts.fill({});
    }
    // The override cursor is a stack: each SetBusyPointer needs one SetNormalPointer. The
    // destructor pops one if an Open is still running.
    void SetBusyPointer() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void SetNormalPointer() override { QApplication::restoreOverrideCursor(); }
    // Nothing is drawn while a file is read; the label follows at the end of the file.
    void ShowAddressLine(const std::string&) override { w_.addressDirty_ = true; }
    void ShowStatus(const StatusLine& status) override { w_.ShowStatus(status); }
    // The box is modal and blocks until Ok is pressed.
    void ShowMessage(const std::string& text) override { w_.MessageBox(QMessageBox::NoIcon, ProgramTitle, Q(text)); }
    void AfterFile() override { w_.AfterFile(); }

private:
    MainWindow& w_;
};

// With CustomizeWindowHint, only the listed buttons appear: minimise and close, with no maximise
// for this fixed-size window.
MainWindow::MainWindow(const QString& programDir, const LocaleFormat& locale)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                               Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      programDir_(programDir), locale_(locale), link_(std::make_unique<Link>(*this))
{
    InitResources();
    setObjectName("Form1");
    setWindowTitle(WindowCaption);
    // The program's icon, read once: the application's where it has one.
    if (QGuiApplication::windowIcon().isNull()) {
        setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));
    }
    setAcceptDrops(true);
    QFont base = font();
    // Child widgets inherit this font, so the Twips geometries below are laid out against it.
    base.setPointSizeF(8.25);
    setFont(base);
    QPalette face = palette();
    face.setColor(QPalette::Window, FaceColour());
    face.setColor(QPalette::Button, FaceColour());
    setPalette(face);

    // The order matters: ReadSettings needs status_ from BuildInnerArea and mergeStations_ from
    // BuildMenus.
    BuildInnerArea();
    BuildMenus();
    BuildTrends();
    // These are the default seams. Tests replace them after construction.
    OpenDialog = [this] { return AskForLogs(); };
    TncDialog = [this] { return AskForTnc(); };
    BuildLive();
    BuildOpen();
    BuildServer();
    MessageBox = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.exec();
    };
    ReadSettings();
    // The window becomes the store's observer only after every widget its callbacks touch exists.
    store_.Attach(this);

    adjustSize();
    // The window is fixed to the size the layout asks for. ScrollWhereItDoesNotFit then works from
    // that fixed size.
    setFixedSize(sizeHint());
    ScrollWhereItDoesNotFit();
    // Without a primary screen, the window stays where Qt placed it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(CentredIn(screen->availableGeometry(), frameGeometry().size()));
    }
}

MainWindow::~MainWindow()
{
    // The Open's source is released first, ahead of the rest of the teardown.
    openSource_.reset();
    if (opening_) {
        QApplication::restoreOverrideCursor();
    }
    store_.Detach(this);
    // info_ and frameBytes_ are QPointers: they are null when the window has already been
    // destroyed, and then nothing is closed.
    if (info_) {
        info_->close();
    }
    if (frameBytes_) {
        frameBytes_->close();
    }
}

void MainWindow::BuildInnerArea()
{
    auto* inner = new QWidget(this);
    inner_ = inner;
    inner->setObjectName("InnerArea");
    // The inner area never resizes, so the children below are placed at absolute positions.
    inner->setFixedSize(InnerWidth, InnerHeight);
    inner->setAutoFillBackground(true);
    setCentralWidget(inner);

    grid_ = new ChannelGrid(inner, locale_);
    connect(grid_, &ChannelGrid::captionDoubleClicked, this, &MainWindow::channelCaptionDoubleClicked);
    connect(grid_, &ChannelGrid::valueBoxHovered, this, [this](int channel) {
        // The last hovered channel is kept even while no Frame Bytes window is open.
        hoveredChannel_ = channel;
        if (frameBytes_) {
            frameBytes_->ShowChannel(channel);
        }
    });
    connect(grid_, &ChannelGrid::channelClicked, this, [this](int i) {
        grid_->SetChecked(i);  // a click sets its button, also when it was set
        SelectChannel(i);
    });

    // Label6 shows the reading's address line; ShowArrived sets its text.
    label6_ = new QLabel(inner);
    label6_->setObjectName("Label6");
    label6_->setGeometry(Twips(5400, 5160, 1935, 255));
    QPalette navy = label6_->palette();
    navy.setColor(QPalette::WindowText, Bgr(0x800000));
    label6_->setPalette(navy);

    label1_ = new QLabel(inner);
    label1_->setObjectName("Label1");
    label1_->setGeometry(Twips(7560, 5160, 2655, 255));
    label1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = font();
    bold.setBold(true);
    label1_->setFont(bold);

    chart_ = new ChartPanel(inner, locale_);
    connect(chart_, &ChartPanel::rowClicked, this, [this](int row) { ShowRecordAt(row); });
    status_ = new StatusRow(inner);
    connect(status_, &StatusRow::screenshotClicked, this, &MainWindow::TakeScreenshot);
    // The user's move is noted before the new position is taken, and ScrollbarChange then draws
    // the record at that position.
    connect(status_, &StatusRow::recordChosen, this, [this](int position) {
        UserMovedView();
        view_.Position = position;
        ScrollbarChange();
    });
}

void MainWindow::BuildMenus()
{
    // Access keys and the usual shortcuts; the texts read as before.
    auto* barStyle = new MenuBarStyle;
    // setStyle does not take ownership, so the style is parented to the menu bar to be deleted
    // with it.
    barStyle->setParent(menuBar());
    menuBar()->setStyle(barStyle);
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("MnuFile");
    menuFileOpen_ = file->addAction("&Open Kissfile", this, &MainWindow::OpenCommand);
    menuFileOpen_->setShortcut(QKeySequence::Open);
    menuFileOpen_->setObjectName("MenuFileOpen");
    cancelOpenAction_ = file->addAction("C&ancel Open", this, &MainWindow::CancelOpen);
    cancelOpenAction_->setObjectName("CancelOpen");
    cancelOpenAction_->setShortcut(Qt::Key_Escape);
    // Cancel Open stays off until an Open runs.
    cancelOpenAction_->setEnabled(false);
    file->addAction("Log &Details\u2026", this, &MainWindow::ShowLogDetails)->setObjectName("ShowLogDetails");
    QAction* connectTnc = file->addAction("&Connect to TNC\u2026", this, &MainWindow::ConnectToTnc);
    connectTnc->setObjectName("ConnectToTnc");
    disconnectTnc_ = file->addAction("D&isconnect", this, &MainWindow::DisconnectTnc);
    disconnectTnc_->setObjectName("DisconnectTnc");
    disconnectTnc_->setEnabled(false);
    QAction* followLog = file->addAction("&Follow Log\u2026", this, &MainWindow::FollowLog);
    followLog->setObjectName("FollowLog");
    stopFollowing_ = file->addAction("&Stop Following", this, &MainWindow::StopFollowing);
    stopFollowing_->setObjectName("StopFollowing");
    stopFollowing_->setEnabled(false);
    mergeStations_ = file->addAction("&Merge Stations");
    mergeStations_->setObjectName("MergeStations");
    mergeStations_->setCheckable(true);
    // triggered carries the new checked state into SetMerge.
    connect(mergeStations_, &QAction::triggered, this, &MainWindow::SetMerge);
    auto* share = new ShareControl(this, store_, file, programDir_);
    // Sharing's messages show with an empty path.
    connect(share, &ShareControl::message, this, [this](const QString& text) { ShowStatus({{}, text.toStdString()}); });
    // Sharing's own place, below the specified window while sharing is on.
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addPermanentWidget(share->Place(), 1);
    statusBar()->setVisible(share->On());
    connect(share, &ShareControl::placeShown, this, [this](bool shown) {
        // Because the window's size is fixed, its height grows or shrinks by the bar's height.
        // Example: height 500 and a 22-pixel bar give 522 when the bar is shown. The check stops a
        // repeated signal from changing the height twice.
        if (statusBar()->isVisible() != shown) {
            const int height = statusBar()->sizeHint().height();
            statusBar()->setVisible(shown);
            setFixedSize(width(), this->height() + (shown ? height : -height));
        }
    });
    file->addSeparator();
    QAction* exit = file->addAction("E&xit", this, &MainWindow::ExitProgram);
    exit->setObjectName("MenuFileExit");
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* tlm = menuBar()->addMenu("&TLM File");
    tlm->setObjectName("MnuSettings");
    QAction* csv = tlm->addAction("Write &CSV File", this, &MainWindow::WriteCsv);
    csv->setObjectName("WriteCSVFile");
    csv->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* tlmFile = tlm->addAction("Write &TLM File", this, &MainWindow::WriteTlm);
    tlmFile->setObjectName("WriteTLMFile");
    tlmFile->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    QAction* analysis = tlm->addAction("Write &Analysis CSV File", this, &MainWindow::WriteAnalysisCsv);
    analysis->setObjectName("WriteAnalysisCSVFile");
    analysis->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    // The list includes Open itself and all three exports.
    storeCommands_ = {menuFileOpen_, connectTnc, followLog, mergeStations_, csv, tlmFile, analysis};

    viewMenu_ = menuBar()->addMenu("&View");
    viewMenu_->setObjectName("MnuView");
    QAction* frameBytes = viewMenu_->addAction("Frame &Bytes\u2026", this, &MainWindow::ShowFrameBytes);
    frameBytes->setObjectName("ShowFrameBytes");
    frameBytes->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));

    // Info is an action straight on the menu bar, with no menu under it.
    QAction* info = menuBar()->addAction("&Info", this, &MainWindow::ShowInfo);
    info->setObjectName("MnuInfo");
    info->setShortcut(QKeySequence(Qt::Key_F1));
    // F10 opens the first menu, as on other desktops.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    // Setting the File menu's action active opens that menu.
    connect(f10, &QShortcut::activated, this, [this, file] { menuBar()->setActiveAction(file->menuAction()); });
}

// Start-up: label the grid, default screenshot folder, conf.ini.
void MainWindow::ReadSettings()
{
    // InitChannels labels the grid through the Link.
    InitChannels(store_, *link_);
    session_.ImageDir = DefaultScreenshotDir(programDir_).toStdString();
    // Each config file read overrides the previous one's values. A missing file is skipped, and a
    // missing key leaves the earlier value.
    for (const QString& config : ConfigFiles(programDir_)) {
        const std::optional<std::string> text = ReadConfigFile(config.toStdString());
        if (!text) {
            continue;
        }
        const ButtonSetting button = ReadConfigText(*text, session_.ImageDir);
        if (button != ButtonSetting::Unchanged) {
            status_->SetScreenshotButtonShown(button == ButtonSetting::Shown);
        }
        if (const std::optional<std::string> merge = ConfigValue(*text, MergeKey)) {
            // Only "yes" in any case turns merging on; any other value turns it off.
            merge_ = QString::fromStdString(*merge).compare("YES", Qt::CaseInsensitive) == 0;
        }
    }
    // setChecked emits toggled, not triggered, so SetMerge is not called here.
    mergeStations_->setChecked(merge_);
}

void MainWindow::ShowStatus(const StatusLine& status)
{
    // A server download's path is shown as the server's address.
    const StatusLine shown = ServerShown(status);
    status_->ShowStatus(Q(shown.Path), Q(shown.Outcome));
}

// The record view and the chart of the default channel after every file.
WindowLink& MainWindow::CoreLink()
{
    return *link_;
}

void MainWindow::WriteCsv()
{
    const ExportResult result = WriteCsvFile(store_, session_.InputPath, locale_);
    ShowStatus(result.Status());
}

void MainWindow::WriteTlm()
{
    // The TLM export writes the value texts on show, not the store.
    const ExportResult result = WriteTlmFile(session_.InputPath, view_.Texts);
    ShowStatus(result.Status());
}

void MainWindow::WriteAnalysisCsv()
{
    const ExportResult result = WriteAnalysisCsvFile(store_, session_.InputPath);
    // The status is shown whether or not the file was written.
    ShowStatus(result.Status());
}

void MainWindow::ShowInfo()
{
    // There is one Info window, without a parent. It is built again only after the earlier one is
    // gone.
    if (!info_) {
        info_ = new InfoWindow;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            info_->move(CentredIn(screen->availableGeometry(), info_->frameGeometry().size()));
        }
        info_->show();
    }
    if (info_->isMinimized()) {
        // Clearing only the minimised bit keeps the window's other state flags.
        info_->setWindowState(info_->windowState() & ~Qt::WindowMinimized);
        info_->show();
    }
    info_->raise();
    info_->activateWindow();
}

void MainWindow::ExitProgram()
{
    // The Open stops before the application quits.
    CancelOpen();
    if (info_) {
        info_->close();
    }
    if (frameBytes_) {
        frameBytes_->close();
    }
    QCoreApplication::quit();
}

// --- Window events -----------------------------------------------------------

// Picture2: at the inner area's corner, with its size in device pixels.
void MainWindow::FitCanvas()
{
    // Example: an inner area of 600x400 at a ratio of 1.5 gives a canvas of 900x600.
    const QSize size = inner_->size() * inner_->devicePixelRatioF();
    // The canvas is reallocated only when its size changes, so repeated calls keep what is drawn
    // on it.
    if (picture2_.size() != size) {
        picture2_ = QImage(size, QImage::Format_RGB32);
        picture2_.fill(Qt::white);
    }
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
    // Links that are not local files are dropped. If none is local, the drop is refused and
    // nothing opens.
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
