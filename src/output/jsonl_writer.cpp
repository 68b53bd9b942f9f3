/*
 * Writes JSON string literals, and writes the stored records as JSON lines numbered from 1 in
 * store order, each line built by AppendJsonLine.
 */
#include "output/jsonl_writer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "decode/record_store.h"
#include "output/record_lines.h"

namespace velkar {

void AppendJsonString(std::string& out, std::string_view utf8)
{
    // Printable ASCII without a quote or backslash needs no escape and is copied between quotes as
    // it stands.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += utf8;
        out += '"';
        return;
    }
    // Escapes, and bytes that are not UTF-8, as the library writes them.
    out += nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonString(const std::string& utf8)
{
    std::string out;
    AppendJsonString(out, utf8);
    return out;
}

std::string RecordsAsJsonLines(const RecordStore& store)
{
    std::string out;
    std::uint64_t number = 0;
    for (const TlmRecord& r : store.Records()) {
        // Because of the pre-increment, the first record gets number 1.
        AppendJsonLine(out, store, r, ++number);
    }
    return out;
}

}  // namespace velkar
