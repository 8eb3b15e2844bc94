// PNG, netpbm and TIFF encoding of the tools' images.
#include "imagefile.h"

#include <QBuffer>
#include <QImageWriter>

#include <cstdint>
#include <new>

namespace imagefile {

namespace {

// `color` must match the pixels: false reads one byte per pixel, true reads a 32-bit QRgb per
// pixel.
QByteArray netpbm(const QImage &image, bool color)
{
    // A 640 by 480 colour image gets "P6", "640 480" and "255" on three lines, 15 bytes with the
    // line ends. The pixels follow directly.
    const QByteArray header = QStringLiteral("%1\n%2 %3\n255\n")
                                  .arg(color ? "P6" : "P5").arg(image.width()).arg(image.height()).toLatin1();
    const qint64 row = qint64(image.width()) * (color ? 3 : 1);
    QByteArray data;
    data.reserve(int(header.size() + row * image.height()));
    data += header;
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one at a time because QImage pads them to 4 bytes: a grey row of 5
        // pixels takes 8, of which only 5 may be written.
        const uchar *line = image.constScanLine(y);
        if (!color) {
            data.append(reinterpret_cast<const char *>(line), image.width());
            continue;
        }
        const auto *pixels = reinterpret_cast<const QRgb *>(line);
        for (int x = 0; x < image.width(); ++x) {
            // Taking the channels from the QRgb value gives red, green, blue order on a machine of
            // either byte order, and drops the fourth byte.
            const char rgb[3] = {char(qRed(pixels[x])), char(qGreen(pixels[x])), char(qBlue(pixels[x]))};
            data.append(rgb, 3);
        }
    }
    return data;
}

// Writes the low byte first by shifting, as the file's "II" mark promises, whatever the machine's
// own order: 0x0102 becomes 02 01.
void put16(QByteArray &d, uint16_t v)
{
    d.append(char(v & 0xff));
    d.append(char(v >> 8));
}

void put32(QByteArray &d, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d.append(char((v >> (8 * i)) & 0xff));
}

// Baseline TIFF, little-endian, one uncompressed strip.
QByteArray tiff(const QImage &image, bool color)
{
    const uint32_t w = uint32_t(image.width()), h = uint32_t(image.height());
    const uint16_t samples = color ? 3 : 1;
    const uint32_t stripBytes = w * h * samples;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
    // Must equal the number of rows in the table below, since the directory's size and every later
    // offset follow from it.
    const uint32_t entries = 13;
    const uint32_t ifdOffset = 8;
    // A 2-byte count, 13 entries of 12 bytes and a 4-byte link make 162 bytes. So the bit depths
    // start at 170, the resolutions at 178 and the pixels at 194.
    const uint32_t ifdSize = 2 + entries * 12 + 4;
    const uint32_t bitsOffset = ifdOffset + ifdSize;         // 3 shorts, for colour
    const uint32_t resolutionOffset = bitsOffset + 8;        // two rationals
    const uint32_t dataOffset = resolutionOffset + 16;
    // TIFF wants the entries in ascending order of tag, so a new row goes in at its sorted place.
    const Entry table[entries] = {
        {256, kLong, 1, w},
        {257, kLong, 1, h},
        {258, kShort, samples, color ? bitsOffset : 8},
        {259, kShort, 1, 1},                   // no compression
        {262, kShort, 1, color ? 2u : 1u},     // RGB, or grey with black at 0
        {273, kLong, 1, dataOffset},
        {277, kShort, 1, samples},
        {278, kLong, 1, h},                    // one strip
        {279, kLong, 1, stripBytes},
        {282, kRational, 1, resolutionOffset},
        {283, kRational, 1, resolutionOffset + 8},
        {284, kShort, 1, 1},                   // samples interleaved
        {296, kShort, 1, 2},                   // resolution in inches
    };
    QByteArray d;
    d.reserve(int(dataOffset + stripBytes));
    // The length is given because the mark ends in a zero byte, which an append without it would
    // leave out.
    d.append("II*\0", 4);
    put32(d, ifdOffset);
    put16(d, entries);
    for (const Entry &e : table) {
        put16(d, e.tag);
        put16(d, e.type);
        put32(d, e.count);
        // A single short sits in the first two bytes of the 4-byte value field. Three shorts do
        // not fit, so the colour bit depths take the other branch and store an offset.
        if (e.type == kShort && e.count == 1) {
            put16(d, uint16_t(e.value));
            put16(d, 0);
        } else {
            put32(d, e.value);
        }
    }
    put32(d, 0); // no further image
    // Written for grey too, which does not refer to them, so that the offsets are the same for
    // both kinds.
    for (int i = 0; i < 4; ++i)
        put16(d, 8); // bits per sample (three used), padded to a word
    for (int i = 0; i < 2; ++i) {
        put32(d, 72);
        put32(d, 1);
    }
    const QByteArray pixels = netpbm(image, color);
    // Takes the last stripBytes bytes, which skips the netpbm header whatever its length. For a 2
    // by 1 colour image that is 6 of 17 bytes, from byte 11 on.
    d.append(pixels.constData() + (pixels.size() - int(stripBytes)), int(stripBytes));
    return d;
}

} // namespace

bool isFormatName(const QString &name)
{
    Format ignored;
    // The kind passed is of no matter: it only decides what pnm becomes, not which names are
    // known.
    return formatNamed(name, true, &ignored);
}

// Leaves `*format` untouched when it returns false.
bool formatNamed(const QString &name, bool color, Format *format)
{
    const QString n = name.toLower();
    if (n == "png")
        *format = Format::Png;
    else if (n == "pgm" || (n == "pnm" && !color))
        *format = Format::Pgm;
    else if (n == "ppm" || (n == "pnm" && color))
        *format = Format::Ppm;
    else if (n == "tif" || n == "tiff")
        *format = Format::Tiff;
    else
        return false;
    return true;
}

QString extension(Format format)
{
    switch (format) {
    case Format::Png: return QStringLiteral("png");
    case Format::Pgm: return QStringLiteral("pgm");
    case Format::Ppm: return QStringLiteral("ppm");
    case Format::Tiff: return QStringLiteral("tif");
    }
    return QString();
}

QByteArray encode(const QImage &image, Format format)
{
    if (image.isNull())
        return QByteArray();
    // Every format other than Format_Grayscale8 counts as colour.
    const bool color = image.format() != QImage::Format_Grayscale8;
    try {
        switch (format) {
        case Format::Png: {
            QByteArray png;
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "png").write(image))
                return QByteArray();
            return png;
        }
        case Format::Pgm:
        case Format::Ppm:
            // The image's own kind, not `format`, decides between P5 and P6. Colour goes through
            // RGB32 because netpbm() reads its rows as QRgb.
            return netpbm(color ? image.convertToFormat(QImage::Format_RGB32) : image, color);
        case Format::Tiff:
            return tiff(image, color);
        }
    } catch (const std::bad_alloc &) {
        // QByteArray throws when it cannot grow: the caller reports the image's size.
    }
    return QByteArray();
}

} // namespace imagefile
