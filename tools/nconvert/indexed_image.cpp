/*
 * Reduces an image to an 8-bit palette with libimagequant while keeping one colour as
 * transparency. Before quantizing, pixels equal to the key get alpha 0 and all others get 255.
 * Afterwards, the palette entry with the lowest alpha becomes the transparent one, and a remap
 * pass makes exactly the key pixels use it. LiqPtr owns each liq object, so every early return
 * frees them.
 */
#include "indexed_image.h"

#include <libimagequant.h>

#include <memory>
#include <vector>

namespace nconvert {

namespace {

// One overload per liq type picks the matching destroy function.
struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// Alpha is ignored: (10,0,0) against (13,4,0) gives 9 + 16 = 25.
int SquaredDistance(QRgb a, QRgb b)
{
    const int r = qRed(a) - qRed(b);
    const int g = qGreen(a) - qGreen(b);
    const int bl = qBlue(a) - qBlue(b);
    return r * r + g * g + bl * bl;
}

// The opaque entry nearest to colour, never skip.
int NearestOtherEntry(const QList<QRgb>& table, QRgb colour, int skip)
{
    // The strict < keeps the lowest index on ties; -1 is returned only if the table has no entry
    // besides skip.
    int best = -1;
    for (int i = 0; i < table.size(); ++i) {
        if (i != skip && (best < 0 || SquaredDistance(table[i], colour) < SquaredDistance(table[best], colour))) {
            best = i;
        }
    }
    return best;
}

}  // namespace

QImage ToIndexed(const QImage& image, std::optional<Rgb> key, int maxColors, std::string& error)
{
    // The key colour goes in with alpha 0, so the quantizer keeps it apart
    // from every opaque colour, however near.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    bool hasKey = false;
    // The liq_image reads rgba's pixels through these row pointers, so rgba must stay alive and
    // unchanged until remapping is done.
    std::vector<void*> rows(height);
    for (int y = 0; y < height; ++y) {
        uchar* p = rgba.scanLine(y);
        rows[y] = p;
        for (int x = 0; x < width; ++x, p += 4) {
            // Without a key, every pixel becomes opaque, so the source alpha is dropped.
            const bool isKey = key && p[0] == key->R && p[1] == key->G && p[2] == key->B;
            p[3] = isKey ? 0 : 255;
            hasKey = hasKey || isKey;
        }
    }

    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), maxColors) != LIQ_OK) {
        error = "the colour quantizer could not be set up";
        return {};
    }
    LiqPtr<liq_image> input(liq_image_create_rgba_rows(attr.get(), rows.data(), width, height, 0));
    liq_result* quantized = nullptr;
    if (!input || liq_image_quantize(input.get(), attr.get(), &quantized) != LIQ_OK) {
        error = "the colours could not be reduced";
        return {};
    }
    LiqPtr<liq_result> result(quantized);

    QImage indexed(width, height, QImage::Format_Indexed8);
    if (indexed.isNull()) {
        error = "out of memory";
        return {};
    }
    std::vector<unsigned char*> outRows(height);
    for (int y = 0; y < height; ++y) {
        outRows[y] = indexed.scanLine(y);
    }
    if (liq_write_remapped_image_rows(result.get(), input.get(), outRows.data()) != LIQ_OK) {
        error = "the colours could not be reduced";
        return {};
    }

    const liq_palette* palette = liq_get_palette(result.get());
    QList<QRgb> table;
    int transparent = -1;
    // Every entry goes in opaque; the lowest-alpha entry, first on ties, is chosen only if a key
    // pixel exists.
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        table.push_back(qRgb(c.r, c.g, c.b));
        if (hasKey && (transparent < 0 || c.a < palette->entries[transparent].a)) {
            transparent = static_cast<int>(i);
        }
    }
    if (transparent >= 0) {
        // The chosen entry takes the exact key colour with alpha 0.
        table[transparent] = qRgba(key->R, key->G, key->B, 0);
    }

    // Exactly the key pixels use the transparent entry.
    for (int y = 0; y < height && transparent >= 0; ++y) {
        const uchar* in = rgba.constScanLine(y);
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < width; ++x, in += 4) {
            // Alpha 0 marks exactly the key pixels, since alpha was set to only 0 or 255 above.
            if (in[3] == 0) {
                out[x] = static_cast<uchar>(transparent);
            } else if (out[x] == transparent) {
                const int other = NearestOtherEntry(table, qRgb(in[0], in[1], in[2]), transparent);
                if (other < 0) {
                    error = "the colours could not be reduced";
                    return {};
                }
                out[x] = static_cast<uchar>(other);
            }
        }
    }
    indexed.setColorTable(table);
    return indexed;
}

}  // namespace nconvert
