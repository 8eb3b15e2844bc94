// Image files the host tools write: PNG through Qt, and lossless raw forms any tool reads,
// netpbm (PGM for 8-bit grey, PPM for 8-bit RGB) and baseline uncompressed TIFF, written here.
#ifndef IMAGEFILE_H
#define IMAGEFILE_H

#include <QByteArray>
#include <QImage>
#include <QString>

namespace imagefile {

enum class Format { Png, Pgm, Ppm, Tiff };

// The format that a name (png, pnm, pgm, ppm, tif, tiff) asks for, for an image of the given
// kind: pnm gives PGM for grey and PPM for colour. False for an unknown name.
bool formatNamed(const QString &name, bool color, Format *format);
// Whether `name` names one of the formats (png, pnm, pgm, ppm, tif, tiff), in any case.
bool isFormatName(const QString &name);
QString extension(Format format);

// Encodes an 8-bit grey (Format_Grayscale8) or RGB (Format_RGB32) image; an empty result when
// the image is null or memory runs out.
QByteArray encode(const QImage &image, Format format);

} // namespace imagefile

#endif
