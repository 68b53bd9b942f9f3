// velkar-decoder: the window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include "output/config_file.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "view/locale_format.h"

namespace {

// The options that only print: answered before any window exists, so they
// work without a display or a platform plugin.
struct TextOptions {
    QCommandLineOption Grab{"grab", "Save a picture of the window to FILE once the logs are read, then quit.", "FILE"};
    QCommandLineOption Where{"where",
                             "Print where the program finds its converter, configuration and screenshot folder, then quit."};

    void AddTo(QCommandLineParser& parser)
    {
        parser.setApplicationDescription("Decoder for the Velkar satellite's telemetry beacon.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(Grab);
        parser.addOption(Where);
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
    velkar::SharedState state;
    state.ImageDir = velkar::ui::DefaultScreenshotDir(dir).toStdString();
    QTextStream out(stdout);
    out << "converter: " << (converter.isEmpty() ? QString("(none)") : converter) << "\n";
    for (const QString& config : velkar::ui::ConfigFiles(dir)) {
        velkar::ReadConfig(config.toStdString(), state);
        out << "configuration: " << config << (QFileInfo::exists(config) ? "" : " (none)") << "\n";
    }
    out << "screenshots: " << QString::fromStdString(state.ImageDir) << "\n";
}

// Runs the printing options; false when the window is wanted.
bool AnswerTextOptions(int argc, char** argv)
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
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerTextOptions(argc, argv)) {
        return 0;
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
    QTimer::singleShot(0, &window, [&] {
        if (!logs.isEmpty()) {
            QStringList absolute;
            for (const QString& log : logs) {
                absolute.append(QDir::current().absoluteFilePath(log));
            }
            window.OpenLogs(absolute);
        }
        if (!grabPath.isEmpty()) {
            QCoreApplication::processEvents();
            const bool saved = window.grab().save(grabPath);
            QCoreApplication::exit(saved ? 0 : 1);
        }
    });
    return QApplication::exec();
}
