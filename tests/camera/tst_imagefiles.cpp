/*
 * Writes generated frames through ImageFiles as 16-bit TIFF and 8-bit bitmap, reads them back and
 * compares them pixel by pixel. It also checks that a file is replaced as a whole, even when the
 * writing process is killed. For that the program starts itself a second time: main sees the
 * WriterFolder variable and runs writeImagesUntilKilled instead of the tests. Both processes build
 * the same frame from the same seed, so the parent knows what each image must hold.
 */
#include "camera/ImageFiles.h"
#include "tests/camera/TiffReader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Noise over a ramp: every value from 0 to 65535 appears somewhere.
Frame testFrame(int width, int height, std::uint32_t seed)
{
    Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(width * height);
    // The generator below would stay at zero for good if it started there; the + 1 prevents that
    // for seed 0.
    std::uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < f.pixels.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Even pixels take the low 16 bits of the noise, odd ones a ramp in steps of 7 that wraps:
        // pixel 3 holds 21, pixel 9363 holds 65541 - 65536 = 5.
        f.pixels[i] = std::uint16_t(i % 2 == 0 ? x : (i * 7) % 65536);
    }
    return f;
}

QStringList everyFile(const QString &folder)
{
    // Hidden files are listed as well, so a temporary file left behind would show up in the
    // comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The child process of killedWriterLeavesOnlyWholeImages: writes images into the folder
// one after the other, a line on standard output after each, until it is killed.
constexpr const char *WriterFolder = "TIMELAPSE_TEST_IMAGE_WRITER";

int writeImagesUntilKilled(const QString &folder)
{
    const Frame frame = testFrame(512, 512, 7);
    for (int i = 0;; ++i) {
        const QString name = QDir(folder).filePath(QStringLiteral("img%1.tif").arg(i));
        if (!ImageFiles::writeTiff16(name, frame))
            return 1;
        // Every fifth image replaces the first one.
        if (i % 5 == 4 && !ImageFiles::writeTiff16(QDir(folder).filePath("img0.tif"), frame))
            return 1;
        // Printed only after the writes have returned, so a line with number i tells the parent
        // that image i is complete.
        std::printf("%d\n", i);
        // Standard output is a pipe here and would be buffered in blocks; without the flush the
        // parent would wait for lines already printed.
        std::fflush(stdout);
    }
}

} // namespace

class ImageFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tiffHoldsEveryPixel_data();
    void tiffHoldsEveryPixel();
    void bitmapSpreadsTheLevels_data();
    void bitmapSpreadsTheLevels();
    void writingReplacesAFileWholeAndLeavesNothingElse();
    void killedWriterLeavesOnlyWholeImages();
};

void ImageFilesTest::tiffHoldsEveryPixel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("full frame") << 512 << 512;
    QTest::newRow("odd binned") << 170 << 170;
    QTest::newRow("one row") << 37 << 1;
}

void ImageFilesTest::tiffHoldsEveryPixel()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir dir;
    const Frame frame = testFrame(width, height, 1);
    const QString path = dir.filePath("f.tif");
    QVERIFY(ImageFiles::writeTiff16(path, frame));
    const TiffContents t = TiffContents::read(path);
    QVERIFY(t.opened);
    QCOMPARE(int(t.width), width);
    QCOMPARE(int(t.height), height);
    QCOMPARE(t.pixels, frame.pixels);
    QCOMPARE(QFileInfo(path).size(), ImageFiles::tiff16(frame).size());
}

void ImageFilesTest::bitmapSpreadsTheLevels_data()
{
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("the frame's own") << 0 << 0;
    QTest::newRow("a window") << 1000 << 3000;
    QTest::newRow("one step") << 600 << 601;
    QTest::newRow("the whole range") << 0 << 65535;
}

