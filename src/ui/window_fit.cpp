/*
 * Places windows against the screen they share with an anchor. PlaceBeside takes the anchor's
 * frame and its screen's available area, fits the window's size, chooses a side and clamps the
 * position. KeepTitleInView raises a dialog's minimum width to what its title needs, capped at the
 * screen's width.
 */
#include "ui/window_fit.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace velkar::ui {

namespace {

// Title bars draw their text bold and keep room for their buttons and icon.
constexpr int TitleBarButtons = 160;

}  // namespace

void PlaceBeside(QWidget& window, const QWidget& anchor)
{
    QScreen* screen = anchor.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect near = anchor.frameGeometry();
    // Before it is shown a window has no frame: take the anchor's.
    const QSize chrome = window.isVisible() ? window.frameGeometry().size() - window.size()
                                            : anchor.frameGeometry().size() - anchor.size();
    // Shrinks the window to the area less its frame, and never below 1x1.
    const QSize size = window.size().boundedTo(area.size() - chrome).expandedTo(QSize(1, 1));
    const int gap = 8;
    const int width = size.width() + chrome.width();
    int x = near.right() + 1 + gap;
    // Example: with an anchor whose right edge is at 1000 on an area ending at 1919, a frame 600
    // wide starts at 1009 and ends at 1608, so it fits. Otherwise the left side is tried, and then
    // the edge of whichever side is wider.
    if (x + width - 1 > area.right()) {
        const int left = near.left() - gap - width;
        const bool leftRoom = left >= area.left();
        const int rightRoom = area.right() - near.right();
        const int leftSide = near.left() - area.left();
        x = leftRoom ? left : (rightRoom >= leftSide ? area.right() + 1 - width : area.left());
    }
    // Keeps the anchor's top, clamped so the frame's bottom stays in the area; std::max keeps
    // clamp's bounds in order.
    const int y = std::clamp(near.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height() - chrome.height()));
    window.resize(size);
    window.move(std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - width)), y);
}

void KeepTitleInView(QWidget& dialog)
{
    QFont bold = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    bold.setBold(true);
    const int wanted = QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + TitleBarButtons;
    // Without a screen, the wanted width is used uncapped.
    const int most = dialog.screen() != nullptr ? dialog.screen()->availableGeometry().width() : wanted;
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), std::min(wanted, most)));
}

}  // namespace velkar::ui
