/*
 * Counts and slices UTF-8 text by character, where each byte that is not a 10xxxxxx continuation
 * byte starts a new character.
 */
#include "view/utf8_text.h"

namespace velkar {

namespace {

bool Continues(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset of character index, or text.size() when the text is shorter.
std::size_t OffsetOf(std::string_view text, std::size_t index)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!Continues(text[i])) {
            if (seen == index) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

}  // namespace

std::size_t CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text) {
        count += Continues(c) ? 0 : 1;
    }
    return count;
}

std::string CharacterSlice(std::string_view text, std::size_t first, std::size_t count)
{
    // For "héllo" with first 1 and count 2, begin is 1 and the rest has 'l' at offset 3, so end is
    // 4 and the slice is "él". A first past the end gives begin == size and an empty slice.
    const std::size_t begin = OffsetOf(text, first);
    const std::size_t end = begin + OffsetOf(text.substr(begin), count);
    return std::string(text.substr(begin, end - begin));
}

}  // namespace velkar
