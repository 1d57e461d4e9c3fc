/*
 * Drives the simulated camera through its SDK-style calls and checks the frames, files, return
 * codes and times that come of it. The light falling on the sensor comes from a simulated
 * microscope, so a test opens a shutter or moves a drive, takes a frame and looks at the pixels.
 * Camera and microscope share a clock that moves only when a test or a waiting call moves it,
 * which makes durations exact and lets hours pass at once. They share a call log too.
 */
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/CurrentFolder.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"
#include "tests/camera/TiffReader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

using Device = Scope::Device;
using namespace std::chrono_literals;

namespace {

// A camera on a microscope, initialised, set up for one full frame.
struct Rig
{
    // The order of the members matters: they are built from top to bottom, the clock and the log
    // go into the microscope and the camera, and the camera's light is made from the microscope.
    ManualTimeSource time;
    CallLog log;
    SimulatedMicroscope scope{time, log};
    SimulatedCamera camera{time, log, lightOf(scope)};
    QTemporaryDir dir;

    Rig()
    {
        // Initialize() comes first because the settings are refused before it. The tests count on
        // the values set here: 0.05 s of exposure and the full 512 x 512 detector, unbinned.
        camera.Initialize("");
        camera.SetExposureTime(0.05f);
        camera.SetImage(1, 1, 1, 512, 1, 512);
    }

    QByteArray path(const QString &name) const { return QFile::encodeName(dir.filePath(name)); }

    // Takes one frame and returns the wait's code; the clock has then moved on by exposure and
    // readout.
    std::int32_t snap()
    {
        camera.StartAcquisition();
        return camera.WaitForAcquisition();
    }

    // Returns the file's contents, not the code, so a failed save is told as a warning in the
    // test's output.
    TiffContents saveAndRead(const QString &name)
    {
        const std::int32_t code = camera.SaveAsTiffEx(path(name), "", 1, 1, 1);
        if (code != CameraSdk::Success)
            qWarning("SaveAsTiffEx answered %d", code);
        return TiffContents::read(dir.filePath(name));
    }
};

// Takes a copy because nth_element reorders the values and the caller's pixels must keep their
// places. The vector must not be empty. With an even count this is the upper of the two middle
// values: of 1, 2, 3, 4 it gives 3.
double median(QVector<std::uint16_t> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

// No state is kept in the class: each test builds its own camera, clock and folder, so the tests
// do not depend on their order.
class SimulatedCameraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tiffHasDetectorSizeOverBinning_data();
    void tiffHasDetectorSizeOverBinning();
    void imagesOfTwoStagePositionsDiffer();
    void lightDecidesWhatTheFrameShows();
    void signalGrowsWithExposureAndEmGain();
    void waitBlocksForExposureAndReadoutOnTheClock();
    void lostFrameLeavesTheCameraAcquiringUntilAborted();
    void anyExposureLengthIsTimedWithoutOverflow_data();
    void anyExposureLengthIsTimedWithoutOverflow();
    void stageFarOutSeesTheFieldsEdge();
    void imageBlursAsFocusAndSampleDrift();
    void saveWhileReadingOutWaitsForTheImage();
    void failedSavesWriteNothing_data();
    void failedSavesWriteNothing();
    void bitmapUsesPaletteFileOrGreenRamp();
    void injectedCodeComesBackOnceOrAlways();
    void callsAreRecordedWithTheirArguments();
    void callsBeforeInitializeAreRefused();
    void coolerMovesSensorTowardsTarget();
    void informationCountsAndValues();
};

void SimulatedCameraTest::tiffHasDetectorSizeOverBinning_data()
{
    QTest::addColumn<int>("hbin");
    QTest::addColumn<int>("vbin");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1x1") << 1 << 1 << 512 << 512;
    QTest::newRow("2x2") << 2 << 2 << 256 << 256;
    // Unequal factors tell the two directions apart: 512 / 4 = 128 columns, but all 512 rows.
    QTest::newRow("4x1") << 4 << 1 << 128 << 512;
    // 512 / 3 is 170 with 2 left over, so the last two columns and rows belong to no full bin.
    QTest::newRow("3x3 drops the rest") << 3 << 3 << 170 << 170;
}

void SimulatedCameraTest::tiffHasDetectorSizeOverBinning()
{
    QFETCH(int, hbin);
    QFETCH(int, vbin);
    QFETCH(int, width);
    QFETCH(int, height);
    Rig r;
    r.scope.setShutterOpen(Device::DiaShutter, true);
    QCOMPARE(r.camera.SetImage(hbin, vbin, 1, 512, 1, 512), CameraSdk::Success);
    QCOMPARE(r.snap(), CameraSdk::Success);
    for (const char *call : {"SaveAsTiff", "SaveAsTiffEx"}) {
        const QString name = QString::fromLatin1(call) + QStringLiteral(".tif");
        // Both calls must write the same kind of file; the Ex form takes one more argument.
        const std::int32_t code = QByteArray(call) == "SaveAsTiff"
                                      ? r.camera.SaveAsTiff(r.path(name), "", 1, 1)
                                      : r.camera.SaveAsTiffEx(r.path(name), "", 1, 1, 1);
        QCOMPARE(code, CameraSdk::Success);
        const TiffContents t = TiffContents::read(r.dir.filePath(name));
        QVERIFY(t.opened);
        QCOMPARE(int(t.width), width);
        QCOMPARE(int(t.height), height);
        QCOMPARE(t.bitsPerSample, std::uint16_t(16));
        QCOMPARE(t.samplesPerPixel, std::uint16_t(1));
    }
    // Only the final names are left: no temporary file survives a save.
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::Files).size(), 2);
}

