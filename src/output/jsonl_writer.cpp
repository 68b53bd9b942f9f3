#include "output/jsonl_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "decode/shared_state.h"
#include "decode/utc_time.h"

namespace velkar {

std::string ShortestDouble(double value)
{
    if (!std::isfinite(value)) {
        return "null";  // JSON has no NaN or infinity
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string JsonString(const std::string& utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string RecordsAsJsonLines(const SharedState& state)
{
    std::string keys[ChannelCount];
    for (int c = 0; c < ChannelCount; ++c) {
        keys[c] = JsonString(std::string(ChannelTable[c].Caption));
    }
    std::string out;
    int n = 0;
    for (const TlmRecord& r : state.Stored()) {
        out += "{\"record\": " + std::to_string(++n);
        out += ", \"reception_time\": " + JsonString(r.TimeText);
        out += ", \"onboard_time\": " + std::to_string(r.OnboardTime);
        out += ", \"channels\": {";
        for (int c = 0; c < ChannelCount; ++c) {
            if (c > 0) {
                out += ", ";
            }
            out += keys[c];
            out += ": ";
            out += ShortestDouble(r.Values[static_cast<std::size_t>(c)]);
        }
        // Fields added later come after the first ones, which stay in place.
        out += "}, \"reception_utc\": ";
        out += r.ReceptionMs >= 0 ? JsonString(IsoUtc(r.ReceptionMs, true)) : std::string("null");
        out += ", \"source\": " + JsonString(state.SourceOf(r));
        if (state.Merged) {
            out += ", \"heard_by\": " + std::to_string(r.HeardBy.size()) + ", \"sources\": [";
            for (std::size_t i = 0; i < r.HeardBy.size(); ++i) {
                const Heard& heard = r.HeardBy[i];
                out += i > 0 ? ", " : "";
                out += "{\"file\": " + JsonString(heard.Source < state.Sources.size() ? state.Sources[heard.Source] : "");
                out += ", \"reception_time\": " + JsonString(heard.TimeText) + "}";
            }
            out += std::string("], \"conflict\": ") + (r.Conflict ? "true" : "false");
        }
        out += "}\n";
    }
    return out;
}

}  // namespace velkar
