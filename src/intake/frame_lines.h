#pragma once

#include <string_view>

namespace velkar {

class LogInput;
class FrameIntake;

// True when the first line that is not blank is "<time>|<hex>", or a header
// naming the columns followed by such a line.
bool LooksLikeFrameLines(std::string_view head);

// Every line "<time>|<hex>" (CR LF or LF, blanks around either part
// allowed) into the intake; blank lines and a header line are skipped.
void ReadFrameLines(LogInput& input, FrameIntake& intake);

}  // namespace velkar