void SimulatedCameraTest::imagesOfTwoStagePositionsDiffer()
{
    Rig r;
    r.scope.setShutterOpen(Device::DiaShutter, true);
    r.snap();
    const TiffContents first = r.saveAndRead(QStringLiteral("a.tif"));
    r.scope.setDrivePositionDirect(Device::XDrive, 1520.5);
    r.scope.setDrivePositionDirect(Device::YDrive, -310);
    r.snap();
    const TiffContents second = r.saveAndRead(QStringLiteral("b.tif"));
    // Checked before the loop, which uses the first image's indices on both.
    QCOMPARE(first.pixels.size(), second.pixels.size());
    // Of 512 * 512 = 262144 pixels a twentieth is 13107, so at least 13108 have to differ by more
    // than 1000.
    int different = 0;
    for (int i = 0; i < first.pixels.size(); ++i) {
        if (std::abs(int(first.pixels[i]) - int(second.pixels[i])) > 1000)
            ++different;
    }
    // Cells lie elsewhere: a good part of the field changes by far more than the noise.
    QVERIFY2(different > first.pixels.size() / 20, qPrintable(QString::number(different)));
}

void SimulatedCameraTest::lightDecidesWhatTheFrameShows()
{
    Rig r;
    r.snap();
    const TiffContents dark = r.saveAndRead(QStringLiteral("dark.tif"));
    r.scope.setShutterOpen(Device::DiaShutter, true);
    r.snap();
    const TiffContents dia = r.saveAndRead(QStringLiteral("dia.tif"));
    // The Dia shutter has to be closed first, or its bright field would still cover the cells seen
    // in Epi light.
    r.scope.setShutterOpen(Device::DiaShutter, false);
    r.scope.setShutterOpen(Device::EpiShutter, true);
    // Epi light gets four times the exposure and EM gain on top, to lift the cells well clear of
    // the bias.
    r.camera.SetExposureTime(0.2f);
    r.camera.SetEMCCDGain(100);
    r.snap();
    const TiffContents epi = r.saveAndRead(QStringLiteral("epi.tif"));

    // Both shutters closed: bias and read noise only, a frame plainly wrong.
    QVERIFY(dark.mean() > 400 && dark.mean() < 600);
    // No single pixel may stand out either: a few lit ones would hardly move the mean.
    QVERIFY(*std::max_element(dark.pixels.cbegin(), dark.pixels.cend()) < 700);
    // Dia: a bright field with darker cells.
    QVERIFY(median(dia.pixels) > 5000);
    // The median stands for the background, which holds while cells cover less than half of the
    // field. With a median of 6000, the darkest pixel must be below 3000.
    QVERIFY(*std::min_element(dia.pixels.cbegin(), dia.pixels.cend()) < median(dia.pixels) / 2);
    // Epi: a dark field with bright cells.
    QVERIFY(median(epi.pixels) < 2000);
    QVERIFY(*std::max_element(epi.pixels.cbegin(), epi.pixels.cend()) > 3 * median(epi.pixels));
}

