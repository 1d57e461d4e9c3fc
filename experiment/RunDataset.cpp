/*
 * Turns the images of a run into one companion OME document per position. The names in the run's
 * folder become small entries, whose sorting brings a position's images together and puts those of
 * each channel in the order of time. Each position is then read back, a few threads at once when
 * it has many images, grouped by channel and size into series, and written. An image whose own
 * metadata proves to be about that very file is described from it; another is described from its
 * name, the start in the notes file and the Z log, where its line is found by its place in the
 * sorted order. Files that are no whole image are counted and left out, and the run goes on
 * without them.
 */
#include "experiment/RunDataset.h"

#include "camera/OmeXml.h"
#include "common/BoundedFile.h"
#include "common/DurableFile.h"
#include "common/NumberText.h"
#include "experiment/NotesFile.h"
#include "experiment/RunFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunDataset {

namespace {

// The first bytes of an image read at once: its header, directory and description as
// this program writes them, with room.
constexpr qint64 HeadBytes = 4096;
// A description beyond this is no image document of a camera.
constexpr qint64 LongestDescription = 1024 * 1024;
// The identities made for images without metadata of their own, from their names: the
// same image gets the same one every time its dataset is made.
const QUuid NamesNamespace = QUuid::fromString(u"{3f6c2b1e-8d4a-5e7b-9c0f-1a2b3c4d5e6f}");
// The failures named in the line, of all those counted.
constexpr int MostNamed = 3;

// An image of the folder, as few bytes as a week's run of millions of them allows.
struct Entry
{
    qint64 stamp = 0; // yyyyMMddHHmmss
    int position = 0;
    std::uint16_t suffix = 0; // _2, _3, ... of a name that was taken; 0 for none
    std::uint8_t channel = 0;
    // True when the name begins with the run's base name; otherwise it starts right at "_dia" or
    // "_epi". It must be kept, since the name is not stored and is spelled anew from these fields.
    bool prefixed = false;
};

// Position comes first because Builder::run cuts the sorted list where it changes. Within a
// channel the time decides, since an image's place there is also its place among the Z log's
// lines. Images of the same second go unprefixed first, then by rising suffix.
bool before(const Entry &a, const Entry &b)
{
    if (a.position != b.position)
        return a.position < b.position;
    if (a.channel != b.channel)
        return a.channel < b.channel;
    if (a.stamp != b.stamp)
        return a.stamp < b.stamp;
    if (a.prefixed != b.prefixed)
        return !a.prefixed;
    return a.suffix < b.suffix;
}

// The image's name as the folder gives it: "<base>_dia_pos3_t20110307_140509.tif" and
// the same with "_2", "_3", ... before ".tif" (an image saved where its name was taken).
std::optional<Entry> parseName(std::string_view name, std::string_view base)
{
    std::uint16_t suffix = 0;
    // The name is tried as it stands first, so a suffix is looked for only in a name that does not
    // parse without one.
    std::optional<RunFiles::ImageStamp> stamp = RunFiles::parseImageStamp(name, base);
    if (!stamp && name.size() > 6 && name.substr(name.size() - 4) == ".tif") {
        const std::string_view stem = name.substr(0, name.size() - 4);
        const size_t underscore = stem.rfind('_');
        const std::string_view digits =
            underscore == std::string_view::npos ? std::string_view() : stem.substr(underscore + 1);
        int k = 0;
        // Four digits at most keep the number within 9999, which fits the 16 bits of the suffix. A
        // leading zero is refused because fileNameOf would spell "_02" as "_2", a different file.
        bool ok = !digits.empty() && digits.size() <= 4 && digits[0] != '0';
        for (const char c : digits) {
            ok = ok && c >= '0' && c <= '9';
            k = k * 10 + (c - '0');
        }
        // For "_dia_pos3_t20110307_140509_2.tif" the digits are "2", the plain name ends in
        // "_140509.tif", and the entry gets suffix 2. A "_1" is refused, as suffixes start at 2.
        if (ok && k >= 2) {
            std::string plain(stem.substr(0, underscore));
            plain += ".tif";
            stamp = RunFiles::parseImageStamp(plain, base);
            suffix = std::uint16_t(k);
        }
    }
    if (!stamp)
        return std::nullopt;
    return Entry{stamp->stamp, stamp->position, suffix, std::uint8_t(stamp->channel),
                 stamp->prefixed};
}

// The name as the folder holds it, in its bytes.
QByteArray fileNameOf(const QByteArray &baseName, const Entry &e)
{
    // The reverse of parseName: the fields must give back the exact bytes of the name, or the file
    // will not be found when it is opened.
    char rest[96];
    // The stamp 20110307140509 divides into 20110307 and 140509. The padding to six digits matters
    // after midnight, where 000509 would otherwise become 509.
    const int length = std::snprintf(
        rest, sizeof rest, "_%s_pos%d_t%08lld_%06lld", e.channel == 0 ? "dia" : "epi",
        e.position, static_cast<long long>(e.stamp / 1000000),
        static_cast<long long>(e.stamp % 1000000));
    QByteArray name = e.prefixed ? baseName : QByteArray();
    name.append(rest, length);
    if (e.suffix != 0)
        name += '_' + QByteArray::number(e.suffix);
    return name + ".tif";
}

// The values of a Z log line, found by the line's place among those of its position
// and channel; the log is read once, and only for a run with images that carry no
// metadata of their own.
class ZLogIndex
{
public:
    // Only the path is kept here; the log is opened when the first line is asked for.
    explicit ZLogIndex(QString path) : m_path(std::move(path)) {}

