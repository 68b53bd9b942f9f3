// The Trends window's place in the main window.
#include "ui/main_window.h"

#include <QMenu>

#include "ui/trends_window.h"

namespace velkar::ui {

void MainWindow::BuildTrends()
{
    QAction* trends = viewMenu_->addAction("Trends\u2026", this, [this] { OpenTrends(*this); });
    trends->setObjectName("MenuViewTrends");
    connect(this, &MainWindow::channelCaptionDoubleClicked, this,
            [this](int channel) { OpenTrends(*this)->AddChannel(channel); });
}

}  // namespace velkar::ui
