#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkar {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::size_t CharacterCount(std::string_view text);

// Up to count characters starting at character first (counted from 0).
std::string CharacterSlice(std::string_view text, std::size_t first, std::size_t count);

}  // namespace velkar