    // X, Y and Z as the line writes them (a decimal comma made a point); one that is no
    // finite number is left empty, as the image's own metadata leaves it out.
    std::optional<std::array<QString, 3>> positions(int position, int channel, qsizetype n)
    {
        const std::optional<QString> text = line(position, channel, n);
        if (!text)
            return std::nullopt;
        const QStringList fields = text->split(QStringLiteral(" ; "));
        // The X, Y and Z fields are the fourth to sixth of seven, hence the offset of 3 below.
        if (fields.size() != 7)
            return std::nullopt;
        std::array<QString, 3> out;
        for (int i = 0; i < 3; ++i) {
            QString field = fields[3 + i].trimmed();
            // Only a field with a comma is rewritten from its value; one with a point keeps its
            // digits just as the log has them.
            const bool comma = field.contains(u',');
            field.replace(u',', u'.');
            bool ok = false;
            const double value = field.toDouble(&ok);
            if (ok && std::isfinite(value))
                out[size_t(i)] = comma ? NumberText::general(value) : field;
        }
        return out;
    }

private:
    // Gives the nth line, counted from 0, of a position and channel. Nullopt when the log has
    // fewer such lines or cannot be read.
    std::optional<QString> line(int position, int channel, qsizetype n)
    {
        if (!m_built)
            build();
        // Two slots per position, one for each channel: position 3 in channel 1 is slot 7.
        const qsizetype k = qsizetype(position) * 2 + channel;
        if (k >= qsizetype(m_offsets.size()) || n >= qsizetype(m_offsets[size_t(k)].size()))
            return std::nullopt;
        const qint64 at = m_offsets[size_t(k)][size_t(n)];
        // A line of numbers is short: a longer one is read again whole.
        BoundedFile::Content bytes = m_file.readAt(at, 256);
        qsizetype end = bytes.bytes.indexOf("\r\n");
        if (bytes.ok() && end < 0) {
            // The two extra bytes leave room for the "\r\n" behind a line of the greatest length.
            bytes = m_file.readAt(at, RunFiles::LongestZLine + 2);
            end = bytes.bytes.indexOf("\r\n");
        }
        if (!bytes.ok() || end < 0)
            return std::nullopt;
        return QString::fromUtf8(bytes.bytes.constData(), end);
    }

    // The position and channel of a line of seven fields, its numbers left unread
    // until the line is asked for.
    static std::optional<std::pair<int, int>> placeOf(QByteArrayView line)
    {
        // Where each field starts. A field ends 3 bytes before the next one's start, the length of
        // " ; ".
        qsizetype at[7] = {};
        int fields = 1;
        for (qsizetype from = 0;;) {
            const qsizetype next = line.indexOf(" ; ", from);
            if (next < 0)
                break;
            // An eighth field means that this is no line of image values.
            if (fields == 7)
                return std::nullopt;
            at[fields++] = next + 3;
            from = next + 3;
        }
        // The first field of an image's line is blank; a line with text there is passed over.
        if (fields != 7 || !line.first(at[1] - 3).trimmed().isEmpty())
            return std::nullopt;
        bool ok = false;
        // The third field is the position and the seventh the channel. Positions below 1 are
        // refused, so no negative slot can arise in m_offsets.
        const int position = line.sliced(at[2], at[3] - 3 - at[2]).trimmed().toInt(&ok);
        const QByteArrayView channel = line.sliced(at[6]).trimmed();
        if (!ok || position < 1 || (channel != "0" && channel != "1"))
            return std::nullopt;
        return std::pair{position, channel == "1" ? 1 : 0};
    }

    // Goes through the whole log once and keeps just the offset of each image line, so that memory
    // grows by 8 bytes a line and not by its text.
    void build()
    {
        // Set before the log is opened, so that a log that cannot be read is tried once and not
        // again for each image.
        m_built = true;
        if (!m_file.open(m_path).ok())
            return;
        constexpr qint64 Chunk = 4 * 1024 * 1024;
        qint64 offset = 0;
        for (;;) {
            const BoundedFile::Content chunk = m_file.readAt(offset, Chunk);
            if (!chunk.ok() || chunk.bytes.isEmpty())
                return;
            qsizetype from = 0;
            for (;;) {
                const qsizetype end = chunk.bytes.indexOf("\r\n", from);
                if (end < 0)
                    break;
                if (end - from <= RunFiles::LongestZLine) {
                    const auto place =
                        placeOf(QByteArrayView(chunk.bytes).sliced(from, end - from));
                    if (place) {
                        const size_t k = size_t(place->first) * 2 + size_t(place->second);
                        if (k >= m_offsets.size())
                            m_offsets.resize(k + 1);
                        // Offsets are added in the order of the log, which is what makes n the
                        // place of a line among its like.
                        m_offsets[k].push_back(offset + from);
                    }
                }
                from = end + 2;
            }
            if (from == 0) // a line longer than a chunk: no Z log line
                from = chunk.bytes.size();
            // Goes on behind the last complete line, so a line cut by the chunk's end is read
            // again whole. If the last "\r\n" of a 4194304-byte chunk ends at 4194200, the next
            // chunk starts there and repeats the 104 bytes left over.
            offset += from;
            // Less than a full chunk is taken as the end of the log. A last line without its
            // "\r\n" is not indexed.
            if (chunk.bytes.size() < Chunk)
                return;
        }
    }

