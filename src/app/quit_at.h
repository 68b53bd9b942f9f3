#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace velkar {

// Quits the application at the deadline. QTimer keeps its milliseconds in an
// int (about 24.8 days), so a longer wait is made of day-long steps.
inline void QuitAt(std::chrono::steady_clock::time_point deadline, QObject* context)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
        QCoreApplication::quit();
        return;
    }
    const auto step = std::min<std::chrono::milliseconds>(left, std::chrono::hours(24));
    QTimer::singleShot(step, context, [deadline, context] { QuitAt(deadline, context); });
}

}  // namespace velkar
