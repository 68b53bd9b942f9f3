/*
 * Builds the TLM text export, which is a banner, a rule of '=' and the channels two to a line in
 * fixed-width columns, and writes it beside the loaded log with a .tlm extension.
 */
#include "output/tlm_export.h"

#include "view/utf8_text.h"

namespace velkar {

const char* const TlmBanner = "Velkar Telemetry Decoder  by the Velkar Telemetry Decoder contributors";

std::string PadRight(const std::string& text, int width)
{
    // Width is counted in characters, not bytes, so multi-byte UTF-8 captions still line up; text
    // already as wide or wider comes back uncut.
    const std::size_t length = CharacterCount(text);
    if (width <= 0 || length >= static_cast<std::size_t>(width)) {
        return text;
    }
    return text + std::string(static_cast<std::size_t>(width) - length, ' ');
}

std::string TlmText(const std::array<std::string, ChannelCount>& shownTexts)
{
    std::string text = std::string(TlmBanner) + "\r\n" + std::string(53, '=') + "\r\n\r\n";
    // Steps by two: channel i fills the left half and i + 1 the right, so ChannelCount must be
    // even.
    for (std::size_t i = 0; i < ChannelCount; i += 2) {
        const ChannelInfo& left = ChannelTable[i];
        const ChannelInfo& right = ChannelTable[i + 1];
        text += PadRight(std::string(left.Caption), 20);
        text += PadRight(shownTexts[i], 8);
        text += PadRight(std::string(left.Unit), 10);
        text += " |  ";
        text += PadRight(std::string(right.Caption), 20);
        text += PadRight(shownTexts[i + 1], 8);
        text += PadRight(std::string(right.Unit), 8);
        text += "\r\n";
    }
    return text;
}

ExportResult WriteTlmFile(const std::string& inputPath, const std::array<std::string, ChannelCount>& shownTexts)
{
    // With no log loaded, nothing is written and the result carries NoInputFileText.
    if (inputPath.empty()) {
        return {false, {}, NoInputFileText};
    }
    return WriteExportFile(inputPath, ".tlm", TlmText(shownTexts));
}

}  // namespace velkar