    QString m_path;
    BoundedFile::File m_file;
    // The outer index is position * 2 + channel, the inner one the line's place. Slots 0 and 1
    // stay empty, as positions start at 1.
    std::vector<std::vector<qint64>> m_offsets;
    bool m_built = false;
};

// The run's start as the notes file tells it.
std::optional<QDateTime> notesStart(const QString &basePath)
{
    BoundedFile::File file;
    if (!file.open(NotesFile::fileName(basePath)).ok())
        return std::nullopt;
    const BoundedFile::Content head = file.readAt(0, 64 * 1024);
    // The line break belongs to the key, so that the words count only at the start of a line and
    // not within a note's text.
    const QByteArray key = "\r\nStarting time: ";
    const qsizetype at = head.bytes.indexOf(key);
    if (at < 0)
        return std::nullopt;
    // The 19 characters are the length of "yyyy-MM-dd HH:mm:ss". The time has no zone and is taken
    // as local, like the stamps in the image names.
    const QDateTime when = QDateTime::fromString(
        QString::fromLatin1(head.bytes.mid(at + key.size(), 19)),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    return when;
}

// --- reading an image back ---

struct Tiff
{
    // A view only: the array behind it must outlive this object.
    QByteArrayView bytes;
    bool little = true;

    // u16 and u32 check no bounds themselves, so a caller must ask here first. Offsets of 32 bits
    // cannot overflow the 64-bit sum.
    bool has(qint64 at, qint64 size) const { return at >= 0 && at + size <= bytes.size(); }
    std::uint16_t u16(qint64 at) const
    {
        return little ? qFromLittleEndian<std::uint16_t>(bytes.data() + at)
                      : qFromBigEndian<std::uint16_t>(bytes.data() + at);
    }
    std::uint32_t u32(qint64 at) const
    {
        return little ? qFromLittleEndian<std::uint32_t>(bytes.data() + at)
                      : qFromBigEndian<std::uint32_t>(bytes.data() + at);
    }
};

// The start tag "<name ...>" at or after from: its text, and where it ends.
QByteArrayView startTag(QByteArrayView xml, QByteArrayView name, qsizetype from = 0,
                        qsizetype *end = nullptr)
{
    for (;;) {
        const qsizetype at = xml.indexOf(name, from);
        // A match at 0 has no room for the "<" before it and counts as none.
        if (at < 1)
            return {};
        from = at + 1;
        const qsizetype after = at + name.size();
        if (xml[at - 1] != '<' || after >= xml.size())
            continue;
        // The name must end here, or a search for "Plane" would stop at a longer tag name that
        // begins with it.
        const char next = xml[after];
        if (next != ' ' && next != '>' && next != '/' && next != '\n' && next != '\t'
            && next != '\r')
            continue;
        const qsizetype close = xml.indexOf('>', after);
        if (close < 0)
            return {};
        // Set only when a tag is found; otherwise the caller's value stays as it was.
        if (end)
            *end = close + 1;
        // The text includes both brackets. In "<OME>" the name is at 1 and the ">" at 4, which
        // gives 4 - 1 + 2 = 5 characters from 0.
        return xml.sliced(at - 1, close - at + 2);
    }
}

// Text with its references resolved.
QString unescaped(QByteArrayView text)
{
    // Text without "&" needs no copy byte by byte.
    if (!text.contains('&'))
        return QString::fromUtf8(text);
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const qsizetype semicolon = text.indexOf(';', i);
        // An "&" that is never closed is no reference: the rest is kept as it is written.
        if (semicolon < 0)
            return QString::fromUtf8(out + text.sliced(i).toByteArray());
        const QByteArrayView ref = text.sliced(i + 1, semicolon - i - 1);
        // Leaves i on the semicolon, which the loop's own step then passes.
        i = semicolon;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.startsWith('#')) {
            // "&#xB5;" is read as hexadecimal B5, that is 181, and added as the two UTF-8 bytes of
            // that character. A number that does not parse or lies beyond Unicode adds nothing,
            // and neither does an unknown name.
            bool ok = false;
            const uint c = ref.startsWith("#x") ? ref.sliced(2).toUInt(&ok, 16)
                                                : ref.sliced(1).toUInt(&ok, 10);
            if (ok && c <= 0x10FFFF) {
                const char32_t code = char32_t(c);
                out += QString::fromUcs4(&code, 1).toUtf8();
            }
        }
    }
    return QString::fromUtf8(out);
}

