#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/support/WorkbenchFixture.h"
#include "TiffReader.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include <cmath>

namespace {

// How closely the bitmap's levels follow the TIFF's pixels: 1 for one frame, near 0
// for frames of different fields.
double correlation(const QImage &bitmap, const TiffContents &tiff)
{
    const QImage levels = bitmap.convertToFormat(QImage::Format_Grayscale8);
    if (levels.width() != int(tiff.width) || levels.height() != int(tiff.height))
        return 0.0;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(tiff.pixels.size());
    for (int y = 0; y < levels.height(); ++y) {
        for (int x = 0; x < levels.width(); ++x) {
            const double a = levels.constScanLine(y)[x];
            const double b = tiff.pixels[y * levels.width() + x];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    }
    const double cov = sab / n - sa / n * sb / n;
    const double va = saa / n - sa / n * sa / n;
    const double vb = sbb / n - sb / n * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

} // namespace

// The camera window inside the whole program.
class CameraProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cameraButtonShowsTheInitialisedWindow();
    void closeWithGoodShutDownEndsTheProgram_data();
    void closeWithGoodShutDownEndsTheProgram();
    void liveViewDuringARunShowsTheRunsImages();
    void liveDiaLeavesTheRunsEpiImagesDark();

private:
    // Three positions millimetres apart, each a field of its own.
    static void addPositions(WorkbenchFixture &f)
    {
        MicroscopeWindow &min = f.bench.microscopeWindow();
        for (const double x : {0.0, 3000.0, 6000.0}) {
            f.bench.scope().setDrivePositionDirect(Scope::Device::XDrive, x);
            f.click(min, QStringLiteral("btnAddPosition"));
        }
    }
    static void nextPass(WorkbenchFixture &f)
    {
        const auto due = f.bench.state().nextAcquTime;
        if (due && f.time.now() <= *due)
            f.time.setNow(due->addSecs(1));
        f.bench.mainWindow().TimerPositionTimeLapse_Timer();
    }
    static QString image(WorkbenchFixture &f, const char *channel, int position)
    {
        const QStringList names = QDir(f.home.path()).entryList(
            {QStringLiteral("run_%1_pos%2_t*.tif").arg(QLatin1String(channel)).arg(position)},
            QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : QDir(f.home.path()).filePath(names.last());
    }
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

void CameraProgramTest::liveViewDuringARunShowsTheRunsImages()
{
    WorkbenchFixture f;
    addPositions(f);
    MainWindow &main = f.bench.mainWindow();
    f.child<QCheckBox>(main, QStringLiteral("cbDia"))->setChecked(true);
    f.setText(main, QStringLiteral("tbIterations"), QStringLiteral("10"));
    CameraWindow &w = f.bench.cameraWindow();
    w.show();
    auto *box = f.child<QLabel>(w, QStringLiteral("ibCurrent"));
    const QString bitmap =
        QDir(f.home.path()).filePath(CameraControl::bitmapOf(CameraChannel::Dia));
    CameraControl &camera = f.bench.cameraControl();
    f.click(w, QStringLiteral("cbDiaLive"));
    camera.timerDiaLive_Timer();

    f.dialog.answer(QDir(f.home.path()).filePath(QStringLiteral("run")));
    f.click(main, QStringLiteral("btnStartExp"));
    QCOMPARE(f.bench.state().expRunning, 1);
    for (int pass = 1; pass <= 2; ++pass) {
        nextPass(f);
        // Between passes the live ticks take no frame of their own (the shutters are the
        // run's): the box shows the run's newest Dia image, its last position's.
        const int frames = f.bench.camera().framesTaken();
        camera.timerDiaLive_Timer();
        camera.timerDiaLive_Timer();
        QCoreApplication::processEvents();
        // The frame preview's thread has scaled the newest bitmap for the box.
        w.finishLiveFrame();
        QCoreApplication::processEvents();
        QCOMPARE(f.bench.camera().framesTaken(), frames);
        // The box shows that bitmap, scaled to it off the window's thread.
        const QImage shown = box->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shown.isNull());
        const QImage expected = QImage(bitmap)
                                    .scaled(shown.size(), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        double difference = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                difference += std::abs(qGreen(shown.pixel(x, y)) - qGreen(expected.pixel(x, y)));
        }
        QVERIFY2(difference / (shown.width() * shown.height()) < 8.0,
                 qPrintable(QString::number(difference / (shown.width() * shown.height()))));
        const TiffContents last = TiffContents::read(image(f, "dia", 3));
        const TiffContents first = TiffContents::read(image(f, "dia", 1));
        QVERIFY(last.opened && first.opened);
        const double same = correlation(QImage(bitmap), last);
        const double other = correlation(QImage(bitmap), first);
        QVERIFY2(same > 0.99 && other < 0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(same).arg(other)));
    }
    const auto &said = camera.statusLog().lines();
    QCOMPARE(std::count_if(said.cbegin(), said.cend(),
                           [](const QString &line) {
                               return line.startsWith(
                                   QStringLiteral("Live Dia shows the run's images"));
                           }),
             1);

    // The run over, the live view takes its frames again, its shutter open.
    f.click(main, QStringLiteral("btnStopExp"));
    const int frames = f.bench.camera().framesTaken();
    camera.timerDiaLive_Timer();
    QCOMPARE(f.bench.camera().framesTaken(), frames + 1);
    QVERIFY(f.bench.scope().shutterOpen(Scope::Device::DiaShutter));
    QVERIFY(f.bench.camera().lastFrame().at(10, 10) > 5000);
}

void CameraProgramTest::liveDiaLeavesTheRunsEpiImagesDark()
{
    // Live Dia on, then a run of Epi alone: the Dia shutter the live view opened is shut
    // for the run's images, which are dark fields, as Epi images without live are.
    WorkbenchFixture f;
    addPositions(f);
    MainWindow &main = f.bench.mainWindow();
    f.child<QCheckBox>(main, QStringLiteral("cbEpi"))->setChecked(true);
    f.setText(main, QStringLiteral("tbIterations"), QStringLiteral("10"));
    CameraWindow &w = f.bench.cameraWindow();
    f.click(w, QStringLiteral("cbDiaLive"));
    f.bench.cameraControl().timerDiaLive_Timer();
    QVERIFY(f.bench.camera().lastFrame().at(10, 10) > 5000);

    f.dialog.answer(QDir(f.home.path()).filePath(QStringLiteral("run")));
    f.click(main, QStringLiteral("btnStartExp"));
    nextPass(f);
    f.bench.cameraControl().timerDiaLive_Timer();
    nextPass(f);
    // Live ticked during the run leaves the shutters to it as well.
    f.click(w, QStringLiteral("cbDiaLive"));
    f.click(w, QStringLiteral("cbDiaLive"));
    QVERIFY(!f.bench.scope().shutterOpen(Scope::Device::DiaShutter));
    nextPass(f);
    for (int p = 1; p <= 3; ++p) {
        const TiffContents epi = TiffContents::read(image(f, "epi", p));
        QVERIFY(epi.opened);
        QVERIFY2(epi.mean() < 2000, qPrintable(QString::number(epi.mean())));
    }
}

QTEST_MAIN(CameraProgramTest)
#include "tst_cameraprogram.moc"
