/*
 * Builds a whole Workbench around a GenICam camera and reads the last line its start-up left in
 * the camera's status log. One row names a fake camera, the other an id that no camera has, so
 * start-up is seen both succeeding and failing. Nothing is called on the bench after its
 * construction: the line under test is written while it is built.
 */
#include "app/SimulatedInstruments.h"
#include "app/Workbench.h"
#include "camera/CameraControl.h"
#include "camera/GenICamCamera.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "OfflineNamespace.h"

#include <QTemporaryDir>
#include <QtTest>

// The camera's start-up on a GenICam camera, the microscope simulated, as --camera genicam
// composes the program.
class GenICamProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The library's discovery asks on every interface: only ever run beside loopback
        // alone (the suite runs this under timelapse-offline).
        std::string why;
        QVERIFY2(OfflineNamespace::onlyLoopbackUp(&why), why.c_str());
    }

    void startUpTellsWhetherTheCameraIsThere_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("line");
        QTest::newRow("fake camera")
            << QStringLiteral("Fake_1")
            << QStringLiteral("Set Readout Mode to Full Resolution Image");
        QTest::newRow("missing camera")
            << QStringLiteral("no-such-camera")
            << QStringLiteral("Initialize ERROR: Unable to communicate with card. (camera "
                              "\"no-such-camera\" not found");
    }

    void startUpTellsWhetherTheCameraIsThere()
    {
        QFETCH(QString, id);
        QFETCH(QString, line);
        QTemporaryDir home;
        ManualTimeSource time;
        ScriptedSaveDialog dialog;
        GenICamCamera::enableFakeCameras(id);
        GenICamCamera camera(id);
        SimulatedInstruments simulated(time, false);
        Instruments instruments = simulated.instruments();
        // The swap has to come before the bench is built, since the constructor is given these
        // instruments and start-up runs in it.
        instruments.camera = &camera;
        WorkbenchOptions options;
        options.paths.home = home.path();
        Workbench bench(time, dialog, std::move(options), instruments);
        const StatusLog &log = bench.cameraControl().statusLog();
        // Only the beginning is compared: the expected error stops inside its open parenthesis,
        // and whatever follows is free to vary.
        QVERIFY2(log.lastLine().startsWith(line), qPrintable(log.lastLine()));
    }
};

QTEST_MAIN(GenICamProgramTest)
#include "tst_genicamprogram.moc"
