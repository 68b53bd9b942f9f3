// A bare Qt window of the main window's size, shown and grabbed to a file:
// what the decoder's start-up is measured against.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QMainWindow window;
    window.menuBar()->addMenu("File");
    auto* inner = new QWidget(&window);
    inner->setFixedSize(685, 687);
    window.setCentralWidget(inner);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        QCoreApplication::processEvents();
        QCoreApplication::exit(window.grab().save(path) ? 0 : 1);
    });
    return QApplication::exec();
}
