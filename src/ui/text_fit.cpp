#include "ui/text_fit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace velkar::ui {

namespace {

// Qt draws a line edit's text this far inside its contents rectangle.
constexpr int LineEditSideMargin = 2;

}  // namespace

int TextRoom(const QLineEdit* box)
{
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (box->isReadOnly()) {
        option.state |= QStyle::State_ReadOnly;
    }
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const QMargins margins = box->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * LineEditSideMargin;
}

int WidestAdvance(const QFont& font, const QStringList& texts)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return widest;
}

QFont FittedFont(QFont font, const QStringList& texts, int room)
{
    while (WidestAdvance(font, texts) > room) {
        QFont smaller = font;
        smaller.setPointSizeF(font.pointSizeF() - 0.25);
        if (QFontInfo(smaller).pixelSize() < FontFloorPixels || smaller.pointSizeF() <= 0) {
            break;
        }
        font = smaller;
    }
    return font;
}

}  // namespace velkar::ui
