/*
 * Writes small TIFF images with known metadata into a temporary folder and checks what RunDataset
 * makes of them, first image by image and then as one companion dataset for a whole run. The
 * helpers build the frames and metadata, and readDataset parses the companion file with Qt's own
 * XML reader, so the expectations do not lean on the code under test. Nothing is shared between
 * the tests: those that touch the disk make their own folder, which goes when they end.
 */
#include "camera/ImageFiles.h"
#include "camera/OmeXml.h"
#include "common/LineFile.h"
#include "experiment/NotesFile.h"
#include "experiment/RunDataset.h"
#include "experiment/ZLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

Frame frameOf(int width, int height)
{
    Frame f;
    f.width = width;
    f.height = height;
    // The second argument also sets the length, so a frame of 4 by 4 gets 16 equal pixels. The
    // length has to agree with width and height set above.
    f.pixels.fill(std::uint16_t(500), width * height);
    return f;
}

ImageMetadata metadataOf(const QString &fileName, const QString &x)
{
    ImageMetadata m;
    m.fileName = fileName;
    // Drops the four characters of ".tif", so "a.tif" is named "a". The file name must carry such
    // an ending.
    m.name = fileName.chopped(4);
    // A new identifier for each call, so two images of one test never share one and the read-back
    // can be compared with this very value.
    m.uuid = QUuid::createUuid();
    m.channel = QStringLiteral("Dia");
    m.acquisitionDate = QDateTime(QDate(2011, 3, 7), QTime(14, 0, 0));
    // Chosen unlike any time the file names would give (10 to 40 seconds after the start), so a
    // dataset shows whether it took the metadata or the name.
    m.plane.deltaT = 309.5;
    m.plane.exposureTime = 0.05;
    m.plane.positionX = x;
    m.plane.positionY = QStringLiteral("-2.5");
    m.plane.positionZ = QStringLiteral("7");
    m.plane.positionZUnit = QStringLiteral("\u00b5m");
    return m;
}

// Without metadata the image is still written, with a description made from the frame alone. That
// is how the tests get an image that has to be placed by its name and Z log line.
bool writeImage(const QString &path, const std::optional<ImageMetadata> &m, int side = 4)
{
    Frame frame = frameOf(side, side);
    frame.hbin = frame.vbin = 2;
    // The optional is turned into a plain pointer, null when it is empty. The pointer is good for
    // this call because `m` outlives it.
    return ImageFiles::writeTiff16(path, frame, ImageFiles::description(m ? &*m : nullptr, frame));
}

// Each TiffData's file name, and each plane's attributes by name, of a dataset.
struct Dataset
{
    QStringList sizeT;
    QStringList files;
    QList<QXmlStreamAttributes> planes;
};

// A file that cannot be opened gives an empty Dataset. Callers therefore compare the sizes before
// they index `planes`, and the test fails there instead of reading past the end.
Dataset readDataset(const QString &path)
{
    Dataset d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return d;
    QXmlStreamReader r(&f);
    // atEnd() is also true after a parse error, so broken XML ends the loop with what was gathered
    // up to then, and the comparisons of the caller fail.
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        // name() is the element's local name, so a namespace prefix in the document makes no
        // difference to these three tests.
        if (r.name() == QLatin1String("Pixels"))
            d.sizeT << r.attributes().value(QLatin1String("SizeT")).toString();
        else if (r.name() == QLatin1String("UUID"))
            d.files << r.attributes().value(QLatin1String("FileName")).toString();
        else if (r.name() == QLatin1String("Plane"))
            d.planes << r.attributes();
    }
    return d;
}

} // namespace

class RunDatasetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An image's own metadata comes back as it was written.
    void imageReadsBackItsOwnMetadata()
    {
        QTemporaryDir dir;
        const QString name = QStringLiteral("exp_dia_pos1_t20110307_140509.tif");
        const ImageMetadata m = metadataOf(name, QStringLiteral("100.25"));
        QVERIFY(writeImage(dir.filePath(name), m));
        const RunDataset::ImageRead read = RunDataset::readImage(dir.filePath(name));
        QVERIFY2(read.readable, qPrintable(read.reason));
        QVERIFY(read.described);
        QCOMPARE(read.width, 4);
        QCOMPARE(read.uuid, m.uuid);
        QCOMPARE(read.channel, QStringLiteral("Dia"));
        QCOMPARE(read.hbin, 2);
        // Compared as instants, so a date that comes back with its time zone expressed differently
        // still passes.
        QCOMPARE(read.acquisitionDate->toMSecsSinceEpoch(),
                 m.acquisitionDate->toMSecsSinceEpoch());
        QCOMPARE(read.plane.deltaT, m.plane.deltaT);
        QCOMPARE(read.plane.exposureTime, m.plane.exposureTime);
        QCOMPARE(read.plane.positionX, m.plane.positionX);
        QCOMPARE(read.plane.positionY, m.plane.positionY);
        QCOMPARE(read.plane.positionZUnit, m.plane.positionZUnit);
    }

    void filesThatAreNoImageOfTheirOwn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("reason");
        // The copy has all its pixels and so is readable; what it lacks is a description of its
        // own. The other three rows fail before that question arises.
        QTest::newRow("a copy under another name") << "copy" << true << "";
        QTest::newRow("empty, as a power cut leaves it") << "empty" << false << "empty";
        QTest::newRow("cut short") << "cut" << false << "torn: its pixels end early";
        QTest::newRow("no TIFF") << "text" << false << "not a TIFF";
    }

    void filesThatAreNoImageOfTheirOwn()
    {
        QFETCH(QString, how);
        QFETCH(bool, readable);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("a.tif"));
        QVERIFY(writeImage(original, metadataOf(QStringLiteral("a.tif"), QStringLiteral("1"))));
        const QString path = dir.filePath(QStringLiteral("b.tif"));
        if (how == u"copy") {
            QVERIFY(QFile::copy(original, path));
        } else {
            // For "empty" neither branch below writes, and opening alone leaves a file of no
            // bytes. The file is closed at the end of this block, so its bytes are on disk before
            // readImage opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QFile in(original);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray bytes = in.readAll();
            // Three bytes less leaves 29 of the 32 bytes that 4 by 4 pixels of 16 bits take,
            // provided the pixels stand last in the file, as the expected reason supposes.
            if (how == u"cut")
                f.write(bytes.left(bytes.size() - 3));
            else if (how == u"text")
                f.write("header\r\n");
        }
        const RunDataset::ImageRead read = RunDataset::readImage(path);
        QCOMPARE(read.readable, readable);
        QCOMPARE(read.reason, reason);
        QVERIFY(!read.described); // a copy's document names the other file
    }

    // A position's dataset names the images in its folder in the order they were taken:
    // those with metadata by it, an older one by its name and Z log line, one saved under
    // a numbered name; a file that is no image is left out with a line, and another
    // run's images are not this run's.
    void datasetNamesTheImagesOnDisk()
    {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("exp"));
        // The start of 14:00:00 is what the first image's DeltaT is counted from: its name says
        // 14:00:10, which gives 10.
        QVERIFY(LineFile(NotesFile::fileName(base))
                    .create({QStringLiteral("Experiment Notes"),
                             QStringLiteral("Starting time: 2011-03-07 14:00:00")}));
        // Four lines for four images, in the same order. X goes up by 10 from line to line, so a
        // plane joined to the wrong line shows at once.
        QVERIFY(LineFile(ZLog::fileName(base))
                    .create({ZLog::headerLine(),
                             ZLog::line(1, 1, 0.5, 1.5, 2.5, ZLog::Channel::Dia),
                             ZLog::line(2, 1, 10.5, 11.5, 12.5, ZLog::Channel::Dia),
                             ZLog::line(3, 1, 20.5, 21.5, 22.5, ZLog::Channel::Dia),
                             ZLog::line(3, 1, 30.5, 31.5, 32.5, ZLog::Channel::Dia)}));
        const QStringList names{QStringLiteral("exp_dia_pos1_t20110307_140010.tif"),
                                QStringLiteral("exp_dia_pos1_t20110307_140020.tif"),
                                QStringLiteral("exp_dia_pos1_t20110307_140030.tif"),
                                QStringLiteral("exp_dia_pos1_t20110307_140030_2.tif")};
        QVERIFY(writeImage(dir.filePath(names[0]), std::nullopt)); // before images had it
        QVERIFY(writeImage(dir.filePath(names[1]), metadataOf(names[1], QStringLiteral("10.5"))));
        QVERIFY(writeImage(dir.filePath(names[2]), metadataOf(names[2], QStringLiteral("20.5"))));
        QVERIFY(writeImage(dir.filePath(names[3]), metadataOf(names[3], QStringLiteral("30.5"))));
        // Its name fits the run and would make it the fifth image, but it has no bytes. It must be
        // counted as left out and must not end the writing.
        QFile empty(dir.filePath(QStringLiteral("exp_dia_pos1_t20110307_140040.tif")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // Taken between the first two images and at the same position, so only the start of its
        // name keeps it out. It is not counted as left out either.
        QVERIFY(writeImage(dir.filePath(QStringLiteral("other_dia_pos1_t20110307_140015.tif")),
                           metadataOf(QStringLiteral("other_dia_pos1_t20110307_140015.tif"),
                                      QStringLiteral("0"))));

        const RunDataset::Outcome outcome = RunDataset::write(base);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.positions, 1);
        // Five files fit the run's name and one is empty, which leaves four. Of these, the one
        // written without metadata is counted in fromNames.
        QCOMPARE(outcome.images, 4);
        QCOMPARE(outcome.fromNames, 1);
        QCOMPARE(outcome.leftOut, 1);
        QCOMPARE(outcome.summary.first(),
                 QStringLiteral("Datasets written: 1 positions, 4 images (") + base
                     + QStringLiteral("_pos<n>.companion.ome)"));
        QCOMPARE(outcome.lines.size(), 1);
        QVERIFY2(outcome.lines.first().contains(
                     QLatin1String("exp_dia_pos1_t20110307_140040.tif (empty)")),
                 qPrintable(outcome.lines.first()));

        const Dataset d = readDataset(RunDataset::companionName(base, 1));
        QCOMPARE(d.sizeT, QStringList{QStringLiteral("4")});
        // The order matters as much as the names: the planes below are looked up by the same
        // index.
        QCOMPARE(d.files, names);
        QCOMPARE(d.planes.size(), 4);
        // The older image by its Z log line and its name's time since the notes' start.
        QCOMPARE(d.planes[0].value(QLatin1String("PositionX")), QLatin1String("0.5"));
        QCOMPARE(d.planes[0].value(QLatin1String("PositionZ")), QLatin1String("2.5"));
        QCOMPARE(d.planes[0].value(QLatin1String("DeltaT")), QLatin1String("10"));
        // These three carry their own metadata, which wins over the name: image 2 keeps 309.5,
        // although its name would give 30.
        for (int t = 1; t < 4; ++t) {
            QCOMPARE(d.planes[t].value(QLatin1String("PositionX")),
                     QStringLiteral("%1.5").arg(t * 10));
            QCOMPARE(d.planes[t].value(QLatin1String("DeltaT")), QLatin1String("309.5"));
            QCOMPARE(d.planes[t].value(QLatin1String("PositionZUnit")),
                     QStringLiteral("\u00b5m"));
        }

        // Made again once an image is gone: it names what is there now.
        QVERIFY(QFile::remove(dir.filePath(names[2])));
        // The second writing replaces the first companion file. Three names are left, with no gap
        // or stale entry for the removed image.
        QVERIFY(RunDataset::write(base).ok);
        QCOMPARE(readDataset(RunDataset::companionName(base, 1)).files,
                 (QStringList{names[0], names[1], names[3]}));
    }

    // A base path that matches no file is no failure: the outcome is ok with zero positions, and
    // no companion file is made.
    void folderWithoutImages()
    {
        QTemporaryDir dir;
        const RunDataset::Outcome outcome = RunDataset::write(dir.filePath(QStringLiteral("none")));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.positions, 0);
        QVERIFY(outcome.lines.isEmpty());
        QVERIFY(!QFileInfo::exists(RunDataset::companionName(dir.filePath("none"), 1)));
    }
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included after
// it; without that the program does not link.
QTEST_MAIN(RunDatasetTest)
#include "tst_rundataset.moc"
