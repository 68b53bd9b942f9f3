#include "app/export_live.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "app/export_live_output.h"
#include "app/export_options.h"
#include "app/export_share.h"
#include "intake/followable.h"
#include "intake/window_link.h"
#include "intake/tnc_address.h"
#include "live/intake_pipeline.h"
#include "live/kiss_client.h"
#include "live/log_follower.h"
#include "live/share_sender.h"
#include "output/output_clash.h"
#include "output/record_lines.h"

namespace velkar {

namespace {

// What a run checks beyond its arguments: the servers and the token, the
// followed file, the outputs against each other and the followed log. An
// error text, empty when the run may start.
std::string LiveChecks(const ExportCommand& command, std::vector<live::Sharing::Target>& targets)
{
    const ShareArgs& share = command.Share;
    if (share.Wanted() || !share.Station.Callsign.empty()) {
        if (const std::string why = ShareTargets(share, targets); !why.empty()) {
            return why;
        }
    }
    const LiveOptions& live = command.Live;
    std::vector<std::string> outputs;
    for (const std::string* path : {&command.Options.JsonlPath, &command.Options.FramesPath, &live.RecordPath}) {
        if (!path->empty()) {
            outputs.push_back(*path);
        }
    }
    const bool connect = live.Port != 0;
    if (!connect) {
        if (const std::string why = NotFollowable(live.FollowPath); !why.empty()) {
            return why;
        }
    }
    return OutputClash(connect ? std::vector<std::string>{} : std::vector<std::string>{live.FollowPath}, outputs);
}

int signalPipe[2] = {-1, -1};
// SIGINT, SIGTERM or SIGHUP came: the run ends with 0, whatever its outputs do.
volatile std::sig_atomic_t stopAsked = 0;

extern "C" void OnSignal(int)
{
    stopAsked = 1;
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

std::string WriteFailure(const LineOutput& output)
{
    return "velkar-export: " + output.Name() + " could not be written: " + std::strerror(output.Error()) + "\n";
}

}  // namespace

int RunLiveExporter(int argc, char** argv, const ExportCommand& command)
{
    std::vector<live::Sharing::Target> targets;
    if (const std::string usage = LiveChecks(command, targets); !usage.empty()) {
        std::fputs(UsageFailure(usage).c_str(), stderr);
        return 2;
    }
    const LiveOptions& options = command.Live;

    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output shows as a write error
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("velkar-export");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
    }
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    LiveStop stop{&stopAsked, signalPipe[0]};
    if (options.Seconds > 0) {
        stop.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.Seconds);
        QTimer::singleShot(std::chrono::seconds(options.Seconds), &app, [] { QCoreApplication::quit(); });
    }