void SimulatedCameraTest::signalGrowsWithExposureAndEmGain()
{
    Rig r;
    r.scope.setShutterOpen(Device::EpiShutter, true);
    r.camera.SetExposureTime(0.1f);
    r.snap();
    const double plain = r.saveAndRead(QStringLiteral("plain.tif")).mean();
    r.camera.SetEMCCDGain(50);
    r.snap();
    const double gained = r.saveAndRead(QStringLiteral("gain.tif")).mean();
    // The gain of 50 stays set, so the third frame differs from the second in exposure alone.
    r.camera.SetExposureTime(0.2f);
    r.snap();
    const double longer = r.saveAndRead(QStringLiteral("long.tif")).mean();
    // The 500 taken off is the bias, which neither gain nor exposure multiplies. If the plain mean
    // were 510, the gained one would have to exceed 500 + 20 * 10 = 700.
    QVERIFY(gained - 500 > 20 * (plain - 500));
    // Twice the exposure should give about twice the signal. A gained mean of 900 is 400 above the
    // bias, so the longer one must exceed 500 + 1.8 * 400 = 1220.
    QVERIFY(longer - 500 > 1.8 * (gained - 500));
}

void SimulatedCameraTest::waitBlocksForExposureAndReadoutOnTheClock()
{
    Rig r;
    r.camera.setReadoutMs(30);
    r.camera.SetExposureTime(0.2f);
    const qint64 t0 = r.time.elapsedMs();
    QCOMPARE(r.camera.StartAcquisition(), CameraSdk::Success);
    QVERIFY(r.camera.acquiring());
    // Calls refused during an acquisition must leave it alone: the wait below still takes the full
    // 200 + 30 ms, neither restarted nor cut to the 0.1 s asked for.
    QCOMPARE(r.camera.StartAcquisition(), CameraSdk::Acquiring);
    QCOMPARE(r.camera.SetExposureTime(0.1f), CameraSdk::Acquiring);
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::Success);
    QCOMPARE(r.time.elapsedMs() - t0, qint64(230));
    // Nothing started since: there is nothing to wait for.
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::NoNewData);

    // A caller that slept through the exposure waits only for the readout.
    r.camera.StartAcquisition();
    // The sleep uses up the 200 ms of exposure exactly, so the 30 ms of readout are left.
    r.time.sleep(200ms);
    const qint64 t1 = r.time.elapsedMs();
    r.camera.WaitForAcquisition();
    QCOMPARE(r.time.elapsedMs() - t1, qint64(30));

    // Binned rows read out faster.
    r.camera.SetImage(2, 2, 1, 512, 1, 512);
    // Vertical binning by 2 halves the rows to read, and with them the 30 ms.
    QCOMPARE(r.camera.readoutMs(), 15);
}

// A wait made to fail, or a frame lost, is a frame that never comes: however long after,
// the camera still acquires and refuses what it refuses while acquiring, until the
// acquisition is aborted.
void SimulatedCameraTest::lostFrameLeavesTheCameraAcquiringUntilAborted()
{
    Rig r;
    std::int32_t status = 0;
    QCOMPARE(r.camera.GetStatus(&status), CameraSdk::Success);
    QCOMPARE(status, CameraSdk::Idle);
    // With nothing running there is nothing to abort, and the answer is Idle, not Success.
    QCOMPARE(r.camera.AbortAcquisition(), CameraSdk::Idle);
    QCOMPARE(r.snap(), CameraSdk::Success);
    // Taken after one good frame, as the base for telling whether the lost one gets counted.
    const int frames = r.camera.framesTaken();

    r.camera.StartAcquisition();
    // The failure is set after the start, so the acquisition itself begins normally and only its
    // wait fails.
    r.camera.setResult(QStringLiteral("WaitForAcquisition"), CameraSdk::CommunicationError);
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::CommunicationError);
    // Far beyond the 0.05 s of exposure and the readout: time alone does not end a lost
    // acquisition.
    r.time.sleep(10min);
    QVERIFY(r.camera.acquiring());
    QCOMPARE(r.camera.GetStatus(&status), CameraSdk::Success);
    QCOMPARE(status, CameraSdk::Acquiring);
    QCOMPARE(r.camera.SetExposureTime(0.1f), CameraSdk::Acquiring);
    QCOMPARE(r.camera.StartAcquisition(), CameraSdk::Acquiring);
    QCOMPARE(r.camera.SaveAsTiffEx(r.path(QStringLiteral("lost.tif")), "", 1, 1, 1),
             CameraSdk::Acquiring);
    // The code was set for one call and is used up, yet the wait fails again: the frame is still
    // lost.
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::CommunicationError);
    QVERIFY(!QFile::exists(r.dir.filePath(QStringLiteral("lost.tif"))));

    QCOMPARE(r.camera.AbortAcquisition(), CameraSdk::Success);
    QVERIFY(!r.camera.acquiring());
    QCOMPARE(r.camera.GetStatus(&status), CameraSdk::Success);
    QCOMPARE(status, CameraSdk::Idle);
    QCOMPARE(r.camera.framesTaken(), frames); // the lost frame is none
    // The abort leaves no frame behind to wait for, and the camera takes settings and frames
    // again.
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::NoNewData);
    QCOMPARE(r.camera.SetExposureTime(0.1f), CameraSdk::Success);
    QCOMPARE(r.snap(), CameraSdk::Success);
    QCOMPARE(r.camera.framesTaken(), frames + 1);

    // A frame lost with no wait made to fail: the save finds the camera still acquiring.
    r.camera.loseNextFrame();
    QCOMPARE(r.camera.StartAcquisition(), CameraSdk::Success);
    r.time.sleep(1s);
    QCOMPARE(r.camera.SaveAsTiffEx(r.path(QStringLiteral("lost.tif")), "", 1, 1, 1),
             CameraSdk::Acquiring);
    // No code was set for this wait; the lost frame alone makes it fail.
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::CommunicationError);
    QCOMPARE(r.camera.AbortAcquisition(), CameraSdk::Success);
    // The loss held for one acquisition: after the abort the next frame arrives.
    QCOMPARE(r.snap(), CameraSdk::Success);
}

