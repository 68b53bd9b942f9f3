#pragma once

#include <QImage>
#include <optional>
#include <string>

#include "options.h"

namespace nconvert {

// The image with at most maxColors palette entries (2 to 256). Pixels of
// colour key share one fully transparent entry; all other pixels stay opaque
// and never map to it. The image's own alpha is ignored. A null image and an
// error text when the quantizer fails.
QImage ToIndexed(const QImage& image, std::optional<Rgb> key, int maxColors, std::string& error);

}  // namespace nconvert
