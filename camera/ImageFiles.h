#pragma once

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <optional>

// A 16-bit greyscale frame as the camera reads it out, row by row from the top.
struct Frame
{
    int width = 0;
    int height = 0;
    QVector<std::uint16_t> pixels;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::uint16_t at(int x, int y) const { return pixels[y * width + x]; }
};

// RGB entries for the 256 grey levels of a bitmap.
using Palette = std::array<std::uint32_t, 256>; // 0x00RRGGBB

// Image files as the camera library writes them. Every writer builds the file under a
// temporary name beside the target and renames it at the end, so a file carrying
// the final name is always complete; on failure nothing is left behind.
namespace ImageFiles {

// The bytes of an uncompressed 16-bit greyscale TIFF of the frame.
QByteArray tiff16(const Frame &frame);

// Writes the frame as a 16-bit greyscale TIFF. False with the reason in *error.
bool writeTiff16(const QString &path, const Frame &frame, QString *error = nullptr);

// Writes the frame as an 8-bit indexed bitmap: levels from low to high spread over
// the 256 palette entries (low == high: the frame's own minimum and maximum).
bool writeBmp8(const QString &path, const Frame &frame, const Palette &palette, int low,
               int high, QString *error = nullptr);

// The palette file: 256 lines "r g b", decimal 0 to 255, for levels 0 to 255; blank
// lines and lines starting with '#' are skipped. nullopt when the file is missing or
// does not hold exactly 256 valid entries (the reason in *error).
std::optional<Palette> readPalette(const QString &path, QString *error = nullptr);

// Black through green: what the bitmaps use when there is no palette file.
Palette greenRamp();

// Bytes written in one piece, under a temporary name, then renamed.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace ImageFiles
