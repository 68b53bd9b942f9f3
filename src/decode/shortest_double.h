#pragma once

#include <cstddef>
#include <string>

namespace velkar {

// The shortest decimal text that reads back to the same double. NaN and the
// infinities, which JSON cannot hold, are null when json, else nan, inf and
// -inf.
void AppendShortest(std::string& out, double value, bool json);
// The same text written at out, which has room for ShortestLongest
// characters; returns its end.
constexpr std::size_t ShortestLongest = 31;
char* WriteShortest(char* out, double value, bool json);
std::string ShortestDouble(double value, bool json);

}  // namespace velkar
