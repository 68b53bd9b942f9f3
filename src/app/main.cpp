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

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("velkar-decoder");
    QApplication::setApplicationVersion("0.1");
    QApplication::setWindowIcon(QIcon(":/velkar/velkar-decoder.svg"));

    QCommandLineParser parser;
    parser.setApplicationDescription("Decoder for the Velkar satellite's telemetry beacon.");
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption grab("grab", "Save a picture of the window to FILE once the logs are read, then quit.",
                            "FILE");
    parser.addOption(grab);
    QCommandLineOption where("where", "Print where the program finds its converter, configuration and screenshot folder, then quit.");
    parser.addOption(where);
    parser.addPositionalArgument("logs", "KISS log files to open.", "[LOG...]");
    parser.process(app);

    if (parser.isSet(where)) {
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
        return 0;
    }

    velkar::ui::MainWindow window(QCoreApplication::applicationDirPath(),
                                  velkar::LocaleFormat::FromEnvironment());
    window.show();

    const QStringList logs = parser.positionalArguments();
    const QString grabPath = parser.value(grab);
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
