#pragma once

#include <QProxyStyle>

namespace velkar::ui {

// The value boxes' look: a 1 px grey border around the palette's base
// colour, the text 1 px inside the border at the sides. Drawn by the style
// rather than a style sheet, which cost each of the 60 boxes a sheet of its
// own to parse and polish.
class ValueBoxStyle : public QProxyStyle {
public:
    static QColor BorderColour();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

}  // namespace velkar::ui
