#include "app/export_live.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "app/export_options.h"
#include "intake/window_link.h"
#include "intake/tnc_address.h"
#include "live/kiss_client.h"
#include "live/log_follower.h"
#include "intake/followable.h"
#include "output/output_clash.h"
#include "output/record_lines.h"

namespace velkar {

namespace {

struct LiveOptions {
    QString Host;
    quint16 Port = 0;
    std::string FollowPath;
    std::string RecordPath;
    std::string JsonlPath;
    std::string FramesPath;
    std::uint64_t Count = 0;    // 0: no limit
    std::uint64_t Seconds = 0;  // 0: no limit
};

bool PositiveNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return value > 0;
}

// An error text, empty when the arguments are sound.
std::string ParseLive(const std::vector<std::string>& args, LiveOptions& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) {
            return a.rfind("--", 0) == 0 ? "option " + a + " needs a value" : "unexpected " + a;
        }
        const std::string& value = args[++i];
        if (a == "--connect") {
            const auto address = ParseTncAddress(value);
            if (!address) {
                return std::string("option --connect needs ") + TncAddressForm + ", not " + value;
            }
            options.Host = QString::fromStdString(address->Host);
            options.Port = address->Port;
        } else if (a == "--follow") {
            options.FollowPath = value;
        } else if (a == "--record") {
            options.RecordPath = value;
        } else if (a == "--jsonl") {
            options.JsonlPath = value;
        } else if (a == "--frames") {
            options.FramesPath = value;
        } else if (a == "--count") {
            if (!PositiveNumber(value, options.Count)) {
                return "option --count needs a number of beacons, not " + value;
            }
        } else if (a == "--seconds") {
            if (!PositiveNumber(value, options.Seconds) || options.Seconds > 24u * 3600u * 365u) {
                return "option --seconds needs a number of seconds, not " + value;
            }
        } else {
            return "option " + a + " cannot go with --connect or --follow";
        }
    }
    const bool connect = options.Port != 0;
    if (connect == !options.FollowPath.empty()) {
        return "give either --connect or --follow";
    }
    if (!connect && !options.RecordPath.empty()) {
        return "option --record goes with --connect";
    }
    if (options.JsonlPath.empty() && options.FramesPath.empty() && options.RecordPath.empty()) {
        return "give --jsonl, --frames or --record";
    }
    std::vector<std::string> outputs;
    for (const std::string* path : {&options.JsonlPath, &options.FramesPath, &options.RecordPath}) {
        if (!path->empty()) {
            outputs.push_back(*path);
        }
    }
    if (!connect) {
        if (const std::string why = NotFollowable(options.FollowPath); !why.empty()) {
            return why;
        }
    }
    return OutputClash(connect ? std::vector<std::string>{} : std::vector<std::string>{options.FollowPath}, outputs);
}

