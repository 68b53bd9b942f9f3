/*
 * Names a log's screenshot files and builds the arguments for the external program that turns the
 * bitmap into a PNG.
 */
#include "output/screenshot_names.h"

#include "output/export_file.h"

namespace velkar {

const char* const ConverterProgram = "nconvert";

ScreenshotNames ScreenshotNamesFor(const std::string& imageDir, const std::string& inputPath)
{
    const std::string name = FileNameOf(inputPath);
    if (name.empty()) {
        return {};
    }
    // ExportPath keeps the whole name where the extension is already the new one.
    std::string stem = ExportPath(name, ".bmp");
    // Drops the four characters of ".bmp".
    stem.resize(stem.size() - 4);
    const std::string png = ExportPath(name, ".png");
    // The longer stem wins. For "a.png", ".bmp" gives stem "a", but ".png" keeps "a.png", so the
    // files are "a.png.bmp" and "a.png.png".
    if (png.size() - 4 > stem.size()) {
        stem = png.substr(0, png.size() - 4);
    }
    return {imageDir + stem + ".bmp", imageDir + stem + ".png"};
}

std::vector<std::string> ConverterArguments(const std::string& bitmapPath)
{
    // The "./" prefix keeps the converter from reading the path as an option.
    const std::string path = (!bitmapPath.empty() && bitmapPath[0] == '-') ? "./" + bitmapPath : bitmapPath;
    return {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", path};
}

}  // namespace velkar
