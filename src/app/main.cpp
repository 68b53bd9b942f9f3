// velkar-decoder: the window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "intake/tnc_address.h"
#include "output/config_file.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "ui/trends_window.h"
#include "view/locale_format.h"

namespace {

// The options that only print: answered before any window exists, so they
// work without a display or a platform plugin.
struct TextOptions {
    QCommandLineOption Grab{"grab", "Save a picture of the window to FILE once the logs are read, then quit.", "FILE"};
    QCommandLineOption Where{"where",
                             "Print where the program finds its converter, configuration and screenshot folder, then quit."};
    QCommandLineOption Trends{"trends",
                              "Open the Trends window with these channels (0 to 59, comma-separated, at most 8); "
                              "with --grab, save a picture of it (1000 x 700) instead of the main window.",
                              "CHANNELS"};
    QCommandLineOption TrendsMode{"trends-mode", "Panes of the Trends window: overlay (the default) or stacked.", "MODE"};
    QCommandLineOption Connect{"connect", "Connect to a TNC's KISS TCP port at once, as File / Connect to TNC does.",
                               "HOST:PORT"};
    QCommandLineOption Follow{"follow", "Follow a growing log at once, as File / Follow Log does.", "LOG"};
    QCommandLineOption GrabAfter{"grab-after", "With --connect or --follow, --grab waits for N beacons (default 1).",
                                 "N"};

