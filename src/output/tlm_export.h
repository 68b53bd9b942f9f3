#pragma once

#include <array>
#include <string>

#include "decode/channel_table.h"
#include "output/export_file.h"

namespace velkar {

extern const char* const TlmBanner;

// The text followed by blanks up to width characters; never cut.
std::string PadRight(const std::string& text, int width);

// Banner, 53 "=", an empty line and 30 lines of two channels, CR LF.
std::string TlmText(const std::array<std::string, ChannelCount>& shownTexts);

// Write TLM File: the texts on screen, beside the log loaded last.
ExportResult WriteTlmFile(const std::string& inputPath, const std::array<std::string, ChannelCount>& shownTexts);

}  // namespace velkar
