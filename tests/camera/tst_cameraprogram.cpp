#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "experiment/MainWindow.h"
#include "tests/support/WorkbenchFixture.h"

#include <QCoreApplication>
#include <QTimer>

// The camera window inside the whole program.
class CameraProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cameraButtonShowsTheInitialisedWindow();
    void closeWithGoodShutDownEndsTheProgram_data();
    void closeWithGoodShutDownEndsTheProgram();
};

void CameraProgramTest::cameraButtonShowsTheInitialisedWindow()
{
    WorkbenchFixture f;
    f.click(f.bench.mainWindow(), QStringLiteral("btnCamera"));
    QVERIFY(f.bench.hasCameraWindow());
    CameraWindow &w = f.bench.cameraWindow();
    QVERIFY(w.isVisible());
    QVERIFY(f.bench.camera().initialized());
    QCOMPARE(f.bench.cameraControl().statusLog().lastLine(),
             QStringLiteral("Set Readout Mode to Full Resolution Image"));
    // The window's shutters are the microscope's: a Dia image is a bright field.
    w.btnAcquireDia_Click();
    QVERIFY(f.bench.camera().lastFrame().at(10, 10) > 5000);
}

void CameraProgramTest::closeWithGoodShutDownEndsTheProgram_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("ends");
    QTest::newRow("shut down") << int(CameraSdk::Success) << true;
    QTest::newRow("failed") << 20013 << false;
}

void CameraProgramTest::closeWithGoodShutDownEndsTheProgram()
{
    QFETCH(int, code);
    QFETCH(bool, ends);
    WorkbenchFixture f;
    CameraWindow &w = f.bench.cameraWindow();
    if (code != CameraSdk::Success)
        f.bench.camera().setResult(QStringLiteral("ShutDown"), code);
    bool endRequested = false;
    connect(&w, &CameraWindow::programEndRequested, this, [&] { endRequested = true; });
    QTimer::singleShot(0, &w, [&] { f.click(w, QStringLiteral("btnClose")); });
    // The program goes on after a failed shut-down: end this loop with another code.
    QTimer::singleShot(0, qApp, [&] {
        if (!endRequested)
            QCoreApplication::exit(7);
    });
    // Only a guard against a program that never ends; a passing run never waits on it.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(9); });
    guard.start(5000);
    const int result = QCoreApplication::exec();
    QCOMPARE(result == 0, ends);
    QCOMPARE(f.bench.lastResult().code, code);
}

QTEST_MAIN(CameraProgramTest)
#include "tst_cameraprogram.moc"
