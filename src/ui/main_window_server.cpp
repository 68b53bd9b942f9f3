// File / Open from Server: a telemetry server's records of a range,
// downloaded into a temporary file and read as an Open of that file with
// Merge Stations on; the status line and Log Details name the server.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

#include "intake/open_command.h"
#include "output/config_file.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "ui/server_dialog.h"

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Exports of a server's records are named after it and the range, in the
// user's data folder: <host>[-<port>]-<from>-<to>.jsonl.
std::string ServerLogPath(const live::ServerQuery& query, const QDateTime& now)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/velkar-decoder/server";
    QDir().mkpath(folder);
    QString name = query.Base.host();
    name.replace(':', '_');  // an IPv6 address
    if (query.Base.port() > 0) {
        name += QString("-%1").arg(query.Base.port());
    }
    const auto stamp = [](const QDateTime& t) { return t.toUTC().toString("yyyyMMdd'T'HHmm'Z'"); };
    name += "-" + stamp(query.From.isValid() ? query.From : QDateTime::fromSecsSinceEpoch(0, Qt::UTC)) + "-" +
            stamp(query.To.isValid() ? query.To : now);
    return (folder + "/" + name + ".jsonl").toStdString();
}

}  // namespace

void MainWindow::BuildServer()
{
    ServerDialog = [this]() -> std::optional<live::ServerQuery> {
        ServerOpenDialog dialog(Q(SettingValue(programDir_, ServerUrlKey).value_or("")),
                                QDateTime::currentDateTimeUtc(), this);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.Query();
    };
    QMenu* file = menuBar()->findChild<QMenu*>("MnuFile");
    const QList<QAction*> items = file->actions();
    const qsizetype open = items.indexOf(menuFileOpen_);
    auto* server = new QAction("Open from Ser&ver\u2026", file);
    server->setObjectName("OpenFromServer");
    connect(server, &QAction::triggered, this, &MainWindow::OpenFromServer);
    file->insertAction(open + 1 < items.size() ? items[open + 1] : nullptr, server);
    storeCommands_.append(server);
}

StatusLine MainWindow::ServerShown(const StatusLine& status) const
{
    if (serverFile_.empty()) {
        return status;
    }
    StatusLine shown = status;
    if (shown.Path == serverFile_) {
        shown.Path = serverShown_;
    }
    const std::string name = FileNameOf(serverFile_);
    for (std::size_t at = shown.Outcome.find(name); at != std::string::npos; at = shown.Outcome.find(name, at)) {
        shown.Outcome.replace(at, name.size(), serverShown_);
        at += serverShown_.size();
    }
    return shown;
}

void MainWindow::OpenFromServer()
{
    if (opening_) {
        return;
    }
    std::optional<live::ServerQuery> query = ServerDialog();
    if (!query) {
        return;
    }
    ServerOpen server;
    server.Shown = live::ShownUrl(query->Base).toStdString();
    const ExportResult saved = SaveSettings(programDir_, {{ServerUrlKey, server.Shown}});
    server.SavedNote = saved.Written ? std::string() : "; " + saved.Status().Text();
    server.Asked = QDateTime::currentDateTimeUtc();
    server.Query = live::ServerQuery{query->Base, query->From, query->To, {}};

    // The download: the records on show stay until it is complete.
    opening_ = true;
    SetOpenRunning(true);
    ShowStatus({server.Shown, ": asking the server (Esc cancels)"});
    serverOpen_ = std::move(server);
    live::OpenRequest request;
    request.Server = std::move(query);
    StartOpen(std::move(request));
}

void MainWindow::ServerOpenEvent(const IntakeEvent& event)
{
    if (!serverOpen_) {
        return;
    }
    switch (event.What) {
    case IntakeEvent::Kind::Received:
        ShowStatus({serverOpen_->Shown, QString(": %1 MiB received (Esc cancels)")
                                            .arg(double(event.Done) / (1024.0 * 1024.0), 0, 'f', 1)
                                            .toStdString()});
        break;
    case IntakeEvent::Kind::Downloaded:
        // The answer read as a log, with every station of a beacon in one record.
        serverFile_ = event.Text;
        serverShown_ = serverOpen_->Shown;
        EndLive();
        EmptyForOpen();
        break;
    case IntakeEvent::Kind::Failure:
        serverOpen_->Failure = event.Text;
        break;
    case IntakeEvent::Kind::Cancelled:
        serverOpen_->Cancelled = true;
        break;
    default:
        break;
    }
}

void MainWindow::FinishServerOpen(bool downloaded)
{
    const ServerOpen server = std::move(*serverOpen_);
    serverOpen_.reset();
    const std::string& shown = server.Shown;
    if (!downloaded) {
        ShowStatus({shown, (server.Cancelled ? ": cancelled; nothing was loaded, the records on show stay"
                                             : " could not be loaded: " + server.Failure) +
                               server.SavedNote});
        return;
    }
    // Nothing names the temporary file once it is gone: an Open cancelled
    // later reads no list, and the exports are named after the server.
    list3_ = FileList();
    session_.InputPath = ServerLogPath(server.Query, server.Asked);
    // Log Details names the server and the range.
    const std::string range = live::RangeText(server.Query.From, server.Query.To).toStdString();
    for (auto& [path, stats] : lastOpen_.FileStats) {
        path = shown + " (" + range + ")";
    }
    if (lastOpen_.Failed) {
        lastOpen_.FailedPath = shown;
    } else if (!lastOpen_.Cancelled) {
        // Short, so that the address stays in view.
        const MergeSummary& merged = lastOpen_.Merge;
        const std::uint64_t skipped = store_.Skipped();
        const auto count = [](std::uint64_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        std::string outcome = ": " + count(std::uint64_t(merged.Records), "record", "records");
        if (skipped == 0) {
            outcome += " from " + count(merged.Beacons, "reception", "receptions");
        }
        if (merged.Conflicts > 0) {
            outcome += ", " + count(merged.Conflicts, "conflict", "conflicts");
        }
        if (skipped > 0) {
            outcome += "; " + count(skipped, "beacon", "beacons") + " not stored (" + std::to_string(MaxRecords) +
                       " at most)";
        }
        if (!lastOpen_.FileStats.empty() && lastOpen_.FileStats.front().second.Unreadable > 0) {
            outcome += "; " + UnreadableNote(lastOpen_.FileStats.front().second);
        }
        ShowStatus({shown, outcome + server.SavedNote});
    }
    serverFile_.clear();
}

}  // namespace velkar::ui