    void AddTo(QCommandLineParser& parser)
    {
        parser.setApplicationDescription("Decoder for the Velkar satellite's telemetry beacon.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(Grab);
        parser.addOption(Where);
        parser.addOption(Trends);
        parser.addOption(TrendsMode);
        parser.addOption(Connect);
        parser.addOption(Follow);
        parser.addOption(GrabAfter);
        parser.addPositionalArgument("logs", "KISS log files to open.", "[LOG...]");
    }
};

void SetNames()
{
    QCoreApplication::setApplicationName("velkar-decoder");
    QCoreApplication::setApplicationVersion("0.1");
}

void PrintWhere()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString converter = velkar::ui::FindConverter(dir);
    std::string imageDir = velkar::ui::DefaultScreenshotDir(dir).toStdString();
    QTextStream out(stdout);
    out << "converter: " << (converter.isEmpty() ? QString("(none)") : converter) << "\n";
    for (const QString& config : velkar::ui::ConfigFiles(dir)) {
        velkar::ReadConfig(config.toStdString(), imageDir);
        out << "configuration: " << config << (QFileInfo::exists(config) ? "" : " (none)") << "\n";
    }
    out << "screenshots: " << QString::fromStdString(imageDir) << "\n";
}

// "44,47": channel numbers, each once, at most eight; nothing when malformed.
std::optional<std::vector<int>> TrendChannels(const QString& text)
{
    std::vector<int> channels;
    for (const QString& part : text.split(',')) {
        bool ok = false;
        const int channel = part.trimmed().toInt(&ok);
        if (!ok || channel < 0 || channel >= velkar::ChannelCount ||
            std::find(channels.begin(), channels.end(), channel) != channels.end()) {
            return std::nullopt;
        }
        channels.push_back(channel);
    }
    if (channels.empty() || static_cast<int>(channels.size()) > velkar::MaxTrendChannels) {
        return std::nullopt;
    }
    return channels;
}

std::optional<velkar::PaneMode> TrendMode(const QString& text)
{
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

// Runs the printing options and checks the others; false when the window
// is wanted.
bool AnswerTextOptions(int argc, char** argv, int& status)
{
    QCoreApplication core(argc, argv);
    SetNames();
    QCommandLineParser parser;
    TextOptions options;
    options.AddTo(parser);
    parser.process(core);  // --help, --version and errors end here
    if (parser.isSet(options.Where)) {
        PrintWhere();
        return true;
    }
    const auto usage = [&](const QString& text) {
        QTextStream(stderr) << QCoreApplication::applicationName() << ": " << text << "\n";
        status = 1;
        return true;
    };
    if (parser.isSet(options.Trends) && !TrendChannels(parser.value(options.Trends))) {
        return usage("--trends takes 1 to 8 different channel numbers from 0 to 59, comma-separated: " +
                     parser.value(options.Trends));
    }
    if (parser.isSet(options.Connect) && !TncAddress(parser.value(options.Connect))) {
        return usage(QString("--connect takes ") + velkar::TncAddressForm + ": " + parser.value(options.Connect));
    }
    if (parser.isSet(options.Connect) && parser.isSet(options.Follow)) {
        return usage("--connect and --follow do not go together");
    }
    bool count = true;
    if (parser.isSet(options.GrabAfter) && parser.value(options.GrabAfter).toInt(&count) <= 0) {
        return usage("--grab-after takes a number of beacons: " + parser.value(options.GrabAfter));
    }
    if (!TrendMode(parser.value(options.TrendsMode))) {
        return usage("--trends-mode is overlay or stacked: " + parser.value(options.TrendsMode));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    if (AnswerTextOptions(argc, argv, status)) {
        return status;
    }

    QApplication app(argc, argv);
    SetNames();
    QApplication::setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));
    QCommandLineParser parser;
    TextOptions options;
    options.AddTo(parser);
    parser.process(app);

    velkar::ui::MainWindow window(QCoreApplication::applicationDirPath(),
                                  velkar::LocaleFormat::FromEnvironment());
    window.show();

    const QStringList logs = parser.positionalArguments();
    const QString grabPath = parser.value(options.Grab);
    const bool trends = parser.isSet(options.Trends);
    QTimer::singleShot(0, &window, [&] {
        if (!logs.isEmpty()) {
            QStringList absolute;
            for (const QString& log : logs) {
                absolute.append(QDir::current().absoluteFilePath(log));
            }
            window.OpenLogs(absolute);
        }
        QWidget* pictured = &window;
        if (parser.isSet(options.Connect)) {
            const auto address = TncAddress(parser.value(options.Connect));
            window.TncDialog = [address] { return address; };
            window.ConnectToTnc();
        } else if (parser.isSet(options.Follow)) {
            const QString log = QDir::current().absoluteFilePath(parser.value(options.Follow));
            window.FollowDialog = [log] { return log; };
            window.FollowLog();
        }
        if (trends) {
            velkar::ui::TrendsWindow* trendsWindow = velkar::ui::OpenTrends(window);
            trendsWindow->SetPaneMode(*TrendMode(parser.value(options.TrendsMode)));
            trendsWindow->SetChannels(*TrendChannels(parser.value(options.Trends)));
            if (!grabPath.isEmpty()) {
                trendsWindow->resize(1000, 700);
            }
            pictured = trendsWindow;
        }
        if (grabPath.isEmpty()) {
            return;
        }
        const auto grab = [pictured, grabPath, done = std::make_shared<bool>(false)] {
            if (std::exchange(*done, true)) {
                return;
            }
            // Twice: the plot lays out, then draws for its width.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            const bool saved = pictured->grab().save(grabPath);
            if (!saved) {
                QTextStream(stderr) << grabPath << " could not be written\n";
            }
            QCoreApplication::exit(saved ? 0 : 1);
        };
        if (!parser.isSet(options.Connect) && !parser.isSet(options.Follow)) {
            grab();
            return;
        }
        const int wanted = parser.isSet(options.GrabAfter) ? parser.value(options.GrabAfter).toInt() : 1;
        auto check = [&window, wanted, grab] {
            if (window.Store().RecordCount() >= std::min(wanted, velkar::MaxRecords)) {
                grab();
            }
        };
        QObject::connect(&window, &velkar::ui::MainWindow::storeChanged, &window, check, Qt::QueuedConnection);
        check();
    });
    return QApplication::exec();
}
