/*
 * Converts one image file into an indexed PNG beside it. PngPathFor derives the output name, and
 * ConvertFile refuses any case where the output would replace the input. It then reads the image,
 * reduces it with ToIndexed and writes it through QSaveFile, so the target changes only after a
 * complete write. Each failure returns a message naming the file, and the input is deleted only as
 * the very last step.
 */
#include "convert.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include "indexed_image.h"

namespace nconvert {

std::string PngPathFor(const std::string& input)
{
    // Only '/' counts as a separator. A dot before the name belongs to a folder: "a/b.c/file"
    // gives "a/b.c/file.png", ".hidden" gives ".hidden.png", and "x.bmp" gives "x.png".
    const size_t slash = input.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return input + ".png";
    }
    return input.substr(0, dot) + ".png";
}

std::string ConvertFile(const std::string& input, const Options& opts)
{
    const std::string output = PngPathFor(input);
    const QString inPath = QFile::decodeName(input.c_str());
    const QString outPath = QFile::decodeName(output.c_str());

    // The PNG must never take the input's place.
    const QFileInfo inInfo(inPath);
    // suffix() is the text after the last dot, compared in any case, so "a.PNG" is refused.
    if (inInfo.suffix().compare("png", Qt::CaseInsensitive) == 0) {
        return input + ": already a .png file; it would be overwritten by its own output";
    }
    if (!inInfo.exists()) {
        return input + ": no such file";
    }
    const QFileInfo outInfo(outPath);
    // canonicalFilePath resolves links, so the same file is caught under another path; it is empty
    // for a missing file, hence the exists check.
    if (outInfo.exists() && outInfo.canonicalFilePath() == inInfo.canonicalFilePath()) {
        return output + ": is the input itself";
    }

    QImageReader reader(inPath);
    const QImage image = reader.read();
    if (image.isNull()) {
        return input + ": cannot read: " + reader.errorString().toStdString();
    }

    std::string error;
    const QImage indexed = ToIndexed(image, opts.TransparentColor, opts.Colors, error);
    if (indexed.isNull()) {
        return input + ": " + error;
    }

    QSaveFile file(outPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return output + ": cannot write: " + file.errorString().toStdString();
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(indexed)) {
        // Drops the temporary file, so an existing target stays as it was.
        file.cancelWriting();
        return output + ": cannot write: " + writer.errorString().toStdString();
    }
    if (!file.commit()) {
        return output + ": cannot write: " + file.errorString().toStdString();
    }

    // Reached only after commit succeeded, so the input is never lost before the PNG exists.
    if (opts.DeleteInput && !QFile::remove(inPath)) {
        return input + ": converted, but cannot be deleted";
    }
    return {};
}

}  // namespace nconvert