void SimulatedCameraTest::anyExposureLengthIsTimedWithoutOverflow_data()
{
    QTest::addColumn<float>("seconds");
    QTest::addColumn<qint64>("takesMs"); // exposure and readout on the clock
    // 3600 s are 3600000 ms, with the 30 ms of readout that the test sets added.
    QTest::newRow("an hour") << 3600.0f << qint64(3600000 + 30);
    // Longer than the simulation times: it lasts the longest it does.
    QTest::newRow("1e20 s") << 1e20f << qint64(1e15) + 30;
    // About 3.4e38 s would be 3.4e41 ms, far past the 9.2e18 a qint64 holds. The longest time,
    // 1e15 ms, leaves ample room to be added to a running clock.
    QTest::newRow("largest float") << std::numeric_limits<float>::max() << qint64(1e15) + 30;
}

void SimulatedCameraTest::anyExposureLengthIsTimedWithoutOverflow()
{
    QFETCH(float, seconds);
    QFETCH(qint64, takesMs);
    Rig r;
    r.camera.setReadoutMs(30);
    QCOMPARE(r.camera.SetExposureTime(seconds), CameraSdk::Success);
    r.time.advance(1000h); // a clock well under way
    const qint64 t0 = r.time.elapsedMs();
    QCOMPARE(r.camera.StartAcquisition(), CameraSdk::Success);
    // One millisecond short of the end the camera must still be busy. The wait then takes that
    // last one, so the total comes to exactly takesMs.
    r.time.advance(std::chrono::milliseconds(takesMs - 1));
    QVERIFY(r.camera.acquiring());
    QCOMPARE(r.camera.WaitForAcquisition(), CameraSdk::Success);
    QCOMPARE(r.time.elapsedMs() - t0, takesMs);
    QVERIFY(!r.camera.acquiring());
    float exposure = 0, accumulate = 0, kinetic = 0;
    r.camera.GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
    // The camera reports the exposure as it was set, even where the simulated time was cut to the
    // longest.
    QCOMPARE(exposure, seconds);
}

void SimulatedCameraTest::stageFarOutSeesTheFieldsEdge()
{
    Rig r;
    r.scope.setShutterOpen(Device::DiaShutter, true);
    // Both directions are tried, at positions far outside the range of any integer type, so they
    // cannot simply be converted to one.
    for (double x : {1e300, -1e300}) {
        r.scope.setDrivePositionDirect(Device::XDrive, x);
        // In focus there, however far the tilted focal plane lies.
        r.scope.setDrivePositionDirect(Device::ZDrive, r.scope.focalPlane(x, 0, 0));
        QCOMPARE(r.snap(), CameraSdk::Success);
        const Frame &f = r.camera.lastFrame();
        // Cells darken part of the bright field there too.
        const auto [darkest, brightest] = std::minmax_element(f.pixels.cbegin(), f.pixels.cend());
        // Half the brightest pixel is the limit: an even field, or one with the cells blurred
        // away, would not pass.
        QVERIFY2(*darkest < *brightest / 2, qPrintable(QString::number(x)));
    }
}

