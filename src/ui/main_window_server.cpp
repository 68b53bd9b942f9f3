// File / Open from Server: a telemetry server's records of a range,
// downloaded into a temporary file and read as an Open of that file with
// Merge Stations on; the status line and Log Details name the server.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <chrono>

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
    const std::string shown = live::ShownUrl(query->Base).toStdString();
    const ExportResult saved = SaveSettings(programDir_, {{ServerUrlKey, shown}});
    const std::string savedNote = saved.Written ? std::string() : "; " + saved.Status().Text();
    const QDateTime asked = QDateTime::currentDateTimeUtc();

    // The download: the records on show stay until it is complete.
    opening_ = true;
    SetOpenRunning(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    live::ServerDownload download;
    download_ = &download;
    ShowStatus({shown, ": asking the server (Esc cancels)"});
    auto last = std::chrono::steady_clock::now();
    connect(&download, &live::ServerDownload::progress, this, [&](qint64 bytes) {
        if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) {
            last = std::chrono::steady_clock::now();
            ShowStatus({shown, QString(": %1 MiB received (Esc cancels)")
                                   .arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1).toStdString()});
        }
    });
    live::DownloadNow(download, *query);
    query->Token.fill('\0');
    download_ = nullptr;
    QApplication::restoreOverrideCursor();
    SetOpenRunning(false);
    opening_ = false;
    if (!download.Ok()) {
        ShowStatus({shown, (download.Cancelled() ? ": cancelled; nothing was loaded, the records on show stay"
                                                 : " could not be loaded: " + download.Error().toStdString()) +
                               savedNote});
        if (closeAfterOpen_) {
            close();
        }
        return;
    }

    // The answer read as a log, with every station of a beacon in one record.
    serverFile_ = download.FilePath().toStdString();
    serverShown_ = shown;
    RunOpen([path = serverFile_] { return DialogOutcome{DialogResult::FilesChosen, {path}}; }, true);
    // Nothing names the temporary file once it is gone: an Open cancelled
    // later reads no list, and the exports are named after the server.
    list3_ = FileList();
    session_.InputPath = ServerLogPath(*query, asked);
    // Log Details names the server and the range.
    const std::string range = live::RangeText(query->From, query->To).toStdString();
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
        ShowStatus({shown, outcome + savedNote});
    }
    download.RemoveFile();
    serverFile_.clear();
}

}  // namespace velkar::ui
