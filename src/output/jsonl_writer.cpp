#include "output/jsonl_writer.h"

#include <cstdio>

#include "decode/shared_state.h"
#include "output/record_lines.h"

namespace velkar {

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
    std::string out;
    std::uint64_t number = 0;
    for (const TlmRecord& r : state.Store.Records()) {
        AppendJsonLine(out, state, r, ++number);
    }
    return out;
}

}  // namespace velkar
