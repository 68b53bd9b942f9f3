#include "output/jsonl_writer.h"

#include <cstdio>

#include "decode/shared_state.h"
#include "output/record_lines.h"

namespace velkar {

void AppendJsonString(std::string& out, std::string_view utf8)
{
    out += '"';
    std::size_t plain = 0;  // start of the run of characters that stand as they are
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto u = static_cast<unsigned char>(c);
        if (c != '"' && c != '\\' && u >= 0x20 && u != 0x7F) {
            continue;
        }
        out.append(utf8, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        }
        }
    }
    out.append(utf8, plain, utf8.size() - plain);
    out += '"';
}

std::string JsonString(const std::string& utf8)
{
    std::string out;
    AppendJsonString(out, utf8);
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
