#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include "ui/main_window.h"

namespace velkar::test {

// A control of the window by its object name; fails the test when missing.
template <typename T>
T* Control(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control named %s", qPrintable(name));
    }
    return found;
}

// The pixel at p of what the widget draws, in its own logical coordinates.
inline QColor DrawnPixel(QWidget* widget, QPoint p)
{
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(p.x() * ratio), int(p.y() * ratio)));
}

}  // namespace velkar::test
