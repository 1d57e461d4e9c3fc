#pragma once

#include <QImage>
#include <QString>

// The images of a run as the monitor shows them: 8-bit grey, the contrast stretched
// from the darkest to the brightest pixel. Plain functions, safe on any thread.
namespace RunImages {

// The side of a thumbnail: a 96 x 96 grey image is 9 KiB, so the thumbnails of a
// thousand positions in both channels stay under 20 MiB.
constexpr int ThumbnailSide = 96;
// Wider or higher images are refused rather than read: no camera here makes them.
constexpr int LargestSide = 16384;

// The whole image; a null image with the reason in *error when the file cannot be read.
QImage read(const QString &path, QString *error = nullptr);

// The image scaled to fit ThumbnailSide, 8-bit grey.
QImage thumbnail(const QString &path, QString *error = nullptr);

// 8-bit grey, the darkest level to 0, the brightest to 255; a flat image is mid grey.
QImage stretched(const quint16 *pixels, int width, int height);

} // namespace RunImages
