#pragma once

#include <string>
#include <string_view>

namespace velkar {

class RecordStore;

// A JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);
void AppendJsonString(std::string& out, std::string_view utf8);

// One JSON object per stored record, each on its own line.
std::string RecordsAsJsonLines(const RecordStore& store);

}  // namespace velkar
