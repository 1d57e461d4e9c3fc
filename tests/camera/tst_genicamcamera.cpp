/*
 * Drives GenICamCamera through initialise, expose, acquire, save and shut down, and checks the
 * return code at each step as well as the resulting frame and files. The fake interface is enabled
 * once before the first test and the library is shut down after the last; in between, each test
 * builds its own camera objects, so none inherits another's settings. Most tests call the camera
 * directly, while one goes through CameraDriver to check how a code becomes a message. The
 * refusals matter as much as the successes: calls made too early, too late or with bad arguments
 * must return their own distinct codes.
 */
#include "camera/CameraDriver.h"
#include "camera/GenICamCamera.h"
#include "camera/StatusLog.h"
#include "common/LastResult.h"
#include "OfflineNamespace.h"
#include "TiffReader.h"

#include <arv.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

// The GenICam camera against the library's in-process fake camera: a 512 x 512 sensor
// whose frames are a diagonal ramp, each pixel's level set by x + y.
class TestGenICamCamera : public QObject
{
    Q_OBJECT

private:
    static constexpr const char *FakeId = "Fake_1";

    // Every pixel equals its neighbour up and to the right, and the frame is not flat.
    static void checkRamp(const QVector<std::uint16_t> &pixels, int width, int height)
    {
        // Equal diagonals alone would also pass on a uniformly grey frame, so horizontal steps are
        // counted too. A 512 x 512 ramp without wrapping gives 511 * 511 = 261121 of them against
        // a threshold of 131072, which leaves room for neighbours that happen to be equal.
        int differing = 0;
        for (int y = 1; y < height; ++y) {
            for (int x = 0; x + 1 < width; ++x) {
                const auto here = pixels[y * width + x];
                QCOMPARE(pixels[(y - 1) * width + x + 1], here);
                if (pixels[y * width + x + 1] != here)
                    ++differing;
            }
        }
        QVERIFY2(differing > width * height / 2, "the frame is not the fake's ramp");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The library's discovery asks on every interface: only ever run beside loopback
        // alone (the suite runs this under timelapse-offline).
        std::string why;
        // A failure here makes Qt Test skip the test functions, so no discovery is started on a
        // machine with other interfaces up.
        QVERIFY2(OfflineNamespace::onlyLoopbackUp(&why), why.c_str());
        arv_enable_interface("Fake");
    }
    void cleanupTestCase() { arv_shutdown(); }

    void initialiseExposeBinAcquireAndSave_data()
    {
        QTest::addColumn<int>("bin");
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("named, unbinned") << 1 << QByteArray(FakeId);
        QTest::newRow("first found, binned 2") << 2 << QByteArray();
    }

