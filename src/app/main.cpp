// velkar-decoder: the window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include "ui/main_window.h"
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
    parser.addPositionalArgument("logs", "KISS log files to open.", "[LOG...]");
    parser.process(app);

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
