/*
 * Renders a field's scaling steps as text, for example Mul(0.0009775) then Mul(1000) gives "raw ×
 * 0.0009775 × 1000".
 */
#include "decode/beacon_layout.h"

#include "decode/shortest_double.h"

namespace velkar {

std::string FormulaText(const FieldLayout& field)
{
    std::string text = "raw";
    for (const ScaleStep& step : field.Steps) {
        switch (step.Kind) {
        case ScaleStep::Multiply: text += " \u00D7 "; break;
        case ScaleStep::Divide: text += " / "; break;
        case ScaleStep::Subtract: text += " \u2212 "; break;
        // An unused step slot adds no operator and no operand.
        case ScaleStep::None: continue;
        }
        text += ShortestDouble(step.Operand, false);
    }
    if (field.Display == DisplayKind::Date) {
        text += " (seconds since 1970)";
    }
    return text;
}

}  // namespace velkar
