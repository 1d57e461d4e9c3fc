#pragma once

#include "camera/ImageMetadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <utility>

// OME-XML (the 2016-06 schema) as this program writes it: the document an image file
// carries in its description, and the pieces of a dataset's document of many images.
// Built straight into bytes from values at hand, nothing parsed: an image's document
// costs a few microseconds. Every text is escaped, and the bytes are ASCII only (any
// other character as a character reference), as a TIFF's description must be; a
// character that XML cannot hold becomes U+FFFD.
namespace OmeXml {

// The frame the document describes: its size, and the binning it was read out with
// (0 where it is not known: left out).
struct FrameShape
{
    int width = 0;
    int height = 0;
    int hbin = 1;
    int vbin = 1;
};

// The whole document of one image file.
QByteArray imageDocument(const ImageMetadata &image, const FrameShape &frame);

// The schema's name for a binning: "1x1", "2x2", "4x4", "8x8", or "Other".
QByteArray binningName(int hbin, int vbin);
// ISO 8601 with the offset from UTC: "2026-12-22T10:15:03+01:00". A date-time with its
// offset fixed (Qt::OffsetFromUTC) is worded without asking the system's time zone.
QString dateText(const QDateTime &when);
// "urn:uuid:..." as the documents name a file.
QByteArray uuidText(const QUuid &uuid);

// Writes a document piece by piece, in the schema's order.
class Writer
{
public:
    explicit Writer(QByteArray &out) : m_out(out) {}

    // The declaration, the OME element with the document's own UUID, and the one
    // instrument whose detector the channels' binning belongs to.
    void begin(const QUuid &uuid);
    void beginImage(int index, const QString &name, const std::optional<QDateTime> &date);
    // uint16 pixels, one Z and one channel, sizeT time points.
    void beginPixels(int index, const FrameShape &frame, int sizeT);
    void channel(int imageIndex, const QString &name, const FrameShape &frame);
    void tiffData(int t, const QUuid &uuid, const QString &fileName);
    void plane(int t, const ImagePlane &plane, int annotationIndex = -1);
    void endPixels();
    void annotationRef(int index);
    void endImage();
    // The key-value pairs of one annotation, inside StructuredAnnotations.
    void beginAnnotations();
    void mapAnnotation(int index, const QList<std::pair<QString, QString>> &pairs);
    void endAnnotations();
    void end();

    // Text as an attribute's value or an element's content.
    static void appendEscaped(QByteArray &out, QStringView text);
    // The shortest text that reads back as the same double.
    static void appendNumber(QByteArray &out, double value);

private:
    void attribute(const char *name, QStringView value);
    void attribute(const char *name, const QByteArray &value);
    void attribute(const char *name, int value);

    QByteArray &m_out;
};

} // namespace OmeXml