void SimulatedCameraTest::imageBlursAsFocusAndSampleDrift()
{
    Rig r;
    r.scope.setShutterOpen(Device::DiaShutter, true);
    // Takes a new frame at each call and gives the distance from its darkest to its brightest
    // pixel. Blur evens out the cells' edges, so a smaller spread means a less sharp image.
    auto spread = [&] {
        r.snap();
        const Frame &f = r.camera.lastFrame();
        const auto [darkest, brightest] = std::minmax_element(f.pixels.cbegin(), f.pixels.cend());
        return double(*brightest - *darkest);
    };
    // The measure for the checks below, taken before the focus is moved and before the sample has
    // had time to drift.
    const double sharp = spread();
    // The focus knob turned away, then back while the sample drifts upwards for hours.
    r.scope.setDrivePositionDirect(Device::ZDrive, 15);
    QVERIFY(spread() < 0.8 * sharp);
    r.scope.setDrivePositionDirect(Device::ZDrive, 0);
    // The drive is back at 0, where the image was sharp; only the sample has moved since, so any
    // loss of contrast now is drift.
    r.time.advance(8h);
    QVERIFY(spread() < 0.8 * sharp);
    // Following the focal plane to where it lies at this time brings the contrast back, which
    // shows that focus was all that had been lost.
    r.scope.setDrivePositionDirect(Device::ZDrive, r.scope.focalPlane(0, 0, r.time.elapsedMs()));
    QVERIFY(spread() > 0.95 * sharp);
}

void SimulatedCameraTest::saveWhileReadingOutWaitsForTheImage()
{
    // The acquisition pass saves an Epi image without waiting for it.
    Rig r;
    r.scope.setShutterOpen(Device::EpiShutter, true);
    r.camera.StartAcquisition();
    // Exactly the exposure set by Rig, so the shutter closes when the light is no longer needed
    // and only the readout remains for the save to wait for.
    r.time.sleep(50ms);
    r.scope.setShutterOpen(Device::EpiShutter, false);
    const qint64 t0 = r.time.elapsedMs();
    QCOMPARE(r.camera.SaveAsTiffEx(r.path("epi.tif"), "", 1, 1, 1), CameraSdk::Success);
    QCOMPARE(r.time.elapsedMs() - t0, qint64(r.camera.readoutMs()));
    // The save finished the acquisition by itself: the frame counts although WaitForAcquisition()
    // was not called.
    QCOMPARE(r.camera.framesTaken(), 1);
    QVERIFY(TiffContents::read(r.dir.filePath("epi.tif")).opened);
}

void SimulatedCameraTest::failedSavesWriteNothing_data()
{
    QTest::addColumn<bool>("acquire");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("code");
    // The save needs a frame first: without one the answer is NoNewData, though the folder exists.
    QTest::newRow("before any image") << false << QString() << int(CameraSdk::NoNewData);
    QTest::newRow("missing folder")
        << true << QStringLiteral("missing/") << int(CameraSdk::FileError);
}

void SimulatedCameraTest::failedSavesWriteNothing()
{
    QFETCH(bool, acquire);
    QFETCH(QString, folder);
    QFETCH(int, code);
    Rig r;
    if (acquire)
        r.snap();
    // The folder is put before the file name, as in missing/x.tif, and nothing creates it. All
    // three kinds of save must answer alike.
    QCOMPARE(r.camera.SaveAsTiffEx(r.path(folder + "x.tif"), "", 1, 1, 1), code);
    QCOMPARE(r.camera.SaveAsTiff(r.path(folder + "y.tif"), "", 1, 1), code);
    QCOMPARE(r.camera.SaveAsBmp(r.path(folder + "z.bmp"), "", 0, 0), code);
    // Folders are listed too, so a save that made the missing one would be noticed.
    QVERIFY(QDir(r.dir.path())
                .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                .isEmpty());
}

