#pragma once

#include <QImage>

class QWidget;

namespace velkar::ui {

// A shown window as it stands on the screen, its pending updates painted:
// the pixels its backing store already holds where the platform keeps them
// in memory, so the window is not painted a second time; else the window
// painted anew into a picture.
QImage WindowPicture(QWidget& window);

}  // namespace velkar::ui
