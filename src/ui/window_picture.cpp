/*
 * Captures a shown widget's window as an image. When the backing store is an in-memory image
 * covering the window, it copies those pixels; otherwise it grabs the window by painting it again.
 */
#include "ui/window_picture.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace velkar::ui {

QImage WindowPicture(QWidget& window)
{
    // Delivers pending update requests first, so the backing store holds the latest paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const QWindow* handle = window.windowHandle();
    QBackingStore* store = window.isWindow() ? window.backingStore() : nullptr;
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    if (handle != nullptr && handle->isExposed() && device != nullptr && device->devType() == QInternal::Image) {
        const auto* painted = static_cast<const QImage*>(device);
        const qreal ratio = painted->devicePixelRatio();
        const QRect area(0, 0, static_cast<int>(std::ceil(window.width() * ratio)),
                         static_cast<int>(std::ceil(window.height() * ratio)));
        // Falls back to grab when the stored image is null or smaller than the window at its pixel
        // ratio.
        if (!painted->isNull() && painted->rect().contains(area)) {
            QImage picture = painted->copy(area);
            picture.setDevicePixelRatio(ratio);
            return picture;
        }
    }
    return window.grab().toImage();
}

}  // namespace velkar::ui
