#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "decode/channel_table.h"

namespace velkar {

// One step of a channel's scaling, applied in order to the raw number.
struct ScaleStep {
    enum Op : std::uint8_t { None, Multiply, Divide, Subtract };
    Op Kind = None;
    double Operand = 0;
};

// How the grid shows a channel's value.
enum class DisplayKind : std::uint8_t {
    Number,       // the locale's number text
    Hex,          // "0x1202"
    Mode,         // 1 SAFE, 2 NORM
    Count,        // a whole number
    OnOff,        // not 0: ON
    Power,        // 21 ON, 22 OFF, else ERR
    ChargeState,  // below 512 CHAR, else DISCHAR
    Threshold,    // 512 and more ON
    Date,         // seconds since 1970
};

// Where a channel lies in a beacon frame and how its value is made.
struct FieldLayout {
    int Position;  // first byte, 1-based (1 = KISS command byte)
    int Size;      // 1, 2 or 4 bytes, big-endian
    bool Signed;   // two's complement (2-byte fields)
    std::array<ScaleStep, 2> Steps;
    DisplayKind Display;
};

namespace layout {
constexpr ScaleStep Mul(double x) { return {ScaleStep::Multiply, x}; }
constexpr ScaleStep Div(double x) { return {ScaleStep::Divide, x}; }
constexpr ScaleStep Sub(double x) { return {ScaleStep::Subtract, x}; }
constexpr FieldLayout Raw(int position, int size, DisplayKind display = DisplayKind::Number)
{
    return {position, size, false, {}, display};
}
constexpr FieldLayout U16(int position, ScaleStep a, ScaleStep b = {})
{
    return {position, 2, false, {a, b}, DisplayKind::Number};
}
constexpr FieldLayout S16(int position, ScaleStep a, ScaleStep b = {})
{
    return {position, 2, true, {a, b}, DisplayKind::Number};
}
constexpr FieldLayout Flag(int position) { return Raw(position, 1, DisplayKind::OnOff); }
}  // namespace layout

// The beacon: every channel's field, in channel order.
inline constexpr std::array<FieldLayout, ChannelCount> BeaconLayout = [] {
    using namespace layout;
    using D = DisplayKind;
    constexpr ScaleStep mV = Mul(1000);
    return std::array<FieldLayout, ChannelCount>{{
        Raw(24, 2, D::Hex),                                            // 0 packet id
        Raw(30, 1, D::Mode),                                           // 1
        Raw(31, 4, D::Count),                                          // 2
        Flag(35), Flag(36), Flag(37), Flag(38), Flag(39), Flag(40), Flag(41),  // 3-9
        Raw(42, 1, D::Power),                                          // 10
        Flag(43), Flag(44), Flag(45), Flag(46),                        // 11-14
        S16(47, Mul(0.004)), S16(49, Mul(0.004)), S16(51, Mul(0.44)),  // 15-17
        S16(53, Div(1100), Mul(100)), S16(55, Div(1100), Mul(100)),    // 18-19
        S16(57, Div(9800), Mul(100)),                                  // 20
        S16(59, Div(14.375)), S16(61, Div(14.375)), S16(63, Div(14.375)),  // 21-23
        U16(65, Mul(0.0249)), U16(67, Mul(0.0009775), mV), U16(69, Mul(0.0009775), mV),  // 24-26
        U16(71, Mul(0.0249)), U16(73, Mul(0.0009775), mV), U16(75, Mul(0.0009775), mV),  // 27-29
        U16(77, Mul(0.0249)), U16(79, Mul(0.0009775), mV), U16(81, Mul(0.0009775), mV),  // 30-32
        U16(83, Mul(14.662757)), U16(85, Mul(0.008993157)),            // 33-34
        U16(87, Mul(0.001327547), mV), U16(89, Mul(0.001327547), mV),  // 35-36
        U16(91, Mul(0.005237), mV), U16(93, Mul(0.008978)),            // 37-38
        U16(95, Mul(0.005237), mV), U16(97, Mul(0.005865)),            // 39-40
        U16(99, Mul(0.005237), mV), U16(101, Mul(0.004311)),           // 41-42
        U16(103, Mul(0.372434), Sub(273.15)), U16(105, Mul(0.008993)),  // 43-44
        U16(107, Mul(14.662757)), Raw(109, 2, D::ChargeState),         // 45-46
        U16(111, Mul(0.372434), Sub(273.15)), U16(113, Mul(1.327547)),  // 47-48
        U16(115, Mul(0.005865)), U16(117, Mul(1.327547)), U16(119, Mul(0.004311)),  // 49-51
        U16(121, Mul(0.3976), Sub(238.57)), Raw(123, 2, D::Threshold),  // 52-53
        U16(125, Mul(0.3976), Sub(238.57)), Raw(127, 2, D::Threshold),  // 54-55
        U16(129, Mul(0.3976), Sub(238.57)), Raw(131, 2, D::Threshold),  // 56-57
        Raw(133, 4, D::Date),                                          // 58 on-board time
        {137, 4, false, {Div(1000)}, D::Number},                       // 59
    }};
}();

// Fields outside the channels.
constexpr FieldLayout OnboardTimeField{26, 4, false, {}, DisplayKind::Date};
constexpr int DestinationPosition = 2;   // 6 address characters
constexpr int SourcePosition = 9;        // 6 address characters
constexpr int AddressLength = 6;

// The raw number of a field in a frame (frame[0] is position 1).
constexpr std::int64_t RawValue(const FieldLayout& field, const std::uint8_t* frame)
{
    std::uint64_t raw = 0;
    for (int k = 0; k < field.Size; ++k) {
        raw = (raw << 8) | frame[field.Position - 1 + k];
    }
    if (field.Signed && field.Size == 2) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
    }
    return static_cast<std::int64_t>(raw);
}

// The channel's value: its raw number through its steps, in double.
constexpr double ScaledValue(const FieldLayout& field, double raw)
{
    double value = raw;
    for (const ScaleStep& step : field.Steps) {
        switch (step.Kind) {
        case ScaleStep::Multiply: value = value * step.Operand; break;
        case ScaleStep::Divide: value = value / step.Operand; break;
        case ScaleStep::Subtract: value = value - step.Operand; break;
        case ScaleStep::None: break;
        }
    }
    return value;
}

// "raw × 0.0009775 × 1000", "raw (seconds since 1970)": how the value is made.
std::string FormulaText(const FieldLayout& field);

}  // namespace velkar
