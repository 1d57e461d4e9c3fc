#include "camera/ImageFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QTextStream>

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace ImageFiles {
namespace {

// libtiff writes into memory through these; the whole file then goes to disk at once.
struct MemoryStream
{
    QByteArray bytes;
    qint64 position = 0;
};

tsize_t memRead(thandle_t handle, tdata_t data, tsize_t size)
{
    auto *s = static_cast<MemoryStream *>(handle);
    const qint64 n = std::max<qint64>(0, std::min<qint64>(size, s->bytes.size() - s->position));
    if (n > 0)
        std::memcpy(data, s->bytes.constData() + s->position, size_t(n));
    s->position += n;
    return tsize_t(n);
}

tsize_t memWrite(thandle_t handle, tdata_t data, tsize_t size)
{
    auto *s = static_cast<MemoryStream *>(handle);
    const qint64 end = s->position + size;
    if (end > s->bytes.size())
        s->bytes.resize(end);
    std::memcpy(s->bytes.data() + s->position, data, size_t(size));
    s->position = end;
    return size;
}

toff_t memSeek(thandle_t handle, toff_t offset, int whence)
{
    auto *s = static_cast<MemoryStream *>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = s->bytes.size();
    s->position = base + qint64(offset);
    return toff_t(s->position);
}

int memClose(thandle_t)
{
    return 0;
}

toff_t memSize(thandle_t handle)
{
    return toff_t(static_cast<MemoryStream *>(handle)->bytes.size());
}

int memMap(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void memUnmap(thandle_t, tdata_t, toff_t) {}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

QByteArray tiff16(const Frame &frame)
{
    if (frame.isEmpty())
        return {};
    MemoryStream stream;
    stream.bytes.reserve(frame.width * frame.height * 2 + 512);
    TIFF *tif = TIFFClientOpen("frame", "w", &stream, memRead, memWrite, memSeek, memClose,
                               memSize, memMap, memUnmap);
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(frame.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(frame.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(frame.height));
    bool ok = true;
    QVector<std::uint16_t> row(frame.width);
    for (int y = 0; y < frame.height && ok; ++y) {
        std::copy_n(frame.pixels.constData() + y * frame.width, frame.width, row.data());
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok ? stream.bytes : QByteArray();
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

bool writeTiff16(const QString &path, const Frame &frame, QString *error)
{
    const QByteArray bytes = tiff16(frame);
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    return writeWhole(path, bytes, error);
}

bool writeBmp8(const QString &path, const Frame &frame, const Palette &palette, int low,
               int high, QString *error)
{
    if (frame.isEmpty()) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    if (low >= high) {
        const auto [lo, hi] = std::minmax_element(frame.pixels.cbegin(), frame.pixels.cend());
        low = *lo;
        high = std::max<int>(*hi, low + 1);
    }
    QImage image(frame.width, frame.height, QImage::Format_Indexed8);
    QList<QRgb> colours;
    colours.reserve(256);
    for (std::uint32_t c : palette)
        colours.append(QRgb(0xff000000u | c));
    image.setColorTable(colours);
    const double scale = 255.0 / double(high - low);
    for (int y = 0; y < frame.height; ++y) {
        uchar *line = image.scanLine(y);
        const std::uint16_t *src = frame.pixels.constData() + y * frame.width;
        for (int x = 0; x < frame.width; ++x) {
            const double level = (double(src[x]) - low) * scale;
            line[x] = uchar(std::clamp(level + 0.5, 0.0, 255.0));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP")) {
        setError(error, QStringLiteral("the bitmap could not be encoded"));
        return false;
    }
    return writeWhole(path, bytes, error);
}

std::optional<Palette> readPalette(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    Palette palette{};
    int count = 0;
    int lineNumber = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        int rgb[3] = {};
        bool ok = parts.size() == 3 && count < 256;
        for (int i = 0; ok && i < 3; ++i) {
            rgb[i] = parts[i].toInt(&ok);
            ok = ok && rgb[i] >= 0 && rgb[i] <= 255;
        }
        if (!ok) {
            setError(error, QStringLiteral("line %1 is not \"r g b\" with values 0 to 255, or "
                                           "there are more than 256 entries")
                                .arg(lineNumber));
            return std::nullopt;
        }
        palette[count++] = std::uint32_t(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
    }
    if (count != 256) {
        setError(error, QStringLiteral("%1 entries instead of 256").arg(count));
        return std::nullopt;
    }
    return palette;
}

Palette greenRamp()
{
    Palette palette{};
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = i << 8;
    return palette;
}

} // namespace ImageFiles
