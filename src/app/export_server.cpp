// velkar-export --server: the server's answer downloaded into a temporary
// file, then read as a log with merge on.
#include "app/export_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <tuple>

#include <unistd.h>

#include "app/export_options.h"
#include "live/server_download.h"

namespace velkar {

namespace {

// The download's file, removed when SIGINT, SIGTERM or SIGHUP ends the run
// before the exporter removes it itself.
char downloadPath[4096];

// Runs as a signal handler and touches only the fixed buffer. It removes the partial download,
// restores the default action and raises the signal again, so the run ends with that signal's
// usual status.
extern "C" void RemoveDownload(int number)
{
    ::unlink(downloadPath);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

// Checks the URL, the times and the token file before any network work, so usage errors return 2
// with no download. On success it returns 0, the downloaded file's path and the text shown for the
// server: the URL and its range.
FetchedLog FetchFromServer(const ExportOptions& options, std::ostream& err)
{
    live::ServerQuery query;
    const QString urlError = live::ParseServerUrl(QString::fromStdString(options.ServerUrl), query.Base);
    if (!urlError.isEmpty()) {
        err << "velkar-export: " << urlError.toStdString() << "\n";
        return {2, {}, {}};
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto [text, time, option] : {std::tuple{&options.From, &query.From, "--from"},
                                      std::tuple{&options.To, &query.To, "--to"}}) {
        if (text->empty()) {
            continue;
        }
        *time = live::ParseRangeTime(QString::fromStdString(*text), now);
        if (!time->isValid()) {
            err << "velkar-export: option " << option << " needs an ISO 8601 time (2026-12-13T10:00:00Z) or -24h, -7d, not "
                << *text << "\n";
            return {2, {}, {}};
        }
    }
    if (query.From.isValid() && query.To.isValid() && query.From >= query.To) {
        err << "velkar-export: --from must lie before --to\n";
        return {2, {}, {}};
    }
    if (!options.TokenFile.empty()) {
        const QString why = live::ReadTokenFile(QString::fromStdString(options.TokenFile), query.Token);
        if (!why.isEmpty()) {
            err << "velkar-export: " << why.toStdString() << "\n";
            return {1, {}, {}};
        }
    }
    const std::string shown =
        (live::ShownUrl(query.Base) + " (" + live::RangeText(query.From, query.To) + ")").toStdString();

    // An event loop for the download; a program that runs one already lends it.
    std::optional<QCoreApplication> app;
    int argc = 1;
    char name[] = "velkar-export";
    char* argv[] = {name, nullptr};
    // An application is created only when none exists; the optional destroys it on return.
    if (QCoreApplication::instance() == nullptr) {
        app.emplace(argc, argv);
    }
    live::ServerDownload download;
    QEventLoop loop;
    QObject::connect(&download, &live::ServerDownload::finished, &loop, &QEventLoop::quit);
    download.Start(query);
    const std::string path = download.FilePath().toStdString();
    // The handlers are installed only when the path and its terminating NUL fit the buffer, and
    // the path is copied before any handler can read it.
    if (!path.empty() && path.size() < sizeof downloadPath) {
        std::memcpy(downloadPath, path.c_str(), path.size() + 1);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(number, RemoveDownload);
        }
    }
    loop.exec();
    // The token is overwritten once the loop ends, whether the download succeeded or not.
    query.Token.fill('\0');
    if (!download.Ok()) {
        err << "velkar-export: " << shown << ": " << download.Error().toStdString() << "\n";
        return {1, {}, {}};
    }
    return {0, download.KeepFile().toStdString(), shown};
}

}  // namespace velkar
