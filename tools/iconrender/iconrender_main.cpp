// iconrender SVG SIZE OUT.png: the icon at one size, for the icon theme.
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: iconrender SVG SIZE OUT.png\n", stderr);
        return 2;
    }
    QSvgRenderer svg{QString::fromLocal8Bit(argv[1])};
    // std::atoi gives 0 for text that is not a number, which the size check below rejects like a
    // negative size.
    const int size = std::atoi(argv[2]);
    if (!svg.isValid() || size <= 0) {
        std::fputs("iconrender: bad SVG or size\n", stderr);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Premultiplied ARGB filled with transparent, so whatever the SVG does not paint stays clear
    // in the PNG.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
