// The Trends window's place in the main window.
#include "ui/main_window.h"

#include <QMenu>

#include "ui/trends_window.h"

namespace velkar::ui {

void MainWindow::BuildTrends()
{
    // From the menu Trends starts with the channel chosen here.
    QAction* trends = viewMenu_->addAction("&Trends\u2026", this, [this] {
        TrendsWindow* window = OpenTrends(*this);
        if (window->Channels().empty() && chosen_ >= 0) {
            window->AddChannel(chosen_);
        }
    });
    trends->setObjectName("MenuViewTrends");
    trends->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(this, &MainWindow::channelCaptionDoubleClicked, this,
            [this](int channel) { OpenTrends(*this)->AddChannel(channel); });
}

}  // namespace velkar::ui