// An attribute's value in a start tag; nullopt when it has none.
std::optional<QString> attribute(QByteArrayView tag, QByteArrayView name)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = tag.indexOf(name, from);
        if (at < 1)
            return std::nullopt;
        from = at + 1;
        const char before = tag[at - 1];
        qsizetype i = at + name.size();
        // White space before and "=" behind make it a whole attribute name. Without this
        // "PositionX" would be found in "PositionXUnit", and "ID" in "UUID".
        if ((before != ' ' && before != '\n' && before != '\t' && before != '\r')
            || i + 1 >= tag.size() || tag[i] != '=')
            continue;
        const char quote = tag[i + 1];
        if (quote != '"' && quote != '\'')
            return std::nullopt;
        const qsizetype close = tag.indexOf(quote, i + 2);
        if (close < 0)
            return std::nullopt;
        return unescaped(tag.sliced(i + 2, close - i - 2));
    }
}

std::optional<double> number(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QUuid> uuidOf(const QString &text)
{
    if (!text.startsWith(QLatin1String("urn:uuid:")))
        return std::nullopt;
    // The 9 is the length of "urn:uuid:". Text that is no UUID comes back null and is refused with
    // the null one.
    const QUuid uuid = QUuid::fromString(QStringView(text).sliced(9));
    if (uuid.isNull())
        return std::nullopt;
    return uuid;
}

} // namespace

// Needs the width and height of the image already in `into`, as it compares the document with
// them. All refusals come before the first assignment, so `into` is unchanged when the result is
// false. It looks for the few tags it needs and does not check the document as a whole.
bool readDescription(QByteArrayView xml, const QString &fileName, ImageRead *into)
{
    const QByteArrayView ome = startTag(xml, "OME");
    qsizetype pixelsEnd = 0;
    const QByteArrayView pixels = startTag(xml, "Pixels", 0, &pixelsEnd);
    qsizetype tiffDataEnd = 0;
    // Each search starts where the last tag ended, so the UUID found is one behind TiffData, which
    // is behind Pixels.
    const QByteArrayView tiffData = startTag(xml, "TiffData", pixelsEnd, &tiffDataEnd);
    qsizetype uuidEnd = 0;
    const QByteArrayView uuidTag = startTag(xml, "UUID", tiffDataEnd, &uuidEnd);
    if (ome.isEmpty() || pixels.isEmpty() || tiffData.isEmpty() || uuidTag.isEmpty())
        return false;
    // One image of one plane, this file's own: a copy or a link under another name, or a
    // document of many, describes some other file.
    if (attribute(uuidTag, "FileName") != fileName
        || attribute(pixels, "SizeX") != QString::number(into->width)
        || attribute(pixels, "SizeY") != QString::number(into->height)
        || attribute(pixels, "SizeT").value_or(QStringLiteral("1")) != u"1"
        || attribute(pixels, "Type") != u"uint16")
        return false;
    const qsizetype uuidClose = xml.indexOf('<', uuidEnd);
    if (uuidClose < 0)
        return false;
    const std::optional<QUuid> uuid = uuidOf(unescaped(xml.sliced(uuidEnd, uuidClose - uuidEnd)));
    // A document may leave out its own UUID, but one that is there must agree with the one given
    // for the file.
    const std::optional<QString> own = attribute(ome, "UUID");
    if (!uuid || (own && uuidOf(*own) != uuid))
        return false;
    into->uuid = *uuid;

    if (const QByteArrayView image = startTag(xml, "Image"); !image.isEmpty()) {
        qsizetype dateEnd = 0;
        if (!startTag(xml, "AcquisitionDate", 0, &dateEnd).isEmpty()) {
            const qsizetype close = xml.indexOf('<', dateEnd);
            const QDateTime date = QDateTime::fromString(
                unescaped(xml.sliced(dateEnd, std::max<qsizetype>(0, close - dateEnd))),
                Qt::ISODate);
            if (date.isValid())
                into->acquisitionDate = date;
        }
    }
    into->channel = attribute(startTag(xml, "Channel", pixelsEnd), "Name").value_or(QString());
    const std::optional<QString> binning =
        attribute(startTag(xml, "DetectorSettings", pixelsEnd), "Binning");
    // "2x2" sets both to 2. Any other text, or none, leaves them as they were.
    for (const int b : {1, 2, 4, 8}) {
        if (binning == QStringLiteral("%1x%1").arg(b))
            into->hbin = into->vbin = b;
    }
    const QByteArrayView plane = startTag(xml, "Plane", pixelsEnd);
    ImagePlane &p = into->plane;
    // A missing unit counts as seconds. A time in another unit is left empty and not converted, so
    // that no wrong number gets into the dataset.
    if (attribute(plane, "DeltaTUnit").value_or(QStringLiteral("s")) == u"s")
        p.deltaT = number(attribute(plane, "DeltaT"));
    if (attribute(plane, "ExposureTimeUnit").value_or(QStringLiteral("s")) == u"s")
        p.exposureTime = number(attribute(plane, "ExposureTime"));
    // The entries refer to the plane's own fields, so the loop below writes straight into it.
    const struct
    {
        const char *name;
        const char *unitName;
        QString &value;
        QString &unit;
    } positions[] = {
        {"PositionX", "PositionXUnit", p.positionX, p.positionXUnit},
        {"PositionY", "PositionYUnit", p.positionY, p.positionYUnit},
        {"PositionZ", "PositionZUnit", p.positionZ, p.positionZUnit},
    };
    for (const auto &axis : positions) {
        const std::optional<QString> value = attribute(plane, axis.name);
        // A value that is no finite number is left out together with its unit.
        if (!number(value))
            continue;
        // The text is passed on, not the number made from it, so that no digit changes on the way
        // to the dataset.
        axis.value = *value;
        axis.unit = attribute(plane, axis.unitName).value_or(QString());
    }
    into->described = true;
    return true;
}

