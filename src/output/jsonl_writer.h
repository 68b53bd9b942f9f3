#pragma once

#include <string>

namespace velkar {

struct SharedState;

// The shortest decimal text that reads back to the same double; null for
// NaN and the infinities, which JSON cannot hold.
std::string ShortestDouble(double value);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

// One JSON object per stored record, each on its own line.
std::string RecordsAsJsonLines(const SharedState& state);

}  // namespace velkar