void SimulatedCameraTest::bitmapUsesPaletteFileOrGreenRamp()
{
    Rig r;
    r.scope.setShutterOpen(Device::DiaShutter, true);
    r.camera.SetImage(2, 2, 1, 512, 1, 512);
    r.snap();
    // No such file exists yet, so the first save falls back on the green ramp, in which entry i is
    // (0, i, 0).
    const QString palette = r.dir.filePath("GREEN.pal");

    QCOMPARE(r.camera.SaveAsBmp(r.path("ramp.bmp"), QFile::encodeName(palette), 0, 0),
             CameraSdk::Success);
    QImage ramp(r.dir.filePath("ramp.bmp"));
    QCOMPARE(ramp.size(), QSize(256, 256));
    QCOMPARE(ramp.format(), QImage::Format_Indexed8);
    QCOMPARE(ramp.colorTable().value(255), qRgb(0, 255, 0));
    QCOMPARE(ramp.colorTable().value(10), qRgb(0, 10, 0));

    QFile file(palette);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A line starting with # is accepted and does not count towards the 256 entries.
    file.write("# red ramp\n");
    for (int i = 0; i < 256; ++i)
        file.write(QByteArray::number(i) + " 0 0\n");
    // Closing writes out what is still buffered; the camera opens the file by its name and must
    // find all of it.
    file.close();
    QCOMPARE(r.camera.SaveAsBmp(r.path("red.bmp"), QFile::encodeName(palette), 0, 0),
             CameraSdk::Success);
    QCOMPARE(QImage(r.dir.filePath("red.bmp")).colorTable().value(200), qRgb(200, 0, 0));

    // A palette file that is not 256 "r g b" lines is refused, nothing written.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Opening for writing emptied the file, so this is its only line, one entry of 256.
    file.write("1 2 3\n");
    file.close();
    QCOMPARE(r.camera.SaveAsBmp(r.path("bad.bmp"), QFile::encodeName(palette), 0, 0),
             CameraSdk::InvalidArgument2);
    QVERIFY(!QFile::exists(r.dir.filePath("bad.bmp")));
}

void SimulatedCameraTest::injectedCodeComesBackOnceOrAlways()
{
    Rig r;
    // Without a third argument the code is given back once, and the next call works as usual.
    r.camera.setResult(QStringLiteral("SetImage"), 20072);
    QCOMPARE(r.camera.SetImage(2, 2, 1, 512, 1, 512), 20072);
    QCOMPARE(r.camera.hbin(), 1); // the call did not take effect
    QCOMPARE(r.camera.SetImage(2, 2, 1, 512, 1, 512), CameraSdk::Success);
    QCOMPARE(r.camera.hbin(), 2);

    r.camera.setResult(QStringLiteral("GetTemperature"), 20013, SimulatedCamera::Times::Always);
    std::int32_t degrees = 99;
    QCOMPARE(r.camera.GetTemperature(&degrees), 20013);
    QCOMPARE(r.camera.GetTemperature(&degrees), 20013);
    // A failed call leaves the caller's variable alone; 99 is a value the camera would not give
    // here.
    QCOMPARE(degrees, 99);
    r.camera.clearResults();
    QCOMPARE(r.camera.GetTemperature(&degrees), CameraSdk::Success);
    QCOMPARE(degrees, 20);
    // Failed calls are logged like the others: two with the set code and one after clearResults().
    QCOMPARE(r.log.matching(QStringLiteral("GetTemperature")).size(), 3);
}

void SimulatedCameraTest::callsAreRecordedWithTheirArguments()
{
    Rig r;
    const QString start = CurrentFolder::path();
    // The save below gets a bare file name, which is resolved against the current folder; this
    // makes that the test's own.
    QVERIFY(CurrentFolder::set(r.dir.path()));
    // Drops the calls Rig made while setting up, so that the log can be compared as a whole.
    r.log.clear();
    r.camera.SetExposureTime(0.2f);
    r.camera.SetImage(1, 1, 1, 512, 1, 512);
    r.camera.StartAcquisition();
    r.camera.WaitForAcquisition();
    r.camera.SaveAsTiffEx("_dia_pos1_t20110307_140509.tif", "/home/x/Tessaro/GREEN.pal", 1, 1, 1);
    std::int32_t n = 0;
    r.camera.GetNumberHSSpeeds(0, 0, &n);
    // A float is logged in its short form, 0.2, and a pointer for a result is left out, so
    // GetNumberHSSpeeds shows two arguments of three.
    const QStringList expected = {
        QStringLiteral("SetExposureTime(0.2)"),
        QStringLiteral("SetImage(1,1,1,512,1,512)"),
        QStringLiteral("StartAcquisition"),
        QStringLiteral("WaitForAcquisition"),
        QStringLiteral("SaveAsTiffEx(_dia_pos1_t20110307_140509.tif,"
                       "/home/x/Tessaro/GREEN.pal,1,1,1)"),
        QStringLiteral("GetNumberHSSpeeds(0,0)"),
    };
    QCOMPARE(r.log.entries(), expected);
    QVERIFY(QFile::exists(r.dir.filePath("_dia_pos1_t20110307_140509.tif")));
    // The current folder belongs to the whole process. It is put back before Rig deletes its
    // temporary folder, or later code would stand in one that is gone.
    CurrentFolder::set(start);
}