    void initialiseExposeBinAcquireAndSave()
    {
        QFETCH(int, bin);
        QFETCH(QByteArray, id);
        GenICamCamera camera{QString::fromLatin1(id)};
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        // Holds for both rows: once initialised, the camera can name the device it opened, even
        // when none was asked for.
        QVERIFY(!camera.cameraId().isEmpty());
        std::int32_t width = 0;
        std::int32_t height = 0;
        QCOMPARE(camera.GetDetector(&width, &height), CameraSdk::Success);
        QCOMPARE(width, 512);
        QCOMPARE(height, 512);
        QCOMPARE(camera.SetExposureTime(0.01f), CameraSdk::Success);
        float exposure = 0;
        float accumulate = 0;
        float kinetic = 0;
        QCOMPARE(camera.GetAcquisitionTimings(&exposure, &accumulate, &kinetic),
                 CameraSdk::Success);
        // Times are in seconds as floats, so the value read back is allowed to differ by 0.1 ms,
        // one percent of the request.
        QVERIFY(qAbs(exposure - 0.01f) < 1e-4f);
        // The region is given as 1-based inclusive bounds in sensor pixels, not binned ones: 1 to
        // 512 is the full width, and binning by 2 then yields a 256-pixel frame.
        QCOMPARE(camera.SetImage(bin, bin, 1, width, 1, height), CameraSdk::Success);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        // A second start is refused without disturbing the first, whose frame the wait below still
        // collects.
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Acquiring);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.lastFrame().width, 512 / bin);
        QCOMPARE(camera.lastFrame().height, 512 / bin);

        QTemporaryDir dir;
        const QByteArray tiff = QFile::encodeName(dir.filePath(QStringLiteral("a.tif")));
        QCOMPARE(camera.SaveAsTiffEx(tiff, "", 1, 0, 1), CameraSdk::Success);
        const TiffContents c = TiffContents::read(QString::fromLocal8Bit(tiff));
        QVERIFY(c.opened);
        QCOMPARE(c.width, std::uint32_t(512 / bin));
        QCOMPARE(c.height, std::uint32_t(512 / bin));
        QCOMPARE(c.bitsPerSample, std::uint16_t(16));
        checkRamp(c.pixels, int(c.width), int(c.height));
        // A failed QCOMPARE inside checkRamp returns only from that helper, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed())
            return;
        const QByteArray bmp = QFile::encodeName(dir.filePath(QStringLiteral("a.bmp")));
        QCOMPARE(camera.SaveAsBmp(bmp, "", 0, 0), CameraSdk::Success);
        // Evaluated left to right, the bound is 256 * 512 / 2 = 65536 for bin 2, one byte per
        // pixel; the file must exceed it because of its headers.
        QVERIFY(QFileInfo(QString::fromLocal8Bit(bmp)).size() > 512 / bin * 512 / bin);
        QCOMPARE(camera.ShutDown(), CameraSdk::Success);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::NotInitialized);
    }

    void refusesWhatItCannotDo()
    {
        GenICamCamera camera{QString::fromLatin1(FakeId)};
        // The argument is valid, so the refusal comes from the missing Initialize alone.
        QCOMPARE(camera.SetExposureTime(0.01f), CameraSdk::NotInitialized);
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        // With nothing started, the wait returns at once with a code instead of blocking, and
        // there is likewise no frame to save.
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::NoNewData);
        QCOMPARE(camera.SaveAsTiffEx("x.tif", "", 1, 0, 1), CameraSdk::NoNewData);
        QCOMPARE(camera.SetExposureTime(-1.0f), CameraSdk::InvalidArgument1);
        QVERIFY(!camera.lastErrorText().isEmpty());
        // The number in the code is the position of the bad argument, counted from one: 513 is the
        // fourth and lies one past the 512-pixel sensor.
        QCOMPARE(camera.SetImage(1, 1, 1, 513, 1, 512), CameraSdk::InvalidArgument4);
        QCOMPARE(camera.SetEMCCDGain(10), CameraSdk::NotSupported);
        QCOMPARE(camera.CoolerON(), CameraSdk::NotSupported);
        std::int32_t count = 0;
        QCOMPARE(camera.GetNumberPreAmpGains(&count), CameraSdk::NotSupported);
        QCOMPARE(camera.SetReadMode(0), CameraSdk::NotSupported);
        QCOMPARE(camera.SetReadMode(4), CameraSdk::Success);
    }

    // The driver layer words the code and keeps the camera's own reason beside it.
    void theStatusLineSaysSoInWords()
    {
        GenICamCamera camera{QStringLiteral("no-such-camera")};
        LastResult last;
        StatusLog log;
        CameraDriver driver(camera, last, log);
        QVERIFY(!driver.vbInitialize());
        // The driver reports success or failure as a bool and leaves the code itself in the shared
        // LastResult.
        QCOMPARE(last.code, CameraSdk::CommunicationError);
        QVERIFY2(driver.lastMessage().startsWith(
                     QStringLiteral("Initialize ERROR: Unable to communicate with card. (")),
                 qPrintable(driver.lastMessage()));
        QVERIFY(driver.lastMessage().contains(QStringLiteral("no-such-camera")));

        GenICamCamera fake{QString::fromLatin1(FakeId)};
        CameraDriver fakeDriver(fake, last, log);
        QVERIFY(fakeDriver.vbInitialize());
        QCOMPARE(fakeDriver.coolerOn(), CameraSdk::NotSupported);
        QCOMPARE(CameraDriver::reason(CameraSdk::NotSupported),
                 QStringLiteral("Not supported by this camera."));
    }

    // A camera that stops sending in time (here: one frame a second, set behind the
    // program's back, against a wait bounded to the 10 ms exposure) ends the wait at its
    // bound with a code, and the next acquisition works again.
    void aFrameThatNeverComesEndsTheWait()
    {
        GenICamCamera camera{QString::fromLatin1(FakeId)};
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        QCOMPARE(camera.SetExposureTime(0.01f), CameraSdk::Success);
        // The wait limit is the exposure plus this margin, so zero leaves the bare 10 ms.
        camera.setWaitMargin(std::chrono::milliseconds(0));
        QCOMPARE(camera.waitLimit(), std::chrono::milliseconds(10));
        GError *error = nullptr;
        arv_camera_set_frame_rate(camera.handle(), 1.0, &error);
        QVERIFY2(error == nullptr, error ? error->message : "");
        // A frame may still fall into the window by chance: a few tries make that rare.
        std::int32_t code = CameraSdk::Success;
        QElapsedTimer timer;
        // The loop ends at the first wait that fails. With a frame every 1000 ms and a 10 ms
        // window, the test is spoilt only if all three attempts catch one.
        for (int attempt = 0; attempt < 3 && code == CameraSdk::Success; ++attempt) {
            QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
            // Restarted on each attempt, so the elapsed time checked below covers the last wait
            // only. The 5 s ceiling is loose to tolerate a slow machine.
            timer.start();
            code = camera.WaitForAcquisition();
        }
        QCOMPARE(code, CameraSdk::CommunicationError);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY2(camera.lastErrorText().contains(QStringLiteral("no frame within 10 ms")),
                 qPrintable(camera.lastErrorText()));
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::NoNewData);
        // The failed wait left the camera idle: nothing is left to abort.
        std::int32_t status = 0;
        QCOMPARE(camera.GetStatus(&status), CameraSdk::Success);
        QCOMPARE(status, CameraSdk::Idle);
        // Aborting while idle returns Idle rather than Success, which tells the caller that
        // nothing was running.
        QCOMPARE(camera.AbortAcquisition(), CameraSdk::Idle);

        // At 25 frames a second the period is 40 ms, longer than the 10 ms exposure, so the wait
        // needs its normal margin back. The error pointer can be reused because it was checked to
        // be null, as GLib requires on entry.
        camera.setWaitMargin(GenICamCamera::WaitMargin);
        arv_camera_set_frame_rate(camera.handle(), 25.0, &error);
        QVERIFY(error == nullptr);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::Success);
        // A camera gone mid-acquisition answers for itself instead of hanging.
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.ShutDown(), CameraSdk::Success);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::NotInitialized);
    }

    // An acquisition under way is ended by the abort, and the next one is taken.
    void anAcquisitionIsAborted()
    {
        GenICamCamera camera{QString::fromLatin1(FakeId)};
        std::int32_t status = 0;
        QCOMPARE(camera.AbortAcquisition(), CameraSdk::NotInitialized);
        QCOMPARE(camera.GetStatus(&status), CameraSdk::NotInitialized);
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        QCOMPARE(camera.SetExposureTime(0.01f), CameraSdk::Success);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.GetStatus(&status), CameraSdk::Success);
        QCOMPARE(status, CameraSdk::Acquiring);
        // Success here means an acquisition really was ended. Its frame is dropped, so the wait
        // that follows finds no new data.
        QCOMPARE(camera.AbortAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.GetStatus(&status), CameraSdk::Success);
        QCOMPARE(status, CameraSdk::Idle);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::NoNewData);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::Success);
    }

    void marginsAreBounded()
    {
        // The margin can be set without initialising. The limit equals LongestMargin exactly, so
        // the five hours are cut down and no exposure time is added on top.
        GenICamCamera camera;
        camera.setWaitMargin(std::chrono::hours(5));
        QCOMPARE(camera.waitLimit(), GenICamCamera::LongestMargin);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestGenICamCamera)
#include "tst_genicamcamera.moc"
