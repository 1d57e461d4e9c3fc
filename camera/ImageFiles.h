#pragma once

#include "camera/ImageMetadata.h"
#include "common/DurableFile.h"

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// A 16-bit greyscale frame as the camera reads it out, row by row from the top.
struct Frame
{
    int width = 0;
    int height = 0;
    QVector<std::uint16_t> pixels;
    // The binning it was read out with.
    int hbin = 1;
    int vbin = 1;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::uint16_t at(int x, int y) const { return pixels[y * width + x]; }
};

// RGB entries for the 256 grey levels of a bitmap.
using Palette = std::array<std::uint32_t, 256>; // 0x00RRGGBB

// Image files as the camera library writes them: the formats. Each is written through
// DurableFile, so a file carrying its final name is always whole and the disk takes
// it (and the record lines written before it) soon after, without the writer waiting;
// the bitmap preview, rewritten with every live frame, is left to the system.
namespace ImageFiles {

// The bytes of an uncompressed 16-bit greyscale TIFF of the frame, with the description
// (its ImageDescription, OME-XML say) when one is given.
QByteArray tiff16(const Frame &frame, QByteArrayView description = {});

// Writes the frame as a 16-bit greyscale TIFF, with the description when one is given.
// False with the reason in *error.
bool writeTiff16(const QString &path, const Frame &frame, QString *error = nullptr);
bool writeTiff16(const QString &path, const Frame &frame, QByteArrayView description,
                 QString *error = nullptr);

// The OME-XML a TIFF of the frame carries for the metadata: the frame's own size and
// binning with the caller's values; empty without metadata (a plain TIFF).
QByteArray description(const ImageMetadata *metadata, const Frame &frame);

// The levels a bitmap of the frame spreads when none are asked for: the frame's own
// minimum and maximum, the maximum above the minimum.
std::pair<int, int> levelRange(const Frame &frame);

// Writes the frame as an 8-bit indexed bitmap: levels from low to high spread over
// the 256 palette entries (low >= high: those of levelRange).
bool writeBmp8(const QString &path, const Frame &frame, const Palette &palette, int low,
               int high, QString *error = nullptr);

// The palette file: 256 lines "r g b", decimal 0 to 255, for levels 0 to 255; blank
// lines and lines starting with '#' are skipped. nullopt when the file is missing or
// does not hold exactly 256 valid entries (the reason in *error).
std::optional<Palette> readPalette(const QString &path, QString *error = nullptr);

// Black through green: what the bitmaps use when there is no palette file.
Palette greenRamp();

} // namespace ImageFiles
