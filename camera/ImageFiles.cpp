#include "camera/ImageFiles.h"

#include "camera/OmeXml.h"
#include "common/BoundedFile.h"
#include "common/DurableFile.h"

#include <QFile>
#include <QSysInfo>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace ImageFiles {
namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void putShort(char *at, std::uint16_t value)
{
    qToLittleEndian(value, at);
}

void putLong(char *at, std::uint32_t value)
{
    qToLittleEndian(value, at);
}

// The header and the one directory of an uncompressed 16-bit greyscale TIFF, little-
// endian, then the description when there is one (its text and a closing NUL, padded
// to an even length), its one strip of pixels following at once.
QByteArray tiffHeader(const Frame &frame, QByteArrayView description)
{
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t type; // 2 text, 3 short, 4 long
        std::uint32_t count;
        std::uint32_t value;
    };
    const auto width = std::uint32_t(frame.width);
    const auto height = std::uint32_t(frame.height);
    const bool described = !description.isEmpty();
    const int entryCount = described ? 11 : 10;
    const int directoryEnd = 8 + 2 + entryCount * 12 + 4;
    const auto textBytes = std::uint32_t(description.size() + 1);
    const int size = directoryEnd + (described ? int((textBytes + 1) / 2 * 2) : 0);
    const auto stripAt = std::uint32_t(size);
    Entry entries[11] = {
        {256, 4, 1, width},                // image width
        {257, 4, 1, height},               // image length
        {258, 3, 1, 16},                   // bits per sample
        {259, 3, 1, 1},                    // no compression
        {262, 3, 1, 1},                    // black is zero
        {273, 4, 1, stripAt},              // where the strip starts
        {277, 3, 1, 1},                    // samples per pixel
        {278, 4, 1, height},               // rows per strip: all in one
        {279, 4, 1, width * height * 2},   // bytes in the strip
        {284, 3, 1, 1},                    // one plane
        {},
    };
    if (described) {
        // In tag order, after the photometric interpretation.
        std::move_backward(entries + 5, entries + 10, entries + 11);
        entries[5] = {270, 2, textBytes, std::uint32_t(directoryEnd)}; // image description
    }
    QByteArray bytes(size, '\0');
    char *p = bytes.data();
    p[0] = 'I';
    p[1] = 'I';
    putShort(p + 2, 42);
    putLong(p + 4, 8);
    putShort(p + 8, std::uint16_t(entryCount));
    for (int i = 0; i < entryCount; ++i) {
        char *e = p + 10 + i * 12;
        putShort(e, entries[i].tag);
        putShort(e + 2, entries[i].type);
        putLong(e + 4, entries[i].count);
        if (entries[i].type == 3)
            putShort(e + 8, std::uint16_t(entries[i].value));
        else
            putLong(e + 8, entries[i].value);
    }
    putLong(p + 10 + entryCount * 12, 0); // no further directory
    if (described)
        std::copy(description.begin(), description.end(), p + directoryEnd);
    return bytes;
}

// The pixels as the file stores them, little-endian.
QByteArrayView pixelBytes(const Frame &frame, QByteArray &converted)
{
    const auto size = qsizetype(frame.pixels.size()) * qsizetype(sizeof(std::uint16_t));
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        return QByteArrayView(reinterpret_cast<const char *>(frame.pixels.constData()), size);
    } else {
        converted.resize(size);
        qToLittleEndian<std::uint16_t>(frame.pixels.constData(), frame.pixels.size(),
                                       converted.data());
        return converted;
    }
}

bool hasPixels(const Frame &frame)
{
    return !frame.isEmpty() && frame.pixels.size() == qsizetype(frame.width) * frame.height;
}

} // namespace

QByteArray tiff16(const Frame &frame, QByteArrayView description)
{
    if (!hasPixels(frame))
        return {};
    QByteArray converted;
    return tiffHeader(frame, description) + pixelBytes(frame, converted).toByteArray();
}

bool writeTiff16(const QString &path, const Frame &frame, QString *error)
{
    return writeTiff16(path, frame, {}, error);
}

bool writeTiff16(const QString &path, const Frame &frame, QByteArrayView description,
                 QString *error)
{
    if (!hasPixels(frame)) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    // The pixels go to the file straight from the frame.
    QByteArray converted;
    const QByteArray header = tiffHeader(frame, description);
    return DurableFile::write(path, {QByteArrayView(header), pixelBytes(frame, converted)},
                              DurableFile::Keep::OnDisk, error);
}

QByteArray description(const ImageMetadata *metadata, const Frame &frame)
{
    if (!metadata)
        return {};
    return OmeXml::imageDocument(*metadata,
                                 OmeXml::FrameShape{frame.width, frame.height, frame.hbin,
                                                    frame.vbin});
}

std::pair<int, int> levelRange(const Frame &frame)
{
    const std::uint16_t *pixels = frame.pixels.constData();
    const qsizetype count = frame.pixels.size();
    std::uint16_t lo = 65535;
    std::uint16_t hi = 0;
    for (qsizetype i = 0; i < count; ++i) {
        lo = std::min(lo, pixels[i]);
        hi = std::max(hi, pixels[i]);
    }
    if (count == 0)
        lo = 0;
    return {lo, std::max<int>(hi, lo + 1)};
}

