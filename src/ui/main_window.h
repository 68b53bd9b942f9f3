#pragma once

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "decode/read_state.h"
#include "intake/window_link.h"
#include "intake/open_command.h"
#include "live/kiss_client.h"
#include "live/open_source.h"
#include "live/server_download.h"

namespace velkar::live {
class LogFollower;
}
#include "ui/frame_bytes_window.h"
#include "ui/info_window.h"
#include "ui/window_session.h"
#include "view/locale_format.h"
#include "view/record_view.h"

class QLabel;
class QTimer;

namespace velkar::ui {

class ChannelGrid;
class ChartPanel;
class StatusRow;

extern const char* const WindowCaption;  // "Velkar Telemetry Decoder (QX0ZZ) "
extern const char* const ProgramTitle;   // "Velkar Telemetry Decoder"
extern const char* const ConverterNotFound;  // "nconvert.exe not found"
extern const char* const LogFileFilters;

// Where a window of the given frame size opens: centred in the available
// area, but never above or left of it.
QPoint CentredIn(const QRect& available, const QSize& frame);

// Form1: the channel grid, the chart frame, the status row and the menus.
// Owns the store, the read state and the window's session. Controls and
// menu items carry their names as object names (Text1_44, HScroll1,
// MenuFileOpen ...).
class MainWindow : public QMainWindow, private StoreObserver {
    Q_OBJECT
public:
    // programDir: where conf.ini is read and screenshots go by default.
    MainWindow(const QString& programDir, const LocaleFormat& locale);
    ~MainWindow() override;

    // The Open command with the dialog's outcome given, as for logs named
    // on the command line or dropped on the window. Returns once the
    // reading has started; openFinished follows.
    void OpenLogs(const QStringList& paths);
    bool Opening() const { return opening_; }
    void SelectChannel(int index);

    // Test seams: the file-open dialog and the message box.
    std::function<DialogOutcome()> OpenDialog;
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> MessageBox;

    const RecordStore& Store() const { return store_; }
    const WindowSession& Session() const { return session_; }
    void ShowStatus(const StatusLine& status);
    // "<path>: 12.0 of 256.0 MiB read (Esc cancels)" while an Open reads.
    void ShowOpenProgress(const QString& path, std::uint64_t read, std::uint64_t size);
    const LocaleFormat& Locale() const { return locale_; }
    const QString& ProgramDir() const { return programDir_; }
    // Moves the record scrollbar to a record (clamped) and shows it.
    void ShowRecordAt(int position);
    FrameBytesWindow* FrameBytes() const { return frameBytes_; }
    // Connect to TNC: host and port from a dialog (a test seam; empty when
    // cancelled), remembered in the user's conf.ini.
    std::function<std::optional<std::pair<QString, quint16>>()> TncDialog;
    // Follow Log: the log chosen (a test seam; empty when cancelled).
    std::function<QString()> FollowDialog;
    // Open from Server: what to ask the server (a test seam; empty when
    // cancelled); the address is remembered in the user's conf.ini.
    std::function<std::optional<live::ServerQuery>()> ServerDialog;
    const RecordView& View() const { return view_; }
    // The screenshot canvas: the inner area's size in device pixels.
    // Fitted when first needed: a window that takes no screenshot holds none.
    const QImage& Picture2()
    {
        FitCanvas();
        return picture2_;
    }
    QWidget* InnerArea() const { return inner_; }
    InfoWindow* Info() const { return info_; }

signals:
    // The store changed: after each file read, and after a merge.
    void storeChanged();
    // An Open (of logs or from a server) has ended, its last status shown.
    void openFinished();
    // A channel's caption was double-clicked in the grid.
    void channelCaptionDoubleClicked(int channel);

public slots:
    void OpenCommand();
    // File / Open from Server: a server's records of a range, read as an
    // Open with Merge Stations on (main_window_server.cpp).
    void OpenFromServer();
    // File / Cancel Open (Esc): the Open stops where it stands; what was
    // read stays.
    void CancelOpen();
    void WriteCsv();
    void WriteTlm();
    void WriteAnalysisCsv();
    // Merge Stations: fold the logs of several stations into one timeline
    // from the next Open command on; kept in the user's conf.ini.
    void SetMerge(bool merge);
    // View / Frame Bytes: the shown record's frame in hex (one window).
    void ShowFrameBytes();
    // File / Log Details: what the reader met in each log of the last Open.
    void ShowLogDetails();
    // File / Connect to TNC, Disconnect, Follow Log, Stop Following
    // (main_window_live.cpp).
    void ConnectToTnc();
    void DisconnectTnc();
    void FollowLog();
    void StopFollowing();
    void ShowInfo();
    void TakeScreenshot();
    void ExitProgram();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Link;
    friend class Link;

