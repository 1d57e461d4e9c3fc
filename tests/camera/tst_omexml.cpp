/*
 * Checks the OME-XML text made for an image and the TIFF files that carry it. One test sends
 * awkward text through the document and back out of an XML reader; others compare exact pieces of
 * the output, such as binning names, dates and numbers. The last test writes a small frame with a
 * description and reads it back, then compares the bytes of files made with and without one.
 */
#include "camera/ImageFiles.h"
#include "camera/OmeXml.h"
#include "TiffReader.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Neighbouring pixels differ by 37, so a shifted or swapped pixel shows. In the 7 x 5 frame the
// last value is 34 * 37 + 11 = 1269, which needs both bytes and so shows their order too.
Frame testFrame(int width, int height)
{
    Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(width * height);
    for (int i = 0; i < width * height; ++i)
        f.pixels[i] = std::uint16_t(i * 37 + 11);
    return f;
}

// Puts the same text in the name, the file name and both halves of the pair, so a single document
// tries it as attribute value and as element content.
ImageMetadata metadata(const QString &text)
{
    ImageMetadata m;
    m.fileName = text + QStringLiteral(".tif");
    m.name = text;
    m.uuid = QUuid::createUuid();
    m.channel = QStringLiteral("Dia");
    m.annotations << std::pair{text, text};
    return m;
}

// The values an XML reader finds: Image@Name, TiffData's FileName, the pair's key and
// value; an error's words when the document is no XML.
QStringList readBack(const QByteArray &xml)
{
    QStringList out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Values come out in document order, which the caller's expected list relies on. The key
        // is taken before readElementText() moves the reader on to the end tag, where there are no
        // attributes.
        if (r.name() == u"Image")
            out << r.attributes().value(QLatin1String("Name")).toString();
        else if (r.name() == u"UUID")
            out << r.attributes().value(QLatin1String("FileName")).toString();
        else if (r.name() == u"M")
            out << r.attributes().value(QLatin1String("K")).toString() << r.readElementText();
    }
    // The error replaces everything collected so far, so a failing comparison shows the reader's
    // own words.
    if (r.hasError())
        return {QStringLiteral("error: ") + r.errorString()};
    return out;
}

} // namespace

class OmeXmlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textIsEscapedAndReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readsAs");
        QTest::newRow("plain") << "exp_dia_pos1" << "exp_dia_pos1";
        QTest::newRow("markup") << "a<b>&c\"d'e" << "a<b>&c\"d'e";
        QTest::newRow("not ASCII") << QString::fromUtf8("\xc2\xb5m na\xc3\xafve \xe2\x82\xac")
                                   << QString::fromUtf8("\xc2\xb5m na\xc3\xafve \xe2\x82\xac");
        QTest::newRow("beyond the first plane")
            << QString::fromUtf8("cell \xf0\x9f\xa6\xa0")
            << QString::fromUtf8("cell \xf0\x9f\xa6\xa0");
        // Written raw in an attribute, a tab or line feed would be read as a space, and a raw
        // carriage return as a line feed; they come back unchanged only as character references.
        QTest::newRow("tab and line ends") << "a\tb\nc\rd" << "a\tb\nc\rd";
        // What XML cannot hold at all.
        QTest::newRow("control character")
            << QStringLiteral("a\x01z") << QStringLiteral("a\uFFFDz");
        // A high surrogate with no low one after it: that one unit is replaced and the x behind it
        // kept.
        QTest::newRow("half a surrogate pair")
            << QString(QChar(0xD83D)) + QStringLiteral("x") << QStringLiteral("\uFFFDx");
    }

    // Whatever a base name holds, the document is ASCII, well formed, and reads back as
    // the text (what XML cannot hold as U+FFFD).
    void textIsEscapedAndReadsBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, readsAs);
        const QByteArray xml = OmeXml::imageDocument(metadata(text), {2, 2, 1, 1});
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // pass the comparison.
        for (const char c : xml)
            QVERIFY2(uchar(c) < 0x80, xml.constData());
        QCOMPARE(readBack(xml),
                 (QStringList{readsAs, readsAs + QStringLiteral(".tif"), readsAs, readsAs}));
    }

    void binningAndDatesAsTheSchemaNamesThem()
    {
        QCOMPARE(OmeXml::binningName(1, 1), QByteArray("1x1"));
        QCOMPARE(OmeXml::binningName(8, 8), QByteArray("8x8"));
        // Being square does not earn a name: 3 x 3 is Other just as 2 x 1 is.
        QCOMPARE(OmeXml::binningName(3, 3), QByteArray("Other"));
        QCOMPARE(OmeXml::binningName(2, 1), QByteArray("Other"));
        // A binning without a name is told exactly among the pairs.
        const QByteArray odd = OmeXml::imageDocument(metadata(QStringLiteral("x")), {5, 4, 3, 1});
        QVERIFY(odd.contains("Binning=\"Other\""));
        QVERIFY(odd.contains("<M K=\"Binning\">3 x 1</M>"));

        const QDate day(2026, 12, 22);
        const QTime time(10, 15, 3);
        // Offsets are in seconds: 19800 / 3600 is 5.5 hours, hence +05:30, and -10800 is -03:00.
        // UTC is written as +00:00, not as Z.
        QCOMPARE(OmeXml::dateText(QDateTime(day, time, QTimeZone(19800))),
                 QStringLiteral("2026-12-22T10:15:03+05:30"));
        QCOMPARE(OmeXml::dateText(QDateTime(day, time, QTimeZone(-10800))),
                 QStringLiteral("2026-12-22T10:15:03-03:00"));
        QCOMPARE(OmeXml::dateText(QDateTime(day, time, QTimeZone::utc())),
                 QStringLiteral("2026-12-22T10:15:03+00:00"));
    }

    // Times are written as the shortest text of the same number; positions as given.
    void planeValuesAsTheyAre()
    {
        ImageMetadata m = metadata(QStringLiteral("p"));
        // The sum is not the double nearest 0.3, so all 17 digits are needed to read the same
        // number back; 0.05 below shows that no digits are added where few are enough.
        m.plane.deltaT = 0.1 + 0.2;
        m.plane.exposureTime = 0.05;
        m.plane.positionX = QStringLiteral("100.25");
        m.plane.positionZ = QStringLiteral("-3");
        m.plane.positionZUnit = QStringLiteral("\u00b5m");
        const QByteArray xml = OmeXml::imageDocument(m, {2, 2, 1, 1});
        QVERIFY(xml.contains(" DeltaT=\"0.30000000000000004\" DeltaTUnit=\"s\""));
        QVERIFY(xml.contains(" ExposureTime=\"0.05\" ExposureTimeUnit=\"s\""));
        QVERIFY(xml.contains(" PositionX=\"100.25\" PositionZ=\"-3\" PositionZUnit=\"&#xB5;m\""));
        // Values left unset give no attribute at all, not an empty one: there is no Y position
        // here, and X has no unit.
        QVERIFY(!xml.contains("PositionY"));
        QVERIFY(!xml.contains("PositionXUnit"));
    }

    // The description goes into the file's ImageDescription beside unchanged pixels;
    // without one the file is the plain TIFF it always was.
    void tiffCarriesTheDescriptionBesideThePixels()
    {
        QTemporaryDir dir;
        const Frame frame = testFrame(7, 5);
        const QByteArray odd = "<OME>x</OME>"; // an odd length, padded in the file
        const QString described = dir.filePath(QStringLiteral("d.tif"));
        QVERIFY(ImageFiles::writeTiff16(described, frame, odd));
        const TiffContents t = TiffContents::read(described);
        QVERIFY(t.opened);
        QCOMPARE(t.pixels, frame.pixels);
        TIFF *tif = TIFFOpen(QFile::encodeName(described).constData(), "r");
        QVERIFY(tif);
        // The library hands out a pointer into memory of the open file, so the text is compared
        // before TIFFClose().
        char *text = nullptr;
        QVERIFY(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
        // Read as a C string, up to the first NUL: 12 characters and that NUL make the 13 bytes
        // that need padding.
        QCOMPARE(QByteArray(text), odd);
        TIFFClose(tif);

        const QByteArray plain = ImageFiles::tiff16(frame);
        // The 134 bytes are 8 of header, 2 for the tag count, 10 * 12 of tags and 4 for the next
        // directory's offset; with 70 bytes of pixels the file has 204.
        QCOMPARE(plain.size(), 134 + 7 * 5 * 2); // ten tags, then the pixels
        QVERIFY(!plain.contains("<OME"));
        QCOMPARE(ImageFiles::description(nullptr, frame), QByteArray());
        // The pixels end the file in both cases, so a description makes what precedes them longer
        // and leaves the last 70 bytes alone.
        QCOMPARE(ImageFiles::tiff16(frame, odd).right(7 * 5 * 2), plain.right(7 * 5 * 2));
    }
};

QTEST_MAIN(OmeXmlTest)
#include "tst_omexml.moc"
