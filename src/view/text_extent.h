#pragma once

#include <string>
#include <vector>

#include "view/locale_format.h"

namespace velkar {

// Texts among which the widest one a channel's value box can show lies:
// the channel's words, its values at the ends of its raw range, and for
// dates a spread of months and hours, all in the given locale.
std::vector<std::string> ShownTextCandidates(int channel, const LocaleFormat& locale);

// Texts among which the widest record counter lies ("#5000 / 5000 !" and
// the like, one per digit, with the mark of a conflict).
std::vector<std::string> CounterTextCandidates();

}  // namespace velkar
