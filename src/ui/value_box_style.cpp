/*
 * Draws the value boxes' line edits through a proxy style. The panel primitive paints the base
 * colour and a Border-wide grey edge itself, and the separate frame primitive is suppressed. The
 * contents rectangle and the reported frame width are set from the same Border, so painting, text
 * placement and size hints all agree on the one pixel.
 */
#include "ui/value_box_style.h"

#include <QPainter>
#include <QStyleOption>

namespace velkar::ui {

namespace {

constexpr int Border = 1;
constexpr int SidePadding = 1;

}  // namespace

QColor ValueBoxStyle::BorderColour()
{
    return QColor(0x8c, 0x8c, 0x8c);
}

void ValueBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    switch (element) {
    case PE_PanelLineEdit: {
        // The background under the whole box, then each side's line as a
        // smoothed rectangle (bottom, right, left, top), so that a scale of
        // 1.5 blends the lines and their corners as before.
        painter->fillRect(option->rect, option->palette.base());
        const QRectF box(option->rect);
        // Each side is a Border-thick strip along one edge, so every corner pixel is covered by
        // both of the strips that meet there.
        const QRectF sides[] = {
            {box.x(), box.y() + box.height() - Border, box.width(), Border},
            {box.x() + box.width() - Border, box.y(), Border, box.height()},
            {box.x(), box.y(), Border, box.height()},
            {box.x(), box.y(), box.width(), Border},
        };
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(BorderColour());
        for (const QRectF& side : sides) {
            painter->drawRect(side);
        }
        painter->restore();
        return;
    }
    case PE_FrameLineEdit:
        return;  // the panel draws the border
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

QRect ValueBoxStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    if (element == SE_LineEditContents) {
        // Example: a 100x20 box gives contents inset 2 px at the left and right and 1 px at the
        // top and bottom, 96x18 in all; visualRect mirrors that for right-to-left layouts.
        const QRect inside =
            option->rect.adjusted(Border + SidePadding, Border, -(Border + SidePadding), -Border);
        return visualRect(option->direction, option->rect, inside);
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

int ValueBoxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The frame width reported to the rest of the style matches the drawn border, so size hints
    // leave exactly that much room for it.
    if (metric == PM_DefaultFrameWidth) {
        return Border;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace velkar::ui
