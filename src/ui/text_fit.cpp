#include "ui/text_fit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <cmath>
#include <vector>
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
    // Shaping is the cost: each text is measured once per font, and only
    // those whose characters' advances add up to near the widest sum are
    // shaped at all (kerning takes far less than a tenth off a text).
    static QHash<QString, QHash<QString, int>> measured;
    static QHash<QString, QHash<QChar, int>> characters;
    const QString key = font.key();
    QHash<QString, int>& widths = measured[key];
    QHash<QChar, int>& advances = characters[key];
    const QFontMetrics metrics(font);
    std::vector<int> sums;
    sums.reserve(static_cast<std::size_t>(texts.size()));
    int widestSum = 0;
    for (const QString& text : texts) {
        int sum = 0;
        for (const QChar c : text) {
            auto known = advances.constFind(c);
            if (known == advances.constEnd()) {
                known = advances.insert(c, metrics.horizontalAdvance(c));
            }
            sum += *known;
        }
        sums.push_back(sum);
        widestSum = std::max(widestSum, sum);
    }
    int widest = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (sums[static_cast<std::size_t>(i)] * 10 < widestSum * 9) {
            continue;
        }
        auto known = widths.constFind(texts[i]);
        if (known == widths.constEnd()) {
            known = widths.insert(texts[i], metrics.horizontalAdvance(texts[i]));
        }
        widest = std::max(widest, *known);
    }
    return widest;
}

namespace {

QFont AtSize(const QFont& font, qreal points)
{
    QFont sized = font;
    sized.setPointSizeF(points);
    return sized;
}

bool Readable(const QFont& font)
{
    return font.pointSizeF() > 0 && QFontInfo(font).pixelSize() >= FontFloorPixels;
}

}  // namespace

QFont FittedFont(QFont font, const QStringList& texts, int room)
{
    constexpr qreal Step = 0.25;
    const qreal own = font.pointSizeF();
    const int widest = WidestAdvance(font, texts);
    if (widest <= room || room <= 0 || own <= 0) {
        return font;
    }
    // Widths grow about in proportion to the size, a little faster where
    // advances round up: start at the size that proportion gives, go down
    // until all fits, then up while the next size still fits. Each size
    // tried loads a font of its own, the cost here.
    qreal points = own - Step * std::max(1.0, std::floor((own - own * room / widest) / Step));
    while (points > Step && WidestAdvance(AtSize(font, points), texts) > room) {
        const QFont smaller = AtSize(font, points - Step);
        if (!Readable(smaller)) {
            return AtSize(font, points);
        }
        points -= Step;
    }
    while (points + Step < own && WidestAdvance(AtSize(font, points + Step), texts) <= room) {
        points += Step;
    }
    return AtSize(font, points);
}

}  // namespace velkar::ui
