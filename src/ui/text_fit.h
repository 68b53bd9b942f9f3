#pragma once

#include <QFont>
#include <QStringList>

class QLineEdit;

namespace velkar::ui {

// The smallest readable font: 7 pixels.
inline constexpr qreal FontFloorPixels = 7.0;

// The width a line edit has for its text: the style's contents rectangle
// less the side margins the line edit keeps inside it.
int TextRoom(const QLineEdit* box);

// The font at the largest size (not above its own) at which every text
// fits room pixels, but never below FontFloorPixels.
QFont FittedFont(QFont font, const QStringList& texts, int room);

// The widest advance of the texts in the font.
int WidestAdvance(const QFont& font, const QStringList& texts);

}  // namespace velkar::ui
