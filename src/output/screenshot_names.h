#pragma once

#include <string>
#include <vector>

namespace velkar {

struct ScreenshotNames {
    std::string Bitmap;  // empty: no log loaded, nothing to name
    std::string Png;
};

// ImageDir followed by the log's file name with its extension replaced by
// ".bmp" and ".png". A log that already ends in one of them keeps its whole
// name, so neither file can take the log's place.
ScreenshotNames ScreenshotNamesFor(const std::string& imageDir, const std::string& inputPath);

extern const char* const ConverterProgram;  // "nconvert"

// The converter's arguments, one list entry each, never through a shell. A
// path starting with "-" is passed as "./" and the path.
std::vector<std::string> ConverterArguments(const std::string& bitmapPath);

}  // namespace velkar
