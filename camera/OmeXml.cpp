/*
 * Builds OME-XML by appending fixed markup and the caller's values to one byte array that Writer
 * holds by reference. imageDocument drives the pieces for a single image; Writer does not check
 * nesting, so its caller has to open and close the elements in the schema's order. Values that
 * arrive as QString are escaped on the way in, while numbers and fixed names are appended as they
 * are. IDs tie the pieces together: channel names the detector that begin declares, and
 * annotationRef names the mapAnnotation given the same index.
 */
#include "camera/OmeXml.h"

#include <QLocale>

#include <cstdio>

namespace OmeXml {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Digits come out lowest first, so they are gathered in a buffer and appended backwards: U+00B5
// yields 5, then B, and is written "&#xB5;". A 32-bit value has at most eight hex digits, which is
// the buffer's size.
void appendReference(QByteArray &out, char32_t c)
{
    out += "&#x";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hexDigits[c & 0xf];
        c >>= 4;
    } while (c != 0);
    while (n > 0)
        out += digits[--n];
    out += ';';
}

// What XML 1.0 can hold at all.
bool allowed(char32_t c)
{
    // The gaps leave out the control characters other than tab, line feed and carriage return, the
    // surrogates D800 to DFFF, and FFFE and FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
           || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendIndex(QByteArray &out, int index)
{
    out += QByteArray::number(index);
}

} // namespace

// Printable ASCII passes through, the five markup characters become named entities, and the rest
// becomes numeric references. Both kinds of quote are escaped, so the result fits an attribute's
// value and an element's content alike.
void Writer::appendEscaped(QByteArray &out, QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0x20 && unit < 0x7f) {
            switch (unit) {
            case u'<': out += "&lt;"; break;
            case u'>': out += "&gt;"; break;
            case u'&': out += "&amp;"; break;
            case u'"': out += "&quot;"; break;
            case u'\'': out += "&apos;"; break;
            default: out += char(unit);
            }
            continue;
        }
        char32_t c = unit;
        // Two halves make one character: D83D DE00 becomes U+1F600, and the extra step of i passes
        // over the second half. The bound is tested first, so a text ending in a high surrogate is
        // not read past its end.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            c = 0xFFFD; // half a pair is no character
        }
        // Tabs and line ends too, or an attribute's value would read back as blanks.
        appendReference(out, allowed(c) ? c : char32_t(0xFFFD));
    }
}