void SimulatedCameraTest::callsBeforeInitializeAreRefused()
{
    ManualTimeSource time;
    CallLog log;
    // Made without Rig, whose constructor would initialise it. No frame is taken here, so it needs
    // no light.
    SimulatedCamera camera(time, log, nullptr);
    std::int32_t w = 0;
    std::int32_t h = 0;
    QCOMPARE(camera.GetDetector(&w, &h), CameraSdk::NotInitialized);
    QCOMPARE(camera.SetExposureTime(0.1f), CameraSdk::NotInitialized);
    QCOMPARE(camera.Initialize(""), CameraSdk::Success);
    // Entry 2 because the two refused calls were logged before it.
    QCOMPARE(log.entries().value(2), QStringLiteral("Initialize()"));
    QCOMPARE(camera.GetDetector(&w, &h), CameraSdk::Success);
    QCOMPARE(w, 512);
    QCOMPARE(h, 512);
    QCOMPARE(camera.ShutDown(), CameraSdk::Success);
    // After ShutDown() the camera refuses calls as it did before Initialize().
    QCOMPARE(camera.StartAcquisition(), CameraSdk::NotInitialized);
}

void SimulatedCameraTest::coolerMovesSensorTowardsTarget()
{
    Rig r;
    // Two degrees a second from 20: 5 s of cooling give 10, the next 60 s would give -110 but stop
    // at the target of -20, and 10 s with the cooler off bring it back up to 0.
    r.camera.setCoolingRate(2.0);
    QCOMPARE(r.camera.SetTemperature(-100), CameraSdk::InvalidArgument1);
    QCOMPARE(r.camera.SetTemperature(-20), CameraSdk::Success);
    r.time.advance(5s);
    // Setting a target does not start the cooling; five seconds pass and the sensor stays at 20.
    QCOMPARE(r.camera.sensorTemperature(), 20.0); // the cooler is still off
    r.camera.CoolerON();
    std::int32_t t = 0;
    r.time.advance(5s);
    r.camera.GetTemperature(&t);
    QCOMPARE(t, 10);
    r.time.advance(60s);
    r.camera.GetTemperature(&t);
    QCOMPARE(t, -20);
    r.camera.CoolerOFF();
    r.time.advance(10s);
    r.camera.GetTemperature(&t);
    QCOMPARE(t, 0);
}

void SimulatedCameraTest::informationCountsAndValues()
{
    Rig r;
    std::int32_t n = 0;
    QCOMPARE(r.camera.GetNumberPreAmpGains(&n), CameraSdk::Success);
    QCOMPARE(n, 3);
    float gain = 0;
    // Three gains have the indices 0 to 2, so 3 is the first one refused.
    QCOMPARE(r.camera.GetPreAmpGain(3, &gain), CameraSdk::InvalidArgument1);
    QCOMPARE(r.camera.GetPreAmpGain(2, &gain), CameraSdk::Success);
    QCOMPARE(gain, 4.7f);
    std::int32_t status = -1;
    r.camera.IsPreAmpGainAvailable(0, 0, 0, 5, &status);
    QCOMPARE(status, 1);
    r.camera.IsPreAmpGainAvailable(0, 0, 0, 3, &status);
    QCOMPARE(status, 0);
    float exposure = 0, accumulate = 0, kinetic = 0;
    r.camera.GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
    QCOMPARE(exposure, 0.05f);
    // The accumulate time is the exposure plus the readout, which is 30 ms for the full frame
    // unless set otherwise.
    QCOMPARE(accumulate, 0.05f + 0.03f);
}

QTEST_GUILESS_MAIN(SimulatedCameraTest)
#include "tst_simulatedcamera.moc"
