// Renders an SVG picture into square PNG files at build time: the icon theme's fixed sizes and
// the now-playing artwork, all from the one brand icon.
//
//   tessik_icon_render PICTURE.svg SIZE:OUT.png [SIZE:OUT.png ...]

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <optional>

namespace {

constexpr int kLargestSize = 1024;

struct Render
{
    int size = 0;
    QString path;
};

// "SIZE:PATH" with a size of 1 to kLargestSize pixels, else none.
std::optional<Render> parseRender(const QString &argument)
{
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == argument.size() - 1)
        return std::nullopt;
    bool number = false;
    const int size = argument.left(colon).toInt(&number);
    if (!number || size < 1 || size > kLargestSize)
        return std::nullopt;
    return Render{size, argument.mid(colon + 1)};
}

bool writeRender(QSvgRenderer &picture, const Render &render)
{
    QImage image(render.size, render.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    picture.render(&painter, QRectF(0, 0, render.size, render.size));
    painter.end();
    return QDir().mkpath(QFileInfo(render.path).absolutePath()) &&
           image.save(render.path, "PNG");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PICTURE.svg SIZE:OUT.png...\n", argv[0]);
        return 2;
    }
    QSvgRenderer picture(QString::fromLocal8Bit(argv[1]));
    if (!picture.isValid()) {
        std::fprintf(stderr, "The picture %s could not be read as SVG.\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const auto render = parseRender(QString::fromLocal8Bit(argv[i]));
        if (!render) {
            std::fprintf(stderr, "Not a SIZE:OUT.png pair of 1 to %d pixels: %s\n", kLargestSize,
                         argv[i]);
            return 2;
        }
        if (!writeRender(picture, *render)) {
            std::fprintf(stderr, "The picture could not be written to %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
