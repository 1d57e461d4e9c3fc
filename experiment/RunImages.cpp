/*
 * Reads a grey TIFF into an 8-bit picture for display, refusing anything outside the set limits
 * before pixels are decoded. read() checks the file, then its header, then decodes line by line
 * into 16-bit values, which stretched() maps to grey levels. thumbnail() scales that result down
 * or up. Each failure ends in a null image with its reason, when the caller asked for one.
 */
#include "experiment/RunImages.h"

#include "common/BoundedFile.h"

#include <QFile>
#include <QVector>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>

#include <unistd.h>

namespace RunImages {

namespace {

struct TiffCloser
{
    // Closes the descriptor given to TIFFFdOpenExt along with the handle.
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

void fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
}

} // namespace

QImage stretched(const quint16 *pixels, int width, int height)
{
    QImage out(width, height, QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    const qsizetype count = qsizetype(width) * height;
    const auto [lowIt, highIt] = std::minmax_element(pixels, pixels + count);
    const int low = count ? *lowIt : 0;
    // A span of 0 marks a flat image, which the loop below sets to 128 instead of dividing by
    // zero.
    const int span = count ? *highIt - low : 0;
    for (int y = 0; y < height; ++y) {
        uchar *row = out.scanLine(y);
        const quint16 *in = pixels + qsizetype(y) * width;
        // With low 100 and span 512, a pixel of 356 becomes 256 * 255 / 512 = 127. The largest
        // product, 65535 * 255, still fits an int.
        for (int x = 0; x < width; ++x)
            row[x] = span == 0 ? 128 : uchar((int(in[x]) - low) * 255 / span);
    }
    return out;
}

QImage read(const QString &path, QString *error)
{
    // libtiff's own warnings would go to standard error, line by line.
    TIFFSetWarningHandler(nullptr);
    // These handlers are global to the process, so libtiff used elsewhere in the program falls
    // silent too.
    TIFFSetErrorHandler(nullptr);
    BoundedFile::File file;
    if (const BoundedFile::Status opened = file.open(path); !opened.ok()) {
        fail(error, opened.reason);
        return {};
    }
    if (file.size() > MostFileBytes) {
        fail(error, QStringLiteral("%1 bytes, over the %2 of the largest image taken")
                        .arg(file.size())
                        .arg(MostFileBytes));
        return {};
    }
    // Nothing libtiff allocates at once may go beyond what such an image needs; and the
    // file is read, not mapped, so that one cut short meanwhile is a failed read rather
    // than a fault of the whole program.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(MostFileBytes));
    // From here file no longer closes the descriptor: the TIFF handle does once it is open, and
    // the failure branch below must do so itself.
    const int fd = file.release();
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFFdOpenExt(fd, QFile::encodeName(path).constData(), "rm", options.get()));
    if (!tif) {
        ::close(fd);
        fail(error, QStringLiteral("not a readable TIFF file"));
        return {};
    }
    // A missing size tag leaves its variable untouched, so the zeros set here are what makes such
    // a file refused.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    // A file without this tag gets TIFF's default of 1 bit, which is refused below; a missing
    // sample count defaults to 1 and is accepted.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (width == 0 || height == 0 || width > LargestSide || height > LargestSide) {
        fail(error, QStringLiteral("%1 x %2 pixels, not 1 to %3 a side")
                        .arg(width).arg(height).arg(LargestSide));
        return {};
    }
    // Both sides can pass alone and still be too much together: 16384 x 16384 is 268435456 pixels,
    // against a limit of 8388608.
    if (qint64(width) * height > MostPixels) {
        fail(error, QStringLiteral("%1 x %2 pixels, more than the %3 of the largest image taken")
                        .arg(width).arg(height).arg(MostPixels));
        return {};
    }
    if (samples != 1 || (bits != 8 && bits != 16)) {
        fail(error, QStringLiteral("%1 samples of %2 bits, not one grey sample of 8 or 16 bits")
                        .arg(samples).arg(bits));
        return {};
    }
    const qsizetype line = TIFFScanlineSize(tif.get());
    // The copies below take width * bits / 8 bytes from a buffer of this length, so a shorter line
    // would be read past its end.
    if (line < qsizetype(width) * (bits / 8)) {
        fail(error, QStringLiteral("lines shorter than the image is wide"));
        return {};
    }
    QVector<quint16> pixels(qsizetype(width) * height);
    QByteArray buffer(line, Qt::Uninitialized);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Lines are read in rising order, as compressed strips need. One unreadable line gives up
        // the whole image, so no partly filled picture is shown.
        if (TIFFReadScanline(tif.get(), buffer.data(), y, 0) < 0) {
            fail(error, QStringLiteral("line %1 cannot be read").arg(y));
            return {};
        }
        quint16 *row = pixels.data() + qsizetype(y) * width;
        // libtiff has already put 16-bit samples into the machine's byte order, so they are copied
        // as they are. The 8-bit ones go through uchar, since a signed char would turn 200 into
        // 65480.
        if (bits == 16)
            std::memcpy(row, buffer.constData(), size_t(width) * 2);
        else
            std::transform(buffer.constData(), buffer.constData() + width, row,
                           [](char c) { return quint16(uchar(c)); });
    }
    return stretched(pixels.constData(), int(width), int(height));
}

QImage thumbnail(const QString &path, QString *error)
{
    const QImage whole = read(path, error);
    if (whole.isNull())
        return {};
    // 2048 x 1024 becomes 96 x 48, and a smaller image is enlarged to fit. The contrast was
    // stretched before scaling, so averaging may leave the thumbnail short of full black or white.
    // Smooth scaling may change the pixel format, hence the conversion back.
    return whole.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio,
                        Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

} // namespace RunImages