namespace {

// The file must be open already. Each refusal leaves `readable` false and gives a reason; a whole
// image without usable metadata is readable with `described` false. The file's name is needed to
// tell whether the metadata is about this file, and the caller puts it into the result.
ImageRead readOpened(const BoundedFile::File &file, const QString &fileName)
{
    ImageRead out;
    const BoundedFile::Content head = file.readAt(0, HeadBytes);
    if (!head.ok()) {
        out.reason = head.reason;
        return out;
    }
    Tiff t{QByteArrayView(head.bytes)};
    if (!t.has(0, 8) || (head.bytes.startsWith("II") ? false : !head.bytes.startsWith("MM"))) {
        out.reason = file.size() == 0 ? QStringLiteral("empty") : QStringLiteral("not a TIFF");
        return out;
    }
    // Must be set before the first number is read, since u16 and u32 go by it.
    t.little = head.bytes.startsWith("II");
    if (t.u16(2) != 42) {
        out.reason = QStringLiteral("not a TIFF");
        return out;
    }
    QByteArray directoryBytes;
    qint64 directory = t.u32(4);
    if (!t.has(directory, 2)) {
        // A directory beyond the first bytes (another program's file) is read where it is.
        const BoundedFile::Content more = file.readAt(directory, 2 + 4096 * 12 + 4);
        // Kept in a variable of its own because t only views it. The offsets in t now count from
        // the directory's start, hence the 0 below, while head still holds the first bytes of the
        // file.
        directoryBytes = more.bytes;
        t.bytes = QByteArrayView(directoryBytes);
        directory = 0;
    }
    if (!t.has(directory, 2)) {
        out.reason = QStringLiteral("torn: no image directory");
        return out;
    }
    const int entries = t.u16(directory);
    // These are the TIFF defaults for tags that are missing. A file that does not state its bits
    // thus counts as 1-bit and is refused below.
    std::uint32_t bits = 1, samples = 1, compression = 1, stripAt = 0, stripBytes = 0;
    std::uint32_t stripCount = 0, textCount = 0, textAt = 0;
    for (int i = 0; i < entries; ++i) {
        // An entry has 12 bytes: the tag at 0, the type at 2, the count at 4 and the value, or its
        // offset, at 8.
        const qint64 e = directory + 2 + qint64(i) * 12;
        if (!t.has(e, 12)) {
            out.reason = QStringLiteral("torn: a short image directory");
            return out;
        }
        const std::uint16_t tag = t.u16(e);
        const std::uint16_t type = t.u16(e + 2);
        const std::uint32_t count = t.u32(e + 4);
        // A value of type 3 fills just the first two bytes of its field. Read as four in a
        // big-endian file, a 16 would become 1048576.
        const std::uint32_t value = type == 3 ? t.u16(e + 8) : t.u32(e + 8);
        switch (tag) {
        // The limit keeps the conversion to int positive, and the product of both sides times 2,
        // at most 2^61, within 64 bits.
        case 256: out.width = int(std::min<std::uint32_t>(value, 1u << 30)); break;
        case 257: out.height = int(std::min<std::uint32_t>(value, 1u << 30)); break;
        case 258: bits = value; break;
        case 259: compression = value; break;
        case 270:
            // Type 2 is text; a description of another type is not read.
            if (type == 2) {
                textCount = count;
                textAt = count <= 4 ? std::uint32_t(e + 8) : value;
            }
            break;
        case 273: stripAt = value; stripCount = count; break;
        case 277: samples = value; break;
        case 279: stripBytes = value; break;
        default: break;
        }
    }
    if (out.width <= 0 || out.height <= 0 || bits != 16 || samples != 1 || compression != 1) {
        out.reason = QStringLiteral("not an uncompressed 16-bit grey image");
        return out;
    }
    // The 64-bit factor comes first so that the product is not made in int. An image of 2048 x
    // 2048 needs 8388608 bytes.
    const qint64 pixelBytes = qint64(out.width) * out.height * 2;
    // One strip as the cameras write it: all of it there, or the file was cut short.
    if (stripCount == 1
        && (stripBytes < pixelBytes || qint64(stripAt) + qint64(stripBytes) > file.size())) {
        out.reason = QStringLiteral("torn: its pixels end early");
        return out;
    }
    // From here the image belongs in a dataset; a missing or refused description no longer changes
    // that.
    out.readable = true;
    if (textCount > 1 && textCount <= LongestDescription) {
        const qsizetype length = qsizetype(textCount) - 1; // the closing NUL
        QByteArray far;
        QByteArrayView text;
        // The description mostly lies in the bytes read already; a second read is needed only when
        // it goes beyond them.
        if (qint64(textAt) + length <= head.bytes.size()) {
            text = QByteArrayView(head.bytes).sliced(textAt, length);
        } else {
            far = file.readAt(textAt, length).bytes;
            text = far;
        }
        // The result can be ignored, as a refusal leaves `described` false and the image is then
        // described by its name.
        readDescription(text, fileName, &out);
    }
    return out;
}

ImageRead failed(const QString &reason)
{
    ImageRead out;
    out.reason = reason;
    return out;
}

} // namespace

