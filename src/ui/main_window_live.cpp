// Live sessions in the main window: a TNC's KISS TCP port, recorded as it
// comes, and a log that another program is writing.
#include "ui/main_window.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>

#include "intake/window_link.h"
#include "intake/followable.h"
#include "live/log_follower.h"
#include "ui/program_paths.h"
#include "ui/window_fit.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// "1 beacon", "2 beacons".
std::string Beacons(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " beacon" : " beacons"); }

}  // namespace

void MainWindow::BuildLive()
{
    TncDialog = [this] { return AskForTnc(); };
    FollowDialog = [this] {
        const QString folder = session_.InputPath.empty() ? QString() : QFileInfo(Q(session_.InputPath)).absolutePath();
        return QFileDialog::getOpenFileName(this, "Follow Log", folder, LogFileFilters, nullptr,
                                            QFileDialog::HideNameFilterDetails);
    };
    pipeline_ = new live::IntakePipeline(store_, reading_, this);
    tnc_ = new live::KissClient(*pipeline_, this);
    // The TNC's beacons are recorded as they are stored.
    connect(pipeline_, &live::IntakePipeline::batchStored, this, [this](const live::BatchEvent& event) {
        if (liveMode_ == LiveMode::Tnc) {
            tnc_->Record(event.Records);
        }
    });
    liveRedraw_ = new QTimer(this);
    liveRedraw_->setSingleShot(true);
    liveRedraw_->setInterval(live::IntakePipeline::TickMs);
    connect(liveRedraw_, &QTimer::timeout, this, &MainWindow::ShowArrived);
    connect(tnc_, &live::KissClient::statusChanged, this,
            [this](const live::TncStatus& status) {
                ShowLiveStatus({}, status.Text().toStdString(), status.What == live::TncStatus::Kind::Received);
            });
    follower_ = new live::LogFollower(*pipeline_, this);
    // Every text of the follower starts with its path.
    connect(follower_, &live::LogFollower::statusChanged, this, [this](const QString& text, bool count) {
        const QString& path = follower_->Path();
        ShowLiveStatus(path.toStdString(), text.mid(path.size()).toStdString(), count);
    });
}