bool writeBmp8(const QString &path, const Frame &frame, const Palette &palette, int low,
               int high, QString *error)
{
    if (!hasPixels(frame)) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    if (low >= high)
        std::tie(low, high) = levelRange(frame);
    // The level of every 16-bit value: values from low to high spread over the levels,
    // values beyond take the first or the last. Each level starts at the first value
    // the spreading gives it, found from its estimate and checked against the spreading
    // itself, so the table is filled in runs.
    const double scale = 255.0 / double(high - low);
    const auto level = [&](std::int64_t v) {
        return int(std::clamp((double(v) - low) * scale + 0.5, 0.0, 255.0));
    };
    std::array<std::uint8_t, 65536> levels;
    std::int64_t start = 0;
    for (int l = 0; l < 256; ++l) {
        std::int64_t next = 65536;
        if (l < 255) {
            const double estimate = std::ceil(low + (l + 0.5) / scale);
            next = std::clamp<std::int64_t>(std::int64_t(std::clamp(estimate, -1.0, 65537.0)),
                                            start, 65536);
            while (next < 65536 && level(next) <= l)
                ++next;
            while (next > start && level(next - 1) > l)
                --next;
        }
        std::fill(levels.begin() + start, levels.begin() + next, std::uint8_t(l));
        start = next;
    }

    // An uncompressed 8-bit bitmap with its palette: rows from the bottom up, each padded
    // to whole 32-bit words.
    constexpr int FileHeader = 14;
    constexpr int InfoHeader = 40;
    constexpr int Colours = 256;
    constexpr int PixelsAt = FileHeader + InfoHeader + Colours * 4;
    constexpr std::int32_t PixelsPerMetre = 3780; // 96 dots an inch
    const int rowBytes = (frame.width + 3) / 4 * 4;
    const qsizetype imageBytes = qsizetype(rowBytes) * frame.height;
    // Every live frame is a bitmap: the buffer is kept from one to the next.
    thread_local QByteArray bytes;
    bytes.resize(PixelsAt + imageBytes);
    std::fill_n(bytes.data(), PixelsAt, '\0');
    char *p = bytes.data();
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian(std::uint32_t(bytes.size()), p + 2);
    qToLittleEndian(std::uint32_t(PixelsAt), p + 10);
    char *info = p + FileHeader;
    qToLittleEndian(std::uint32_t(InfoHeader), info);
    qToLittleEndian(std::int32_t(frame.width), info + 4);
    qToLittleEndian(std::int32_t(frame.height), info + 8);
    qToLittleEndian(std::uint16_t(1), info + 12);  // planes
    qToLittleEndian(std::uint16_t(8), info + 14);  // bits a pixel
    qToLittleEndian(std::uint32_t(0), info + 16);  // no compression
    qToLittleEndian(std::uint32_t(imageBytes), info + 20);
    qToLittleEndian(PixelsPerMetre, info + 24);
    qToLittleEndian(PixelsPerMetre, info + 28);
    qToLittleEndian(std::uint32_t(Colours), info + 32);
    qToLittleEndian(std::uint32_t(Colours), info + 36);
    char *colours = info + InfoHeader;
    for (int i = 0; i < Colours; ++i) {
        const std::uint32_t c = palette[std::size_t(i)];
        colours[i * 4] = char(c & 0xff);
        colours[i * 4 + 1] = char((c >> 8) & 0xff);
        colours[i * 4 + 2] = char((c >> 16) & 0xff);
    }
    const int width = frame.width;
    const int height = frame.height;
    const std::uint16_t *pixels = frame.pixels.constData();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<std::uint8_t *>(p + PixelsAt
                                                      + qsizetype(height - 1 - y) * rowBytes);
        const std::uint16_t *src = pixels + qsizetype(y) * width;
        for (int x = 0; x < width; ++x)
            line[x] = levels[src[x]];
        std::fill(line + width, line + rowBytes, std::uint8_t(0));
    }
    return DurableFile::write(path, {QByteArrayView(bytes)}, DurableFile::Keep::InMemory, error);
}

std::optional<Palette> readPalette(const QString &path, QString *error)
{
    // 256 lines of "r g b" with comments fit many times over; a pipe or a device at
    // the name is refused rather than read.
    constexpr qint64 mostBytes = 64 * 1024;
    BoundedFile::Content content = BoundedFile::read(path, mostBytes);
    if (!content.ok()) {
        setError(error, content.reason);
        return std::nullopt;
    }
    Palette palette{};
    int count = 0;
    int lineNumber = 0;
    QTextStream in(&content.bytes, QIODevice::ReadOnly);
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
            setError(error, QStringLiteral("line ") + QString::number(lineNumber)
                                + QStringLiteral(" is not \"r g b\" with values 0 to 255, or "
                                                 "there are more than 256 entries"));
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