ImageRead readImage(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    BoundedFile::File file;
    const BoundedFile::Status opened = file.open(path);
    ImageRead read = opened.ok() ? readOpened(file, fileName) : failed(opened.reason);
    // Set last, because both ways above give a result without a name.
    read.fileName = fileName;
    return read;
}

// "run" and 3 give "run_pos3.companion.ome". It is called with the full base path for the file to
// write and with the bare base name for the document's identity.
QString companionName(const QString &basePath, int position)
{
    return basePath + QStringLiteral("_pos") + QString::number(position)
           + QStringLiteral(".companion.ome");
}

namespace {

// What is kept of an image until its position is written, whether it comes from the image's
// metadata or from its name. A binning of 0 means that it is not known.
struct Described
{
    QString fileName;
    QUuid uuid;
    ImagePlane plane;
    int width = 0;
    int height = 0;
    int hbin = 0;
    int vbin = 0;
    std::optional<QDateTime> date;
};

// The images of one channel of the same size: one Image of the dataset.
struct Series
{
    int channel = 0;
    int width = 0;
    int height = 0;
    // Indices into the position's list of images, in the order of time.
    std::vector<int> images;
};

// Makes the datasets of one run. It serves for a single call of run(), which moves the outcome out
// of it.
class Builder
{
public:
    explicit Builder(const QString &basePath)
        : m_basePath(QFileInfo(basePath).absoluteFilePath())
        , m_folder(QFileInfo(m_basePath).absolutePath())
        , m_baseName(QFileInfo(m_basePath).fileName())
        , m_baseName8(QFile::encodeName(m_baseName))
        , m_zlog(ZLog::fileName(m_basePath))
    {}

    ~Builder()
    {
        if (m_folderFd >= 0)
            ::close(m_folderFd);
    }

    // A folder that cannot be listed ends it at once with an error. A position that cannot be
    // written does not: the others are still made, and `ok` is false at the end.
    Outcome run()
    {
        std::vector<Entry> entries;
        if (!list(&entries))
            return std::move(m_out);
        // With the folder open, each image is opened by its bare name, without the whole path
        // being looked up again.
        m_folderFd = ::open(QFile::encodeName(m_folder).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Must come before the loop below, which takes neighbours of equal position as one group,
        // and would write a position's document more than once if they were scattered.
        std::sort(entries.begin(), entries.end(), before);
        m_start = notesStart(m_basePath);
        if (m_start)
            m_startSeconds = m_start->toSecsSinceEpoch();
        for (size_t from = 0; from < entries.size();) {
            size_t to = from;
            while (to < entries.size() && entries[to].position == entries[from].position)
                ++to;
            position(entries.data() + from, entries.data() + to);
            from = to;
        }
        finish();
        return std::move(m_out);
    }

private:
    bool list(std::vector<Entry> *entries)
    {
        DIR *dir = ::opendir(QFile::encodeName(m_folder).constData());
        if (!dir) {
            m_out.ok = false;
            m_out.lines << QStringLiteral("Error: cannot read the folder ") + m_folder;
            return false;
        }
        const std::string_view base(m_baseName8.constData(), size_t(m_baseName8.size()));
        // Some file systems do not tell the type of an entry; such a one is kept here and judged
        // when it is read.
        while (const dirent *d = ::readdir(dir)) {
            // Links and folders are no image the program wrote.
            if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN)
                continue;
            // A name that does not parse, such as that of another run's image or of a log, is
            // passed over and not counted as left out.
            if (const std::optional<Entry> e = parseName(d->d_name, base))
                entries->push_back(*e);
        }
        ::closedir(dir);
        return true;
    }

