// --seconds beyond what a QTimer holds (an int of milliseconds) must not end
// a run early, and a near deadline still ends it.
#include <QElapsedTimer>
#include <QTest>

#include "app/quit_at.h"

using namespace velkar;

class QuitAtTest : public QObject {
    Q_OBJECT
private slots:
    void Deadlines()
    {
        // 4,294,968 s is 2^32 ms and a little: taken as an int it wrapped to
        // well under a second.
        for (const long long seconds : {4294968LL, 31536000LL}) {
            QObject context;
            QuitAt(std::chrono::steady_clock::now() + std::chrono::seconds(seconds), &context);
            QTimer::singleShot(1500, &context, [] { QCoreApplication::exit(7); });
            QCOMPARE(QCoreApplication::exec(), 7);
        }
        QObject context;
        QElapsedTimer took;
        took.start();
        QuitAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), &context);
        QTimer::singleShot(5000, &context, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(took.elapsed() >= 99);
    }
};

QTEST_GUILESS_MAIN(QuitAtTest)
#include "quit_at_test.moc"