    void BuildMenus();
    // The Trends window's menu item and links (main_window_trends.cpp).
    void BuildTrends();
    void BuildInnerArea();
    void ReadSettings();
    // The Open command: the store emptied and the dialog asked here; the
    // reading on the Open's source thread, its batches stored here on the
    // pipeline's tick; openFinished once it has ended (main_window_open.cpp).
    // merge: Merge Stations for this Open, else the menu's setting.
    void RunOpen(const std::function<DialogOutcome()>& dialog, std::optional<bool> merge = std::nullopt);
    // The Open's pipeline and source (main_window_open.cpp).
    void BuildOpen();
    void EmptyForOpen();
    void StartOpen(live::OpenRequest request);
    void OpenStored(const live::BatchEvent& batch);
    void FinishOpen();
    // The server's part of an Open from Server (main_window_server.cpp).
    void ServerOpenEvent(const IntakeEvent& event);
    void FinishServerOpen(bool downloaded);
    // Open, Connect, Follow, Merge Stations and the exports, off while an
    // Open reads; Cancel Open on.
    void SetOpenRunning(bool running);
    void AfterFile();
    void ScrollbarChange();
    void PushView();
    void ShowChart(int index);
    void FitCanvas();
    void ScrollWhereItDoesNotFit();
    DialogOutcome AskForLogs();

    QString programDir_;
    RecordStore store_;
    ReadState reading_;
    WindowSession session_;
    FileList list3_;
    LocaleFormat locale_;
    RecordView view_;
    QImage picture2_;
    QPointer<InfoWindow> info_;
    std::unique_ptr<Link> link_;
    bool addressDirty_ = false;
    bool merge_ = false;
    OpenResult lastOpen_;
    QAction* mergeStations_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    // Live sources hand their batches to the pipeline, which stores them on
    // this thread; the view redraws at most once per tick.
    live::IntakePipeline* pipeline_ = nullptr;
    live::KissClient* tnc_ = nullptr;
    live::LogFollower* follower_ = nullptr;
    QTimer* liveRedraw_ = nullptr;
    void ShowArrived();
    QAction* disconnectTnc_ = nullptr;
    QAction* stopFollowing_ = nullptr;
    void BuildLive();
    void BuildServer();
    // A server's download as its address, in what the status line shows.
    StatusLine ServerShown(const StatusLine& status) const;
    // The Open's own pipeline, so that a live session goes on while a
    // server's answer downloads; its source reads on a thread of its own.
    live::IntakePipeline* opener_ = nullptr;
    std::unique_ptr<live::OpenSource> openSource_;
    std::size_t storedThisFile_ = 0;
    struct ServerOpen {
        live::ServerQuery Query;  // without its token
        std::string Shown, SavedNote, Failure;
        QDateTime Asked;
        bool Cancelled = false;
    };
    std::optional<ServerOpen> serverOpen_;
    std::string serverFile_, serverShown_;
    // The core's view of this window.
    WindowLink& CoreLink();
    void StartLive(const std::string& inputPath);
    void EndLive();
    QString LiveLogFolder() const;
    int chosen_ = -1;  // the channel chosen last
    void RecordsArrived();
    std::optional<std::pair<QString, quint16>> AskForTnc();
    QPointer<FrameBytesWindow> frameBytes_;
    QPointer<QWidget> logDetails_;
    QWidget* inner_ = nullptr;
    int hoveredChannel_ = -1;
    bool opening_ = false;
    bool closeAfterOpen_ = false;
    QAction* cancelOpenAction_ = nullptr;
    QList<QAction*> storeCommands_;  // off while an Open reads
    // The record on show rolled out: told once, and the message stands
    // against the running counts until the user moves the view.
    bool rollOutTold_ = false;
    bool rollOutStanding_ = false;
    void UserMovedView();
    void ShowLiveStatus(const std::string& path, const std::string& outcome, bool count);
    // The store's live changes, followed by the view (main_window_view.cpp).
    void RecordsAppended(int count) override;
    void RecordsRolledOut(int count) override;
    void StoreReplaced() override;
    // A live session: none, a TNC, or a followed log.
    enum class LiveMode { None, Tnc, Follow };
    LiveMode liveMode_ = LiveMode::None;
    void SetLiveMode(LiveMode mode);

    ChannelGrid* grid_ = nullptr;
    ChartPanel* chart_ = nullptr;
    StatusRow* status_ = nullptr;
    QLabel* label6_ = nullptr;
    QLabel* label1_ = nullptr;
    QAction* menuFileOpen_ = nullptr;
};

}  // namespace velkar::ui
