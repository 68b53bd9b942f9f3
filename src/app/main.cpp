// velkar-decoder: the window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "intake/tnc_address.h"
#include "output/config_file.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "ui/trends_window.h"
#include "ui/window_picture.h"
#include "view/locale_format.h"

namespace {

// What the command line asks of the window.
struct WindowOptions {
    // Positional arguments, opened together once the event loop runs.
    std::vector<std::string> Logs;
    // Each one is empty when its option was not given.
    std::optional<std::string> Grab, Trends, TrendsMode, Connect, Follow, GrabAfter;
    bool Where = false;
};

QString Q(const std::optional<std::string>& text)
{
    // An absent option yields an empty text, which TrendMode reads as overlay and grabPath as no
    // picture wanted.
    return QString::fromStdString(text.value_or(std::string()));
}

void SetNames()
{
    QCoreApplication::setApplicationName("velkar-decoder");
    QCoreApplication::setApplicationVersion("0.1");
}

void PrintWhere()
{
    // The converter, the configuration files and the default screenshot folder are all looked up
    // from the executable's folder.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString converter = velkar::ui::FindConverter(dir);
    std::string imageDir = velkar::ui::DefaultScreenshotDir(dir).toStdString();
    QTextStream out(stdout);
    out << "converter: " << (converter.isEmpty() ? QString("(none)") : converter) << "\n";
    for (const QString& config : velkar::ui::ConfigFiles(dir)) {
        // imageDir starts at the default folder and goes to ReadConfig for each file in turn, so
        // the folder printed is its value after every file.
        velkar::ReadConfig(config.toStdString(), imageDir);
        // Files that do not exist are still listed, marked "(none)".
        out << "configuration: " << config << (QFileInfo::exists(config) ? "" : " (none)") << "\n";
    }
    out << "screenshots: " << QString::fromStdString(imageDir) << "\n";
}

// "44,47": channel numbers, each once, at most eight; nothing when malformed.
std::optional<std::vector<int>> TrendChannels(const QString& text)
{
    std::vector<int> channels;
    // Example: "44, 47" gives {44, 47}. By contrast, "44,44" and "-1" give nothing, and so does an
    // empty text, since split yields one empty part that toInt refuses.
    for (const QString& part : text.split(',')) {
        bool ok = false;
        const int channel = part.trimmed().toInt(&ok);
        if (!ok || channel < 0 || channel >= velkar::ChannelCount ||
            std::find(channels.begin(), channels.end(), channel) != channels.end()) {
            return std::nullopt;
        }
        channels.push_back(channel);
    }
    // More channels than MaxTrendChannels fail here even when each one is valid.
    if (channels.empty() || static_cast<int>(channels.size()) > velkar::MaxTrendChannels) {
        return std::nullopt;
    }
    return channels;
}

std::optional<velkar::PaneMode> TrendMode(const QString& text)
{
    // An empty text means --trends-mode was not given, so overlay is the default.
    if (text.isEmpty() || text == "overlay") {
        return velkar::PaneMode::Overlay;
    }
    if (text == "stacked") {
        return velkar::PaneMode::Stacked;
    }
    return std::nullopt;
}

// --connect HOST:PORT as the window takes it.
std::optional<std::pair<QString, quint16>> TncAddress(const QString& text)
{
    const auto address = velkar::ParseTncAddress(text.toStdString());
    if (!address) {
        return std::nullopt;
    }
    return std::make_pair(QString::fromStdString(address->Host), quint16{address->Port});
}

// Reads the options; answers --help, --version and --where and refuses
// what is not sound. Returns the exit status when the program ends here.
std::optional<int> ReadOptions(int argc, char** argv, WindowOptions& options)
{
    CLI::App app("Decoder for the Velkar satellite's telemetry beacon.", "velkar-decoder");
    app.set_version_flag("-v,--version", "velkar-decoder 0.1", "Displays version information.");
    app.add_option("--grab", options.Grab, "Save a picture of the window to FILE once the logs are read, then quit.")
        ->type_name("FILE");
    app.add_flag("--where", options.Where,
                 "Print where the program finds its converter, configuration and screenshot folder, then quit.");
    app.add_option("--trends", options.Trends,
                   "Open the Trends window with these channels (0 to 59, comma-separated, at most 8); "
                   "with --grab, save a picture of it (1000 x 700) instead of the main window.")
        ->type_name("CHANNELS");
    app.add_option("--trends-mode", options.TrendsMode, "Panes of the Trends window: overlay (the default) or stacked.")
        ->type_name("MODE");
    app.add_option("--connect", options.Connect,
                   "Connect to a TNC's KISS TCP port at once, as File / Connect to TNC does.")
        ->type_name("HOST:PORT");
    app.add_option("--follow", options.Follow, "Follow a growing log at once, as File / Follow Log does.")
        ->type_name("LOG");
    app.add_option("--grab-after", options.GrabAfter,
                   "With --connect or --follow, --grab waits for N beacons (default 1).")
        ->type_name("N");
    app.add_option("logs", options.Logs, "KISS log files to open.")->type_name("LOG");
    // Usage errors end with status 2 and point to --help.
    const auto usage = [](const std::string& text) {
        std::cerr << "velkar-decoder: " << text << "\nRun velkar-decoder --help for the options.\n";
        return 2;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // app.exit prints the help or version text and returns the status for it, 0 in both cases.
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return usage(error.what());
    }
    // --where is answered before the other checks. A bare QCoreApplication is made only here, so
    // that applicationDirPath and SetNames work without a window.
    if (options.Where) {
        QCoreApplication core(argc, argv);
        SetNames();
        PrintWhere();
        return 0;
    }
    if (options.Trends && !TrendChannels(Q(options.Trends))) {
        return usage("--trends takes 1 to 8 different channel numbers from 0 to 59, comma-separated: " +
                     *options.Trends);
    }
    if (options.Connect && !TncAddress(Q(options.Connect))) {
        return usage(std::string("--connect takes ") + velkar::TncAddressForm + ": " + *options.Connect);
    }
    if (options.Connect && options.Follow) {
        return usage("--connect and --follow do not go together");
    }
    bool count = true;
    // toInt gives 0 for text that is not a number, so this test refuses such text as well as zero
    // and negative counts.
    if (options.GrabAfter && Q(options.GrabAfter).toInt(&count) <= 0) {
        return usage("--grab-after takes a number of beacons: " + *options.GrabAfter);
    }
    // With --trends-mode absent, Q gives an empty text, which counts as overlay. So the
    // dereference in the message runs only when the option was given.
    if (!TrendMode(Q(options.TrendsMode))) {
        return usage("--trends-mode is overlay or stacked: " + *options.TrendsMode);
    }
    return std::nullopt;
}

// How long logs named at start may be read before the window shows.
constexpr int FirstShowWaitMs = 150;

}  // namespace