    // Takes the entries of one position, at least one, in sorted order. The images are read in
    // parallel, but judged and grouped here one after the other, so the result does not depend on
    // the threads.
    void position(const Entry *first, const Entry *last)
    {
        const int number = first->position;
        std::vector<Described> images;
        images.reserve(size_t(last - first));
        std::vector<Series> series;
        const std::vector<ImageRead> reads = readAll(first, last);
        qsizetype nth[2] = {0, 0};
        for (const Entry *e = first; e != last; ++e) {
            // Counted before the image is judged, since a torn one has a line in the Z log too. If
            // the second of three is torn, the third still has place 2 and gets its own line, not
            // that of the torn one.
            const qsizetype n = nth[e->channel]++;
            const ImageRead &read = reads[size_t(e - first)];
            const QString &name = read.fileName;
            if (!read.readable) {
                leaveOut(name, read.reason);
                continue;
            }
            Described d;
            d.fileName = name;
            d.width = read.width;
            d.height = read.height;
            // An identity met before in this position is not used twice: the second image with it
            // is described by its name and gets one of its own.
            if (read.described && !m_uuids.contains(read.uuid)) {
                d.uuid = read.uuid;
                d.plane = read.plane;
                d.hbin = read.hbin;
                d.vbin = read.vbin;
                d.date = read.acquisitionDate;
            } else {
                describeByName(*e, n, &d);
            }
            m_uuids.insert(d.uuid);
            Series *s = nullptr;
            for (Series &candidate : series) {
                if (candidate.channel == e->channel && candidate.width == d.width
                    && candidate.height == d.height)
                    s = &candidate;
            }
            if (!s) {
                series.push_back(Series{e->channel, d.width, d.height, {}});
                // Good only until the next push_back to the series, which may move them; it is not
                // used beyond this turn of the loop.
                s = &series.back();
            }
            // The index the image gets on the next line, so this must come first.
            s->images.push_back(int(images.size()));
            images.push_back(std::move(d));
        }
        // Another position's images have other identities: the set of one is enough.
        m_uuids.clear();
        // A position without a single whole image gets no document.
        if (!images.empty())
            write(number, images, series);
    }

