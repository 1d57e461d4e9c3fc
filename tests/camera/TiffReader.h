/*
 * Reads a TIFF back through libtiff into a plain value, so tests can check size, format and
 * pixels. A file that does not open leaves opened false and the rest zero or empty.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QVector>

#include <tiffio.h>

#include <cstdint>

// What a standard reader finds in a TIFF file written by the camera.
struct TiffContents
{
    bool opened = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    QVector<std::uint16_t> pixels;

    double mean() const
    {
        double sum = 0;
        for (auto p : pixels)
            sum += p;
        return pixels.isEmpty() ? 0.0 : sum / pixels.size();
    }

    static TiffContents read(const QString &path)
    {
        TiffContents c;
        TIFFSetWarningHandler(nullptr);
        TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        if (!tif)
            return c;
        c.opened = true;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &c.bitsPerSample);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samplesPerPixel);
        // Other formats leave pixels empty, and mean() then gives 0. Row y starts at y * width:
        // row 2 of a 512 wide image at 1024.
        if (c.bitsPerSample == 16 && c.samplesPerPixel == 1) {
            c.pixels.resize(int(c.width * c.height));
            for (std::uint32_t y = 0; y < c.height; ++y)
                TIFFReadScanline(tif, c.pixels.data() + y * c.width, y, 0);
        }
        TIFFClose(tif);
        return c;
    }
};
