// Renders the application icon for each desktop from its one drawing, the
// window icon's 32 x 32 pixels:
//   render_icon ICON.xpm OUTPUT-DIRECTORY
//       the icon theme's images, 32x32/showflst.png as drawn and
//       128x128/showflst.png scaled by whole pixels, so that it stays crisp;
//   render_icon --ico ICON.xpm OUTPUT.ico
//       the Windows icon: 16, 24, 32, 48 and 256 pixels in 32-bit colour with
//       alpha, the sizes Explorer, the Start menu and the taskbar ask for;
//   render_icon --wizard ICON.xpm OUTPUT.bmp
//       the picture on the installer's first and last pages.
// It runs on the build machine; a cross build uses one built for that machine.
#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <numeric>

namespace {

// The drawing at `size` pixels. A multiple of its size is scaled by whole
// pixels. Any other size is scaled by whole pixels to a size that is a
// multiple of both, then reduced by averaging whole blocks of pixels: each
// drawn pixel covers its exact share of the result, with no blur beyond
// that, where a direct smooth scaling would interpolate.
QImage renderAt(const QImage& drawing, int size)
{
    const int drawn = drawing.width();
    if (size % drawn == 0)
        return drawing.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int common = std::lcm(drawn, size);
    return drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(common, common, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// One image of a Windows icon as a device-independent bitmap: the header,
// the colour rows from the bottom up in blue, green, red, alpha order, and
// the one-bit transparency mask that older readers use.
QByteArray bitmapEntry(const QImage& image)
{
    const int size = image.width();
    const int maskStride = (size + 31) / 32 * 4;
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size) << qint32(2 * size) // the height counts colour and mask
        << quint16(1) << quint16(32) << quint32(0)           // planes, bits per pixel, no compression
        << quint32(size * size * 4 + maskStride * size)
        << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            out << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x])) << quint8(qAlpha(row[x]));
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        out.writeRawData(mask.constData(), int(mask.size()));
    }
    return data;
}

// The 256-pixel image is kept as PNG, as Windows has read it since Vista:
// a quarter of a megabyte as a bitmap, a few kilobytes so.
QByteArray pngEntry(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// An .ico file: its header, one directory entry per image, then the images.
bool writeIco(const QImage& drawing, const QString& fileName)
{
    const QList<int> sizes = {16, 24, 32, 48, 256};
    QList<QByteArray> images;
    for (const int size : sizes) {
        const QImage rendered = renderAt(drawing, size).convertToFormat(QImage::Format_ARGB32);
        images << (size < 256 ? bitmapEntry(rendered) : pngEntry(rendered));
    }
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(sizes.size()); // reserved, an icon, the count
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const quint8 side = sizes[i] < 256 ? quint8(sizes[i]) : 0; // 0 stands for 256
        out << side << side << quint8(0) << quint8(0)                // no palette, reserved
            << quint16(1) << quint16(32) << quint32(images[i].size()) << offset;
        offset += quint32(images[i].size());
    }
    for (const QByteArray& image : images)
        out.writeRawData(image.constData(), int(image.size()));
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size() && file.flush();
}

bool writeThemeImages(const QImage& drawing, const QString& directory)
{
    const QDir output(directory);
    for (const int size : {32, 128}) {
        const QString folder = QStringLiteral("%1x%1").arg(size);
        output.mkpath(folder);
        if (!renderAt(drawing, size).save(output.filePath(folder + QStringLiteral("/showflst.png"))))
            return false;
    }
    return true;
}

// The installer's first and last pages show a picture 164 x 314 pixels at
// 96 dpi on an English page, which the installer scales to the page's
// height at any scale, keeping its proportions. Drawn at three times that
// size, in blocks of six pixels, it is reduced, never enlarged, at up to
// 300 per cent; on that page its blocks come to exactly two, three or four
// pixels at 100, 150 and 200 per cent. A picture made for 96 dpi alone
// would be enlarged, blurred or jagged.
bool writeWizardImage(const QImage& drawing, const QString& fileName)
{
    constexpr int scale = 3;
    constexpr int block = 2 * scale; // a drawn pixel: two screen pixels at 96 dpi
    QImage picture(164 * scale, 314 * scale, QImage::Format_RGB32);
    picture.fill(QColor(0xDC, 0xE4, 0xF4));
    const QImage icon = renderAt(drawing, drawing.width() * block);
    // Centred across and near the top, on whole blocks.
    const int x = (picture.width() - icon.width()) / 2 / block * block;
    const int y = picture.height() / 7 / block * block;
    QPainter painter(&picture);
    painter.drawImage(x, y, icon);
    painter.end();
    return picture.convertToFormat(QImage::Format_RGB888).save(fileName, "BMP");
}

} // namespace

int main(int argc, char* argv[])
{
    const bool ico = argc == 4 && QByteArrayView(argv[1]) == "--ico";
    const bool wizard = argc == 4 && QByteArrayView(argv[1]) == "--wizard";
    if (argc != 3 && !ico && !wizard) {
        std::fprintf(stderr, "usage: render_icon ICON.xpm OUTPUT-DIRECTORY\n"
                             "       render_icon --ico ICON.xpm OUTPUT.ico\n"
                             "       render_icon --wizard ICON.xpm OUTPUT.bmp\n");
        return 2;
    }
    const bool option = ico || wizard;
    const char* drawingName = argv[option ? 2 : 1];
    const QString output = QString::fromLocal8Bit(argv[option ? 3 : 2]);
    const QImage drawing(QString::fromLocal8Bit(drawingName));
    if (drawing.isNull() || drawing.width() != drawing.height()) {
        std::fprintf(stderr, "render_icon: cannot read %s as a square image\n", drawingName);
        return 1;
    }
    const bool written = ico      ? writeIco(drawing, output)
                         : wizard ? writeWizardImage(drawing, output)
                                  : writeThemeImages(drawing, output);
    if (!written) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