// A line output flushed after each read of the TNC or the log: a live run
// has no end to wait for, so what was printed stays even if the run is killed.
class LineOutput {
public:
    bool Open(const std::string& path)
    {
        path_ = path == "-" ? "standard output" : path;
        file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
        return file_ != nullptr;
    }
    ~LineOutput() { Close(); }
    void Close()
    {
        if (file_ != nullptr && file_ != stdout) {
            std::fclose(file_);
        }
        file_ = nullptr;
    }
    bool IsOpen() const { return file_ != nullptr; }
    // Lines are written out once per read of the TNC or the log (Flush), so
    // a line never waits for the next beacon.
    bool Write(const std::string& line) { return std::fwrite(line.data(), 1, line.size(), file_) == line.size(); }
    bool Flush() { return file_ == nullptr || std::fflush(file_) == 0; }
    // After a stop signal: what cannot go out at once (a pipe nobody reads)
    // is not waited for.
    void StopWaiting()
    {
        if (file_ != nullptr) {
            const int fd = ::fileno(file_);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    const std::string& Name() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

int signalPipe[2] = {-1, -1};
// SIGINT or SIGTERM came: the run ends with 0, whatever its outputs do.
volatile std::sig_atomic_t stopAsked = 0;

void OnSignal(int)
{
    stopAsked = 1;
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool IsLiveCommand(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--connect" || a == "--follow") {
            return true;
        }
    }
    return false;
}

int RunLiveExporter(int argc, char** argv, const std::vector<std::string>& args)
{
    LiveOptions options;
    const std::string usage = ParseLive(args, options);
    if (!usage.empty()) {
        std::fprintf(stderr, "velkar-export: %s\n%s", usage.c_str(), ExportUsage);
        return 2;
    }

    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output shows as a write error
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("velkar-export");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    LineOutput jsonl, frames;
    for (auto [output, path] : {std::pair{&jsonl, &options.JsonlPath}, std::pair{&frames, &options.FramesPath}}) {
        if (!path->empty() && !output->Open(*path)) {
            std::fprintf(stderr, "velkar-export: %s could not be written: %s\n", path->c_str(), std::strerror(errno));
            return 1;
        }
    }

    SharedState state;
    WindowLink quiet;
    InitChannels(state, quiet);
    std::uint64_t written = 0;
    int exitCode = 0;
    std::string line;
    live::KissClient client(state);
    live::LogFollower follower(state);
    auto take = [&](const SharedState& s, const TlmRecord& record) {
        if (stopAsked != 0) {
            QCoreApplication::quit();  // nothing more is written once a stop is asked
            return;
        }
        if (exitCode != 0 || (options.Count != 0 && written >= options.Count)) {
            return;
        }
        ++written;
        for (auto* output : {&jsonl, &frames}) {
            if (!output->IsOpen()) {
                continue;
            }
            line.clear();
            if (output == &jsonl) {
                AppendJsonLine(line, s, record, written);
            } else {
                AppendFrameLine(line, record);
            }
            if (!output->Write(line)) {
                if (stopAsked != 0) {
                    QCoreApplication::quit();  // interrupted by the stop: no failure
                    return;
                }
                std::fprintf(stderr, "velkar-export: %s could not be written: %s\n", output->Name().c_str(),
                             std::strerror(errno));
                exitCode = 1;
                client.Recording().Close();
                QCoreApplication::quit();
                return;
            }
        }
        if (options.Count != 0 && written >= options.Count) {
            client.Recording().Close();  // nothing after the last beacon asked for
            QCoreApplication::quit();
        }
    };
    // What a read brought is written out before the next wait.
    const auto flush = [&](bool last) {
        if (stopAsked != 0 && !last) {
            return;  // the end of the run writes what can go out without waiting
        }
        for (auto* output : {&jsonl, &frames}) {
            if (exitCode == 0 && !output->Flush() && stopAsked == 0) {
                std::fprintf(stderr, "velkar-export: %s could not be written: %s\n", output->Name().c_str(),
                             std::strerror(errno));
                exitCode = 1;
                client.Recording().Close();
                QCoreApplication::quit();
            }
        }
    };
    QObject::connect(&client, &live::KissClient::recordsArrived, &app, [&] { flush(false); });
    QObject::connect(&follower, &live::LogFollower::recordsArrived, &app, [&] { flush(false); });
    // Connection and file notes go to standard error, the running count does not.
    // One line per change of state: the same failure retried again and
    // again is said once.
    QString lastState;
    auto note = [&lastState](const QString& text, bool count) {
        if (count) {
            return;
        }
        const QString state = text.left(text.lastIndexOf(", retrying in "));
        if (state == lastState) {
            return;
        }
        lastState = state;
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    };

    bool told = false;  // the recording's failure was reported when it happened
    if (options.Port != 0) {
        if (!options.RecordPath.empty() && !client.Recording().Open(options.RecordPath)) {
            std::fprintf(stderr, "velkar-export: could not record: %s\n", client.Recording().Error().c_str());
            return 1;
        }
        client.OnBeacon(take);
        QObject::connect(&client, &live::KissClient::recordingStopped, &app, [&told](const QString& why) {
            std::fprintf(stderr, "velkar-export: recording stopped: %s; the live output goes on\n",
                         why.toLocal8Bit().constData());
            told = true;
        });
        QObject::connect(&client, &live::KissClient::statusChanged, &app, note);
        client.Connect(options.Host, options.Port);
    } else {
        follower.OnBeacon(take);
        QObject::connect(&follower, &live::LogFollower::statusChanged, &app, note);
        QTimer::singleShot(0, &app, [&] { follower.Follow(QString::fromStdString(options.FollowPath)); });
    }
    if (options.Seconds > 0) {
        QTimer::singleShot(std::chrono::seconds(options.Seconds), &app, [] { QCoreApplication::quit(); });
    }
    if (options.Count == 0 || written < options.Count) {
        app.exec();
    }
    follower.Stop();  // a first pass still reading ends here
    if (stopAsked != 0) {
        jsonl.StopWaiting();
        frames.StopWaiting();
    }
    flush(true);
    const std::string recording = client.Recording().Path();
    const std::uint64_t recorded = client.Recording().Frames();
    const bool recordingFailed = !client.Recording().Error().empty();
    client.Disconnect();
    std::fprintf(stderr, "%llu beacons %s", static_cast<unsigned long long>(written),
                 options.Port != 0 ? "received" : "read");
    if (!recording.empty()) {
        std::fprintf(stderr, ", %llu recorded in %s", static_cast<unsigned long long>(recorded), recording.c_str());
    }
    std::fprintf(stderr, "\n");
    if (recordingFailed) {
        if (!told) {
            std::fprintf(stderr, "velkar-export: recording stopped: %s\n", client.Recording().Error().c_str());
        }
        exitCode = 1;
    }
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    // Everything is written and said: the process ends now, without waiting
    // for a name lookup of the TNC's host that may still be pending.
    jsonl.Close();
    frames.Close();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace velkar
