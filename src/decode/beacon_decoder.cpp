#include "decode/beacon_decoder.h"

#include <cstring>

#include "decode/shared_state.h"
#include "decode/window_link.h"

namespace velkar {

double AssembleBytes(const std::array<std::uint8_t, 5>& bytes, int first, int last, bool isUnsigned)
{
    double result = bytes[first];
    double weight = 1;
    for (int i = first + 1; i <= last; ++i) {
        weight = weight * 256;
        if (i == last && !isUnsigned && bytes[i] > 127) {
            result += (bytes[i] - 256) * weight;
        } else {
            result += bytes[i] * weight;
        }
    }
    return result;
}

std::int16_t ReadS16BE(const SharedState& state, int position)
{
    std::array<std::uint8_t, 5> a{};
    a[2] = state.FrameBuffer[position];
    a[1] = state.FrameBuffer[position + 1];
    return static_cast<std::int16_t>(AssembleBytes(a, 1, 2, false));
}

std::int32_t ReadU16BE(const SharedState& state, int position)
{
    std::array<std::uint8_t, 5> a{};
    a[2] = state.FrameBuffer[position];
    a[1] = state.FrameBuffer[position + 1];
    return static_cast<std::int32_t>(AssembleBytes(a, 1, 2, true));
}

std::uint32_t ReadU32BE(const SharedState& state, int position)
{
    std::array<std::uint8_t, 5> a{};
    a[4] = state.FrameBuffer[position];
    a[3] = state.FrameBuffer[position + 1];
    a[2] = state.FrameBuffer[position + 2];
    a[1] = state.FrameBuffer[position + 3];
    return static_cast<std::uint32_t>(AssembleBytes(a, 1, 4, true));
}

void AppendAddressCharacter(std::string& out, std::uint8_t byte)
{
    // byte / 2 rounded to nearest, an exact half to the even neighbour.
    unsigned code = byte / 2u;
    if ((byte & 1u) != 0 && (code & 1u) != 0) {
        ++code;
    }
    if (code < 128) {
        out += static_cast<char>(code);
    } else {
        out += "\u20AC";  // code 128 in the Windows-1252 code page
    }
}

void FormAddressLine(const SharedState& state, std::string& line)
{
    line.clear();
    for (int p = 9; p <= 14; ++p) {
        AppendAddressCharacter(line, state.FrameBuffer[p]);
    }
    line += " --> ";
    for (int p = 2; p <= 7; ++p) {
        AppendAddressCharacter(line, state.FrameBuffer[p]);
    }
}

namespace {

double U16(const SharedState& s, int position) { return ReadU16BE(s, position); }
double S16(const SharedState& s, int position) { return ReadS16BE(s, position); }

}  // namespace

bool DecodeBeacon(SharedState& state, WindowLink& link)
{
    if (state.StoreFull()) {
        ++state.SkippedBeacons;
        return false;
    }
    FormAddressLine(state, state.AddressLine);
    link.ShowAddressLine(state.AddressLine);

    state.RecordCount = state.RecordCount + 1;
    TlmRecord& r = state.Records[static_cast<std::size_t>(state.RecordCount)];
    r.TimeText = state.TimeText;
    r.ReceptionMs = state.ReceptionMs;
    r.Source = state.CurrentSource;
    std::memcpy(r.Frame.data(), state.FrameBuffer.data() + 1, FrameBytes);
    r.HeardBy.clear();
    r.Conflict = false;
    r.OnboardTime = ReadU32BE(state, 26);

    auto& v = r.Values;
    const auto& fb = state.FrameBuffer;
    v[0] = U16(state, 24);
    v[1] = fb[30];
    v[2] = ReadU32BE(state, 31);
    for (int k = 3; k <= 14; ++k) {
        v[k] = fb[32 + k];
    }
    v[15] = S16(state, 47) * 0.004;
    v[16] = S16(state, 49) * 0.004;
    v[17] = S16(state, 51) * 0.44;
    v[18] = S16(state, 53) / 1100 * 100;
    v[19] = S16(state, 55) / 1100 * 100;
    v[20] = S16(state, 57) / 9800 * 100;
    v[21] = S16(state, 59) / 14.375;
    v[22] = S16(state, 61) / 14.375;
    v[23] = S16(state, 63) / 14.375;
    v[24] = U16(state, 65) * 0.0249;
    v[25] = U16(state, 67) * 0.0009775 * 1000;
    v[26] = U16(state, 69) * 0.0009775 * 1000;
    v[27] = U16(state, 71) * 0.0249;
    v[28] = U16(state, 73) * 0.0009775 * 1000;
    v[29] = U16(state, 75) * 0.0009775 * 1000;
    v[30] = U16(state, 77) * 0.0249;
    v[31] = U16(state, 79) * 0.0009775 * 1000;
    v[32] = U16(state, 81) * 0.0009775 * 1000;
    v[33] = U16(state, 83) * 14.662757;
    v[34] = U16(state, 85) * 0.008993157;
    v[35] = U16(state, 87) * 0.001327547 * 1000;
    v[36] = U16(state, 89) * 0.001327547 * 1000;
    v[37] = U16(state, 91) * 0.005237 * 1000;
    v[38] = U16(state, 93) * 0.008978;
    v[39] = U16(state, 95) * 0.005237 * 1000;
    v[40] = U16(state, 97) * 0.005865;
    v[41] = U16(state, 99) * 0.005237 * 1000;
    v[42] = U16(state, 101) * 0.004311;
    v[43] = U16(state, 103) * 0.372434 - 273.15;
    v[44] = U16(state, 105) * 0.008993;
    v[45] = U16(state, 107) * 14.662757;
    v[46] = U16(state, 109);
    v[47] = U16(state, 111) * 0.372434 - 273.15;
    v[48] = U16(state, 113) * 1.327547;
    v[49] = U16(state, 115) * 0.005865;
    v[50] = U16(state, 117) * 1.327547;
    v[51] = U16(state, 119) * 0.004311;
    v[52] = U16(state, 121) * 0.3976 - 238.57;
    v[53] = U16(state, 123);
    v[54] = U16(state, 125) * 0.3976 - 238.57;
    v[55] = U16(state, 127);
    v[56] = U16(state, 129) * 0.3976 - 238.57;
    v[57] = U16(state, 131);
    v[58] = ReadU32BE(state, 133);
    v[59] = ReadU32BE(state, 137) / 1000.0;
    return true;
}

}  // namespace velkar
