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
// Images of more pixels are refused from their header, before anything is decoded:
// the camera's frames are a few megapixels at most, and an image costs three bytes a
// pixel while it is read.
constexpr qint64 MostPixels = 8 * 1024 * 1024;
// Larger files are refused unread: an image of MostPixels at 16 bits, with room.
constexpr qint64 MostFileBytes = 4 * MostPixels + 1024 * 1024;

// The whole image; a null image with the reason in *error when the file cannot be read
// (not a regular file, too large, not a grey TIFF, torn).
QImage read(const QString &path, QString *error = nullptr);

// The image scaled to fit ThumbnailSide, 8-bit grey.
QImage thumbnail(const QString &path, QString *error = nullptr);

// 8-bit grey, the darkest level to 0, the brightest to 255; a flat image is mid grey.
QImage stretched(const quint16 *pixels, int width, int height);

} // namespace RunImages