int main(int argc, char** argv)
{
    WindowOptions options;
    // A status here means help, version, --where or a usage error ended the program before any
    // window was made.
    if (const std::optional<int> status = ReadOptions(argc, argv, options)) {
        return *status;
    }

    QApplication app(argc, argv);
    SetNames();
    QApplication::setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));

    velkar::ui::MainWindow window(QCoreApplication::applicationDirPath(),
                                  velkar::LocaleFormat::FromEnvironment());

    QStringList logs;
    for (const std::string& log : options.Logs) {
        logs.append(QString::fromStdString(log));
    }
    // Logs named here are read before the window first shows, so that it
    // opens with their records rather than empty and then again filled; a
    // read that takes longer shows the window and its progress meanwhile.
    if (logs.isEmpty()) {
        window.show();
    } else {
        QObject::connect(&window, &velkar::ui::MainWindow::openFinished, &window, [&window] { window.show(); },
                         Qt::SingleShotConnection);
        // The two shows race, and the later one finds the window visible and changes nothing.
        QTimer::singleShot(FirstShowWaitMs, &window, [&window] { window.show(); });
    }
    const QString grabPath = Q(options.Grab);
    const bool trends = options.Trends.has_value();
    // What follows the logs named: a live session, Trends, the picture;
    // once their Open has ended, its last status shown.
    const auto afterLogs = [&] {
        // The main window is pictured unless Trends opens, in which case the Trends window is
        // pictured instead.
        QWidget* pictured = &window;
        if (options.Connect) {
            const auto address = TncAddress(Q(options.Connect));
            // The dialog hook is replaced by one returning the command line's address before
            // ConnectToTnc runs. ReadOptions already checked the address, so it holds a value.
            window.TncDialog = [address] { return address; };
            window.ConnectToTnc();
        } else if (options.Follow) {
            // The path is made absolute against the current folder when this runs.
            const QString log = QDir::current().absoluteFilePath(Q(options.Follow));
            window.FollowDialog = [log] { return log; };
            window.FollowLog();
        }
        if (trends) {
            velkar::ui::TrendsWindow* trendsWindow = velkar::ui::OpenTrends(window);
            // Both dereferences hold because ReadOptions refused bad values for these options.
            trendsWindow->SetPaneMode(*TrendMode(Q(options.TrendsMode)));
            trendsWindow->SetChannels(*TrendChannels(Q(options.Trends)));
            if (!grabPath.isEmpty()) {
                // The Trends picture is 1000 by 700, as the --trends help states.
                trendsWindow->resize(1000, 700);
            }
            pictured = trendsWindow;
        }
        if (grabPath.isEmpty()) {
            return;
        }
        // done is shared by every copy of grab, including the one inside check, so the picture is
        // saved and the program exits once even when storeChanged keeps arriving.
        const auto grab = [pictured, grabPath, done = std::make_shared<bool>(false)] {
            if (std::exchange(*done, true)) {
                return;
            }
            // Twice: the plot lays out, then draws for its width.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            const bool saved = velkar::ui::WindowPicture(*pictured).save(grabPath);
            if (!saved) {
                QTextStream(stderr) << grabPath << " could not be written\n";
            }
            // The exit status is 1 when the picture could not be saved.
            QCoreApplication::exit(saved ? 0 : 1);
        };
        // With logs alone, their records are in by now, so the picture is taken at once. Live
        // input must first bring beacons.
        if (!options.Connect && !options.Follow) {
            grab();
            return;
        }
        const int wanted = options.GrabAfter ? Q(options.GrabAfter).toInt() : 1;
        auto check = [&window, wanted, grab] {
            // The cap at MaxRecords lets a --grab-after larger than the store still fire once the
            // store is full.
            if (window.Store().RecordCount() >= std::min(wanted, velkar::MaxRecords)) {
                grab();
            }
        };
        // Queued, so the check runs from the event loop after the signal's emitter returns.
        QObject::connect(&window, &velkar::ui::MainWindow::storeChanged, &window, check, Qt::QueuedConnection);
        // This first check fires at once if enough records are already stored.
        check();
    };
    // A zero-delay timer runs this once the event loop has started. The locals of main that [&]
    // captures outlive exec.
    QTimer::singleShot(0, &window, [&] {
        if (logs.isEmpty()) {
            afterLogs();
            return;
        }
        QStringList absolute;
        for (const QString& log : logs) {
            absolute.append(QDir::current().absoluteFilePath(log));
        }
        // afterLogs waits, once only, for the open to finish, so live input, Trends and the
        // picture all see the logs' records.
        QObject::connect(&window, &velkar::ui::MainWindow::openFinished, &window, afterLogs, Qt::SingleShotConnection);
        window.OpenLogs(absolute);
    });
    return QApplication::exec();
}
