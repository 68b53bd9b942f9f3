#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>

namespace velkar::ui {

// 15 twips make one pixel at 96 dots per inch.
inline QRect Twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// A 0xBBGGRR colour number.
inline QColor Bgr(std::uint32_t value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// The window face (buttons, frames, the status row): the colour the
// screenshot converter makes transparent.
inline QColor FaceColour() { return QColor(240, 240, 240); }

inline constexpr int InnerWidth = 685;   // 10275 twips
inline constexpr int InnerHeight = 687;  // 10305 twips

}  // namespace velkar::ui