// The folder of live recordings: LIVE_LOG_PATH, else the user's data folder.
QString MainWindow::LiveLogFolder() const
{
    if (const auto set = SettingValue(programDir_, "LIVE_LOG_PATH"); set && !set->empty()) {
        return Q(*set);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/velkar-decoder/live";
}

std::optional<std::pair<QString, quint16>> MainWindow::AskForTnc()
{
    const QString host = Q(SettingValue(programDir_, "TNC_HOST").value_or("127.0.0.1"));
    bool ok = false;
    const int saved = Q(SettingValue(programDir_, "TNC_PORT").value_or("")).toInt(&ok);
    const int port = ok && saved > 0 && saved < 65536 ? saved : 8001;
    QDialog dialog(this);
    dialog.setObjectName("TncDialog");
    dialog.setWindowTitle("Connect to TNC");
    auto* form = new QFormLayout(&dialog);
    auto* hostBox = new QLineEdit(host, &dialog);
    auto* portBox = new QSpinBox(&dialog);
    portBox->setRange(1, 65535);
    portBox->setValue(port);
    form->addRow("Host:", hostBox);
    form->addRow("Port:", portBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    KeepTitleInView(dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || hostBox->text().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return std::make_pair(hostBox->text().trimmed(), static_cast<quint16>(portBox->value()));
}

// A live session starts on an empty store, as if a new log were opened.
void MainWindow::StartLive(const std::string& inputPath)
{
    EndLive();
    InitChannels(store_, CoreLink());
    CoreLink().ClearValueTexts();
    store_.Publish();
    session_.InputPath = inputPath;  // exports are named after it
    view_.Position = 1;
    rollOutTold_ = false;
    rollOutStanding_ = false;
    AfterFile();
}

void MainWindow::EndLive()
{
    if (liveMode_ == LiveMode::Tnc) {
        DisconnectTnc();
    }
    if (liveMode_ == LiveMode::Follow) {
        StopFollowing();
    }
}

// Every beacon received is recorded in a new log of the live-log folder,
// which then names the exports.
void MainWindow::ConnectToTnc()
{
    const auto chosen = TncDialog();
    if (!chosen) {
        return;
    }
    const ExportResult written = SaveSettings(
        programDir_, {{"TNC_HOST", chosen->first.toStdString()}, {"TNC_PORT", std::to_string(chosen->second)}});
    EndLive();
    live::KissClient& client = *tnc_;
    client.Recording().OpenNew(LiveLogFolder().toStdString(), QDateTime::currentMSecsSinceEpoch());
    StartLive(client.Recording().IsOpen() ? client.Recording().Path() : std::string());
    SetLiveMode(LiveMode::Tnc);
    if (!written.Written) {
        ShowStatus(written.Status());
    }
    client.Connect(chosen->first, chosen->second);
    if (!client.Recording().IsOpen()) {
        client.NoteRecordingFailure(client.Recording().Error());
    }
}

void MainWindow::DisconnectTnc()
{
    pipeline_->DrainAll();  // what arrived is stored and recorded first
    const std::string recording = tnc_->Recording().IsOpen() ? tnc_->Recording().Path() : std::string();
    tnc_->Disconnect();
    pipeline_->Stop();
    if (liveRedraw_->isActive()) {
        ShowArrived();
    }
    SetLiveMode(LiveMode::None);
    const std::string received = Beacons(tnc_->Beacons()) + " received";
    if (recording.empty()) {
        ShowStatus({{}, "disconnected; " + received});
    } else {
        ShowStatus({recording, ": " + received + " and recorded; disconnected"});
    }
}

void MainWindow::FollowLog()
{
    const QString path = FollowDialog();
    if (path.isEmpty()) {
        return;
    }
    if (const std::string why = NotFollowable(path.toStdString()); !why.empty()) {
        ShowStatus({path.toStdString(), why.substr(path.toStdString().size())});
        return;
    }
    StartLive(path.toStdString());
    SetLiveMode(LiveMode::Follow);
    follower_->Follow(path);
}

void MainWindow::StopFollowing()
{
    const std::string path = follower_->Path().toStdString();
    follower_->Stop();
    const std::uint64_t beacons = follower_->Beacons();
    if (liveRedraw_->isActive()) {
        ShowArrived();
    }
    SetLiveMode(LiveMode::None);
    ShowStatus({path, ": " + Beacons(beacons) + " read; no longer followed"});
}

// A running count waits while the message of a rolled-out record stands.
void MainWindow::ShowLiveStatus(const std::string& path, const std::string& outcome, bool count)
{
    if (count && rollOutStanding_) {
        return;
    }
    rollOutStanding_ = false;
    ShowStatus({path, outcome});
}

void MainWindow::SetLiveMode(LiveMode mode)
{
    liveMode_ = mode;
    disconnectTnc_->setEnabled(mode == LiveMode::Tnc);
    stopFollowing_->setEnabled(mode == LiveMode::Follow);
}

// However many batches come in a tick, the view is drawn once for them.
void MainWindow::RecordsArrived()
{
    if (!liveRedraw_->isActive()) {
        liveRedraw_->start();
    }
}

// The view follows the newest record unless the user scrolled back; then
// it stays on the beacon shown while older records roll out.
void MainWindow::ShowArrived()
{
    liveRedraw_->stop();
    if (FollowStore(store_, view_) && !rollOutTold_) {
        rollOutTold_ = true;
        rollOutStanding_ = true;
        ShowStatus({{}, "the record on show rolled out of the newest " + std::to_string(MaxRecords) +
                            "; showing the oldest kept"});
    }
    if (store_.RecordCount() == 0) {
        reading_.AddressLine.clear();  // a log emptied: nothing of it stays on show
    }
    if (label6_->text() != Q(reading_.AddressLine)) {
        label6_->setText(Q(reading_.AddressLine));
    }
    ShowRecord(store_, view_, locale_);
    PushView();
    ShowChart(chosen_ >= 0 ? chosen_ : DefaultChannel);
    emit storeChanged();
}

}  // namespace velkar::ui