    LineOutput jsonl, frames;
    for (auto [output, path] : {std::pair{&jsonl, &command.Options.JsonlPath}, std::pair{&frames, &command.Options.FramesPath}}) {
        if (!path->empty() && !output->Open(*path)) {
            std::fprintf(stderr, "velkar-export: %s could not be written: %s\n", path->c_str(),
                         errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno));
            return 1;
        }
    }

    RecordStore store;
    ReadState reading;
    WindowLink quiet;
    InitChannels(store, quiet);
    live::IntakePipeline pipeline(store, reading);
    live::KissClient client(pipeline);
    live::LogFollower follower(pipeline);
    std::unique_ptr<live::Sharing> sharing;
    if (!targets.empty()) {
        sharing = std::make_unique<live::Sharing>(targets, command.Share.Station, live::OutboxFolder(),
                                                  command.Share.RetryRejected);
    }
    bool sharingFailed = false;
    if (sharing) {
        SayShareEvents(*sharing, &app, sharingFailed);
    }
    std::uint64_t written = 0;
    int exitCode = 0;
    bool ending = false;    // nothing more is taken
    bool countDone = false; // --count beacons went out; sharing may still post them
    std::string line;
    const auto end = [&] {
        ending = true;
        QCoreApplication::quit();
    };
    // Every batch stored goes to every output: the lines, the recording, the servers.
    QObject::connect(&pipeline, &live::IntakePipeline::batchStored, &app, [&](const live::BatchEvent& event) {
        if (countDone) {
            return;  // what came after the last beacon asked for
        }
        if (ending || stop.Asked()) {
            end();
            return;
        }
        std::vector<const TlmRecord*> taken;
        for (const TlmRecord* record : event.Records) {
            if (options.Count != 0 && written >= options.Count) {
                break;
            }
            ++written;
            taken.push_back(record);
            if (jsonl.IsOpen()) {
                AppendJsonLine(jsonl.Buffer(), store, *record, written);
            }
            if (frames.IsOpen()) {
                AppendFrameLine(frames.Buffer(), *record);
            }
        }
        if (taken.empty()) {
            return;
        }
        client.Record(taken);
        if (sharing) {
            sharing->Share(taken);
        }
        for (LineOutput* output : {&jsonl, &frames}) {
            const LineOutput::Flushed flushed = output->Flush(stop);
            if (flushed == LineOutput::Flushed::Stopped) {
                end();  // interrupted by the stop: no failure
                return;
            }
            if (flushed == LineOutput::Flushed::Failed) {
                std::fputs(WriteFailure(*output).c_str(), stderr);
                exitCode = 1;
                end();
                return;
            }
        }
        if (options.Count != 0 && written >= options.Count) {
            countDone = true;  // nothing after the last beacon asked for
            client.Disconnect();
            follower.Stop(false);
            if (!sharing) {
                end();
            }
        }
    });
    // Connection and file notes go to standard error, the running count does not.
    // One line per change of state: the same failure retried again and
    // again is said once.
    QString lastState;
    auto note = [&lastState](const QString& text, bool count) {
        if (count || text == lastState) {
            return;
        }
        lastState = text;
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    };
    std::optional<live::TncStatus> lastTnc;
    auto tncNote = [&lastTnc](const live::TncStatus& status) {
        if (status.What == live::TncStatus::Kind::Received || (lastTnc && lastTnc->SameState(status))) {
            return;
        }
        lastTnc = status;
        std::fprintf(stderr, "%s\n", status.Text().toLocal8Bit().constData());
    };

    bool told = false;  // the recording's failure was reported when it happened
    if (options.Port != 0) {
        if (!options.RecordPath.empty() && !client.Recording().Open(options.RecordPath)) {
            std::fprintf(stderr, "velkar-export: could not record: %s\n", client.Recording().Error().c_str());
            return 1;
        }
        QObject::connect(&client, &live::KissClient::recordingStopped, &app, [&told](const QString& why) {
            std::fprintf(stderr, "velkar-export: recording stopped: %s; the live output goes on\n",
                         why.toLocal8Bit().constData());
            told = true;
        });
        QObject::connect(&client, &live::KissClient::statusChanged, &app, tncNote);
        client.Connect(QString::fromStdString(options.Host), options.Port);
    } else {
        QObject::connect(&follower, &live::LogFollower::statusChanged, &app, note);
        follower.Follow(QString::fromStdString(options.FollowPath));
    }
    // With sharing, a run that has its --count ends once the outboxes are empty.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (stop.Asked() || (countDone && (!sharing || sharing->Settled()))) {
            end();
        }
    });
    watch.start(50);
    app.exec();
    ending = true;
    follower.Stop(false);
    pipeline.Stop();
    // What can go out without waiting does; a stop never waits for a reader.
    for (LineOutput* output : {&jsonl, &frames}) {
        if (exitCode == 0 && output->Flush(stop) == LineOutput::Flushed::Failed) {
            std::fputs(WriteFailure(*output).c_str(), stderr);
            exitCode = 1;
        }
    }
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
    if (sharing) {
        exitCode = std::max(exitCode, EndSharing(*sharing, sharingFailed));
        sharing.reset();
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