    // The images of a position read back, a few threads at once: a week's run is
    // millions of files, each opened and its first bytes read.
    std::vector<ImageRead> readAll(const Entry *first, const Entry *last)
    {
        // Gives one result per entry, at the same index. The threads share nothing that changes:
        // each writes its own range of elements, which were all made before the first one starts,
        // so no lock is needed.
        const size_t count = size_t(last - first);
        std::vector<ImageRead> reads(count);
        auto read = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                const QByteArray name8 = fileNameOf(m_baseName8, first[i]);
                const QString name = QFile::decodeName(name8);
                BoundedFile::File file;
                const BoundedFile::Status opened = file.openAt(m_folderFd, name8.constData());
                reads[i] = opened.ok() ? readOpened(file, name) : failed(opened.reason);
                reads[i].fileName = name;
            }
        };
        // For few images starting threads is not worth it. hardware_concurrency may give 0 when it
        // does not know, which the clamp makes 1.
        const size_t threads =
            count < 256 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
        std::vector<std::thread> helpers;
        // The ranges meet without gap or overlap: 1000 images on 4 threads give 250-500, 500-750
        // and 750-1000 to the helpers and 0-250 to the calling thread.
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(read, count * t / threads, count * (t + 1) / threads);
        read(0, count / threads);
        // The helpers use this function's variables by reference, so they must end before it
        // returns.
        for (std::thread &helper : helpers)
            helper.join();
        return reads;
    }

    // Fills in what the name, the notes file and the Z log tell; what they do not tell stays
    // empty. The file name must be in `d` already, since the identity is made from it.
    void describeByName(const Entry &e, qsizetype n, Described *d)
    {
        ++m_out.fromNames;
        // Made from the base name and the file name without the folder, so that it stays the same
        // when the run is moved elsewhere.
        d->uuid = QUuid::createUuidV5(NamesNamespace, m_baseName + u'/' + d->fileName);
        d->date = m_start;
        if (m_start) {
            // Seconds since the start of the run: a start at 14:00:00 and a stamp of 14:05:09 give
            // 309. Without a start in the notes file there is no such time.
            if (const std::optional<qint64> taken = stampSeconds(e.stamp))
                d->plane.deltaT = double(*taken - m_startSeconds);
        }
        if (const auto line = m_zlog.positions(e.position, e.channel, n)) {
            d->plane.positionX = (*line)[0];
            d->plane.positionY = (*line)[1];
            d->plane.positionZ = (*line)[2];
        }
    }

    // The moment a name's stamp spells, local time. Each wall-clock hour's offset from
    // UTC is looked up once: asking the system for every image of a week's run costs
    // more than reading the image.
    std::optional<qint64> stampSeconds(qint64 stamp)
    {
        // 20110307140509 becomes 2011030714, the key of that hour's offset.
        const qint64 hour = stamp / 10000;
        auto it = m_hourOffsets.constFind(hour);
        if (it == m_hourOffsets.cend()) {
            // An hour that is no valid time is kept as nullopt, so that it is looked up only once
            // as well.
            const QDateTime local = RunFiles::stampTime(hour * 10000);
            it = m_hourOffsets.insert(hour, local.isValid() ? std::optional<int>(
                                                                  local.offsetFromUtc())
                                                            : std::nullopt);
        }
        if (!*it)
            return std::nullopt;
        const qint64 date = stamp / 1000000;
        const qint64 time = stamp % 1000000;
        const QDateTime wall(QDate(int(date / 10000), int(date / 100 % 100), int(date % 100)),
                             QTime(int(time / 10000), int(time / 100 % 100), int(time % 100)),
                             Qt::UTC);
        // The stamp was read as if it were UTC, so the offset is taken off: at one hour ahead of
        // UTC, 14:05:09 becomes 13:05:09.
        return wall.toSecsSinceEpoch() - **it;
    }

    void leaveOut(const QString &name, const QString &reason)
    {
        // Each file is counted, but just the first MostNamed are kept by name, so the warning
        // stays short however many there are.
        if (m_out.leftOut++ < MostNamed)
            m_leftOutNamed << name + QStringLiteral(" (") + reason + u')';
    }

    // Builds the document of one position in memory and writes it in one go. Only after that
    // succeeds are the counts and lines of the outcome brought up to date, so they tell of files
    // that are there.
    void write(int number, const std::vector<Described> &images, const std::vector<Series> &series)
    {
        QByteArray xml;
        // A rough size that saves most of the growing; a longer document still fits, as the array
        // grows.
        xml.reserve(qsizetype(images.size()) * 400 + 1024);
        OmeXml::Writer w(xml);
        // Made from the name alone, so a dataset made again keeps its identity.
        w.begin(QUuid::createUuidV5(NamesNamespace, companionName(m_baseName, number)));
        int counts[2] = {0, 0};
        bool seenChannel[2] = {false, false};
        for (size_t i = 0; i < series.size(); ++i) {
            const Series &s = series[i];
            // The first image speaks for the series in its date and binning. There always is one,
            // as a series is made only when an image is put into it.
            const Described &head = images[size_t(s.images.front())];
            QString name = QStringLiteral("pos") + QString::number(number)
                           + (s.channel == 0 ? QStringLiteral(" Dia") : QStringLiteral(" Epi"));
            // A size changed within the run (another binning): a series of its own.
            if (seenChannel[s.channel])
                name += QStringLiteral(" %1 x %2").arg(s.width).arg(s.height);
            seenChannel[s.channel] = true;
            w.beginImage(int(i), name, head.date);
            const OmeXml::FrameShape shape{s.width, s.height, head.hbin, head.vbin};
            w.beginPixels(int(i), shape, int(s.images.size()));
            w.channel(int(i), s.channel == 0 ? QStringLiteral("Dia") : QStringLiteral("Epi"),
                      shape);
            // All TiffData elements go before the first Plane, the order the OME schema asks for
            // within Pixels; one loop for both would mix them.
            for (size_t t = 0; t < s.images.size(); ++t) {
                const Described &d = images[size_t(s.images[t])];
                w.tiffData(int(t), d.uuid, d.fileName);
            }
            for (size_t t = 0; t < s.images.size(); ++t)
                w.plane(int(t), images[size_t(s.images[t])].plane);
            w.endPixels();
            w.endImage();
            counts[s.channel] += int(s.images.size());
        }
        w.end();
        const QString path = companionName(m_basePath, number);
        QString error;
        if (!DurableFile::write(path, {QByteArrayView(xml)}, DurableFile::Keep::OnDisk, &error)) {
            m_out.ok = false;
            m_out.lines << QStringLiteral("Error: cannot write ") + path + QStringLiteral(": ")
                               + error;
            return;
        }
        ++m_out.positions;
        m_out.images += counts[0] + counts[1];
        QStringList parts;
        if (counts[0])
            parts << QStringLiteral("Dia %1").arg(counts[0]);
        if (counts[1])
            parts << QStringLiteral("Epi %1").arg(counts[1]);
        m_out.written << path + QStringLiteral(": ") + parts.join(QStringLiteral(", "))
                             + QStringLiteral(" images");
    }

    // Called once after the last position. That no images were found is said only when nothing
    // failed and nothing was left out, since otherwise another line already tells why no dataset
    // was made.
    void finish()
    {
        if (m_out.positions > 0)
            m_out.summary << (QStringLiteral("Datasets written: %1 positions, %2 images (")
                                    .arg(m_out.positions)
                                    .arg(m_out.images)
                              + m_basePath + QStringLiteral("_pos<n>.companion.ome)"));
        else if (m_out.ok && m_out.leftOut == 0)
            m_out.summary << QStringLiteral("No images of ") + m_basePath
                               + QStringLiteral(" found; no dataset written");
        if (m_out.fromNames > 0)
            m_out.summary << QStringLiteral("%1 images without metadata of their own are "
                                          "described by their names and the Z log")
                               .arg(m_out.fromNames);
        if (m_out.leftOut > 0)
            m_out.lines << QStringLiteral("Warning: %1 files named as images are no whole "
                                          "image and left out of the datasets: ")
                                   .arg(m_out.leftOut)
                               + m_leftOutNamed.join(QStringLiteral(", "))
                               + (m_out.leftOut > MostNamed ? QStringLiteral(", ...")
                                                            : QString());
    }

    // The order of the members matters: they are initialised in it, and the folder, the base name
    // and the Z log's path are made from this one.
    QString m_basePath;
    QString m_folder;
    QString m_baseName;
    QByteArray m_baseName8;
    int m_folderFd = -1;
    ZLogIndex m_zlog;
    std::optional<QDateTime> m_start;
    // Means something only when m_start has a value.
    qint64 m_startSeconds = 0;
    // From yyyyMMddHH to the seconds local time is ahead of UTC in that hour.
    QHash<qint64, std::optional<int>> m_hourOffsets;
    // The identities used so far in the position at hand.
    QSet<QUuid> m_uuids;
    QStringList m_leftOutNamed;
    Outcome m_out;
};

} // namespace

Outcome write(const QString &basePath)
{
    return Builder(basePath).run();
}

} // namespace RunDataset