void ImageFilesTest::bitmapSpreadsTheLevels()
{
    QFETCH(int, low);
    QFETCH(int, high);
    QTemporaryDir dir;
    const Frame frame = testFrame(300, 200, 3);
    const QString path = dir.filePath("f.bmp");
    QVERIFY(ImageFiles::writeBmp8(path, frame, ImageFiles::greenRamp(), low, high));
    // An empty window such as 0 to 0 stands for the frame's own range, so the expected levels must
    // be worked out from that. It also keeps the division below from being by zero.
    if (low >= high)
        std::tie(low, high) = ImageFiles::levelRange(frame);
    const QImage image(path);
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.size(), QSize(300, 200));
    // Each pixel's level as the spreading defines it, values beyond the window at its ends.
    const double scale = 255.0 / double(high - low);
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // For the window 1000 to 3000 the scale is 0.1275, so a value of 2000 gives 127.5 +
            // 0.5 and becomes level 128. The cast cuts off the fraction, which makes the added 0.5
            // a rounding.
            const double level = (double(frame.at(x, y)) - low) * scale + 0.5;
            const int expected = int(std::clamp(level, 0.0, 255.0));
            if (image.pixelIndex(x, y) != expected)
                ++wrong;
        }
    }
    QCOMPARE(wrong, 0);
}

void ImageFilesTest::writingReplacesAFileWholeAndLeavesNothingElse()
{
    QTemporaryDir dir;
    const QString tiff = dir.filePath("a.tif");
    const QString bitmap = dir.filePath("a.bmp");
    // Each seed gives different pixels under the same names, so a file that was not replaced fails
    // the comparison.
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Frame frame = testFrame(64, 32, seed);
        QVERIFY(ImageFiles::writeTiff16(tiff, frame));
        QVERIFY(ImageFiles::writeBmp8(bitmap, frame, ImageFiles::greenRamp(), 0, 0));
        QCOMPARE(TiffContents::read(tiff).pixels, frame.pixels);
    }
    DurableFile::flushToDisk();
    // The files replaced and the temporary ones are gone.
    QCOMPARE(everyFile(dir.path()), QStringList({"a.bmp", "a.tif"}));
    // A folder that is not there takes nothing.
    QString error;
    QVERIFY(!ImageFiles::writeTiff16(dir.filePath("missing/b.tif"), testFrame(4, 4, 1), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(everyFile(dir.path()), QStringList({"a.bmp", "a.tif"}));
}

void ImageFilesTest::killedWriterLeavesOnlyWholeImages()
{
    const Frame frame = testFrame(512, 512, 7);
    // Killed at once, after some images, and after many.
    for (int written : {0, 3, 12}) {
        QTemporaryDir dir;
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(WriterFolder), dir.path());
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(writer.waitForStarted());
        int lines = 0;
        // The inner wait gives up after 30 seconds or when the writer ends, and the line count
        // then fails the test. With 0 images wanted the loop is skipped and the kill follows the
        // start directly.
        while (lines < written && writer.waitForReadyRead(30000)) {
            while (writer.canReadLine()) {
                writer.readLine();
                ++lines;
            }
        }
        QCOMPARE(lines >= written, true);
        writer.kill(); // in the middle of the next image, most likely
        QVERIFY(writer.waitForFinished(30000));
        // A writer that failed by itself would have returned 1 and counted as a normal exit.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        // Under its own name an image is whole; only hidden files may be left over.
        const QStringList images = QDir(dir.path()).entryList({"*.tif"}, QDir::Files);
        // After 3 lines img0 to img2 must exist; a further image may have been finished before the
        // kill.
        QVERIFY(images.size() >= written);
        for (const QString &name : images) {
            const TiffContents t = TiffContents::read(dir.filePath(name));
            QVERIFY2(t.opened && t.pixels == frame.pixels, qPrintable(name));
        }
    }
}

int main(int argc, char **argv)
{
    // Decided before any Qt application or test object exists, so the child does nothing but
    // write.
    if (qEnvironmentVariableIsSet(WriterFolder))
        return writeImagesUntilKilled(qEnvironmentVariable(WriterFolder));
    QCoreApplication app(argc, argv);
    ImageFilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagefiles.moc"