void Writer::appendNumber(QByteArray &out, double value)
{
    // QByteArray::number ignores the user's locale, so the decimal separator is a point, as XML
    // numbers require; 0.1 is written "0.1", not with seventeen digits.
    out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Unequal factors and sizes such as 3x3 give "Other"; imageDocument compares with that very word
// to decide whether the exact binning has to be told elsewhere.
QByteArray binningName(int hbin, int vbin)
{
    if (hbin == vbin && (hbin == 1 || hbin == 2 || hbin == 4 || hbin == 8))
        return QByteArray::number(hbin) + 'x' + QByteArray::number(vbin);
    return QByteArrayLiteral("Other");
}

QString dateText(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    // The sign is taken off before dividing so that the hours and minutes both come out
    // non-negative: an offset of -12600 seconds is 210 minutes, written "-03:30". UTC itself gives
    // "+00:00".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    const QDate date = when.date();
    const QTime time = when.time();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.year(),
                  date.month(), date.day(), time.hour(), time.minute(), time.second(),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return QString::fromLatin1(text);
}

QByteArray uuidText(const QUuid &uuid)
{
    // Qt puts braces around a UUID unless told not to, and the URN form has none.
    return QByteArrayLiteral("urn:uuid:") + uuid.toByteArray(QUuid::WithoutBraces);
}

// The argument's type decides the escaping: a QString lands here and is escaped, a QByteArray goes
// to the overload that appends it raw. Free text must therefore not be turned into bytes before it
// is passed.
void Writer::attribute(const char *name, QStringView value)
{
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    appendEscaped(m_out, value);
    m_out += '"';
}

void Writer::attribute(const char *name, const QByteArray &value)
{
    // Only the program's own ASCII texts: names of the schema, numbers.
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    m_out += value;
    m_out += '"';
}

void Writer::attribute(const char *name, int value)
{
    attribute(name, QByteArray::number(value));
}

void Writer::begin(const QUuid &uuid)
{
    m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\""
             " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
             " xsi:schemaLocation=\"http://www.openmicroscopy.org/Schemas/OME/2016-06"
             " http://www.openmicroscopy.org/Schemas/OME/2016-06/ome.xsd\"";
    attribute("UUID", uuidText(uuid));
    // The version macro is joined to the text at compile time, so it has to be a string literal.
    attribute("Creator", QByteArrayLiteral("timelapse " TIMELAPSE_VERSION));
    m_out += ">\n<Instrument ID=\"Instrument:0\"><Detector ID=\"Detector:0:0\"/></Instrument>\n";
}

void Writer::beginImage(int index, const QString &name, const std::optional<QDateTime> &date)
{
    m_out += "<Image ID=\"Image:";
    appendIndex(m_out, index);
    m_out += '"';
    attribute("Name", name);
    m_out += '>';
    // An unset or invalid date leaves the element out, since dateText would word an invalid one as
    // a meaningless date.
    if (date && date->isValid()) {
        m_out += "<AcquisitionDate>";
        m_out += dateText(*date).toLatin1();
        m_out += "</AcquisitionDate>";
    }
    m_out += "<InstrumentRef ID=\"Instrument:0\"/>\n";
}

void Writer::beginPixels(int index, const FrameShape &frame, int sizeT)
{
    m_out += "<Pixels ID=\"Pixels:";
    appendIndex(m_out, index);
    m_out += "\" DimensionOrder=\"XYZCT\" Type=\"uint16\" SignificantBits=\"16\""
             " BigEndian=\"false\" Interleaved=\"false\"";
    attribute("SizeX", frame.width);
    attribute("SizeY", frame.height);
    m_out += " SizeZ=\"1\" SizeC=\"1\"";
    attribute("SizeT", sizeT);
    m_out += ">\n";
}

// The ID joins the image's index and the channel's number, "Channel:0:0" for the first image. A
// binning of 0 in either direction drops the detector settings.
void Writer::channel(int imageIndex, const QString &name, const FrameShape &frame)
{
    m_out += "<Channel ID=\"Channel:";
    appendIndex(m_out, imageIndex);
    m_out += ":0\"";
    attribute("Name", name);
    m_out += " SamplesPerPixel=\"1\">";
    if (frame.hbin > 0 && frame.vbin > 0) {
        m_out += "<DetectorSettings ID=\"Detector:0:0\"";
        attribute("Binning", binningName(frame.hbin, frame.vbin));
        m_out += "/>";
    }
    m_out += "</Channel>\n";
}

// Points time point t at the first directory of the named file. The file's name and UUID are
// spelled out, so a document covering many images can refer to planes held in other files.
void Writer::tiffData(int t, const QUuid &uuid, const QString &fileName)
{
    m_out += "<TiffData IFD=\"0\" FirstZ=\"0\" FirstC=\"0\"";
    attribute("FirstT", t);
    m_out += " PlaneCount=\"1\"><UUID";
    attribute("FileName", fileName);
    m_out += '>';
    m_out += uuidText(uuid);
    m_out += "</UUID></TiffData>\n";
}

void Writer::plane(int t, const ImagePlane &plane, int annotationIndex)
{
    m_out += "<Plane TheZ=\"0\" TheC=\"0\"";
    attribute("TheT", t);
    if (plane.deltaT) {
        m_out += " DeltaT=\"";
        appendNumber(m_out, *plane.deltaT);
        m_out += "\" DeltaTUnit=\"s\"";
    }
    if (plane.exposureTime) {
        m_out += " ExposureTime=\"";
        appendNumber(m_out, *plane.exposureTime);
        m_out += "\" ExposureTimeUnit=\"s\"";
    }
    // The table holds references to the plane's own strings, so nothing is copied; it must not
    // outlive this call.
    const struct
    {
        const char *name;
        const char *unitName;
        const QString &value;
        const QString &unit;
    } positions[] = {
        {"PositionX", "PositionXUnit", plane.positionX, plane.positionXUnit},
        {"PositionY", "PositionYUnit", plane.positionY, plane.positionYUnit},
        {"PositionZ", "PositionZUnit", plane.positionZ, plane.positionZUnit},
    };
    for (const auto &p : positions) {
        // A position left out takes its unit with it.
        if (p.value.isEmpty())
            continue;
        attribute(p.name, p.value);
        if (!p.unit.isEmpty())
            attribute(p.unitName, p.unit);
    }
    // Without an annotation the element closes itself; otherwise it has to stay open for the
    // reference inside it.
    if (annotationIndex < 0) {
        m_out += "/>\n";
        return;
    }
    m_out += '>';
    annotationRef(annotationIndex);
    m_out += "</Plane>\n";
}

void Writer::endPixels()
{
    m_out += "</Pixels>";
}

void Writer::annotationRef(int index)
{
    m_out += "<AnnotationRef ID=\"Annotation:";
    appendIndex(m_out, index);
    m_out += "\"/>";
}

void Writer::endImage()
{
    m_out += "</Image>\n";
}

void Writer::beginAnnotations()
{
    m_out += "<StructuredAnnotations>";
}

// Pairs are written in list order and repeated keys are kept as separate entries. The index must
// be the one given to annotationRef.
void Writer::mapAnnotation(int index, const QList<std::pair<QString, QString>> &pairs)
{
    // The namespace of key-value pairs that viewers show as a table.
    m_out += "<MapAnnotation ID=\"Annotation:";
    appendIndex(m_out, index);
    m_out += "\" Namespace=\"openmicroscopy.org/omero/client/mapAnnotation\"><Value>";
    for (const auto &[key, value] : pairs) {
        m_out += "<M";
        attribute("K", key);
        m_out += '>';
        appendEscaped(m_out, value);
        m_out += "</M>";
    }
    m_out += "</Value></MapAnnotation>";
}

void Writer::endAnnotations()
{
    m_out += "</StructuredAnnotations>\n";
}

void Writer::end()
{
    m_out += "</OME>\n";
}

// The same UUID goes to begin and tiffData because the document sits in the very file it
// describes.
QByteArray imageDocument(const ImageMetadata &image, const FrameShape &frame)
{
    QByteArray out;
    out.reserve(2048);
    Writer w(out);
    w.begin(image.uuid);
    w.beginImage(0, image.name, image.acquisitionDate);
    w.beginPixels(0, frame, 1);
    w.channel(0, image.channel, frame);
    w.tiffData(0, image.uuid, image.fileName);
    w.plane(0, image.plane);
    w.endPixels();
    // A copy, as the binning may be added to it: 3 by 1 has no schema name and becomes the pair
    // "Binning", "3 x 1".
    QList<std::pair<QString, QString>> pairs = image.annotations;
    // A binning the schema has no name for is told exactly among the pairs.
    if (frame.hbin > 0 && frame.vbin > 0 && binningName(frame.hbin, frame.vbin) == "Other")
        pairs << std::pair{QStringLiteral("Binning"),
                           QStringLiteral("%1 x %2").arg(frame.hbin).arg(frame.vbin)};
    // The reference here and the annotation after the image hang on the same condition; one
    // without the other would leave an ID that leads nowhere or an annotation no image claims.
    if (!pairs.isEmpty())
        w.annotationRef(0);
    w.endImage();
    if (!pairs.isEmpty()) {
        w.beginAnnotations();
        w.mapAnnotation(0, pairs);
        w.endAnnotations();
    }
    w.end();
    return out;
}

} // namespace OmeXml
