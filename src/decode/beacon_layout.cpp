#include "decode/beacon_layout.h"

#include <charconv>

namespace velkar {

namespace {

std::string ShortestText(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

}  // namespace

std::string FormulaText(const FieldLayout& field)
{
    std::string text = "raw";
    for (const ScaleStep& step : field.Steps) {
        switch (step.Kind) {
        case ScaleStep::Multiply: text += " \u00D7 "; break;
        case ScaleStep::Divide: text += " / "; break;
        case ScaleStep::Subtract: text += " \u2212 "; break;
        case ScaleStep::None: continue;
        }
        text += ShortestText(step.Operand);
    }
    if (field.Display == DisplayKind::Date) {
        text += " (seconds since 1970)";
    }
    return text;
}

}  // namespace velkar
