// Times one acquisition pass over many positions, both channels, minimum exposures,
// on the simulated instruments and the real clock, against the waits the pass must
// make (shutter delays, exposures, readouts): what is left is the program's own
// overhead per image.
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The real clock, counting the time the program asked to sleep.
class CountingTime final : public TimeSource
{
public:
    QDateTime now() const override { return m_real.now(); }
    qint64 msecsSinceEpoch() const override { return m_real.msecsSinceEpoch(); }
    qint64 elapsedMs() const override { return m_real.elapsedMs(); }
    void sleep(std::chrono::milliseconds d) override
    {
        QElapsedTimer t;
        t.start();
        m_real.sleep(d);
        m_sleptNs += t.nsecsElapsed();
    }
    void processEvents() override { m_real.processEvents(); }
    double sleptMs() const { return double(m_sleptNs) / 1e6; }
    void reset() { m_sleptNs = 0; }

private:
    SystemTimeSource m_real;
    qint64 m_sleptNs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::atoi(argv[1]) : 1000;

    QTemporaryDir home;
    CountingTime time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);

    MicroscopeWindow &min = bench.microscopeWindow();
    for (int i = 0; i < positions; ++i)
        min.positions().append(Position{double(i * 10), double(i * 5), 100.0});
    CameraWindow &camera = bench.cameraWindow();
    for (const char *box : {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
        camera.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("0"));

    ExperimentState &s = bench.state();
    s.expBasePath = home.filePath(QStringLiteral("bench"));
    s.expRunning = 1;
    s.iteration = 1;
    s.diaOn = 1;
    s.epiOn = 1;

    time.reset();
    QElapsedTimer wall;
    wall.start();
    min.GoToPositions();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const int images = positions * 2;
    std::printf("pass over %d positions, %d images\n", positions, images);
    std::printf("wall time            %10.1f ms\n", wallMs);
    std::printf("waits of the pass    %10.1f ms (shutter delays, exposures, readouts)\n",
                time.sleptMs());
    std::printf("overhead per image   %10.3f ms\n", (wallMs - time.sleptMs()) / images);
    std::printf("wall / waits         %10.2f\n", wallMs / std::max(1.0, time.sleptMs()));
    return 0;
}
