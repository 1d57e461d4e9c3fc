// Times acquisition passes as the program makes them: through the scheduler, the four
// windows created and shown, on the real clock and the simulated instruments, the
// stage moving at the program's rate. N positions (1000), both channels, minimum
// exposures and shutter delays, P passes (2).
//
// A pass is measured against its nominal waits: what the instruments must take, shutter
// delays, exposures, readouts and the stage's travel where no readout covers it (the
// pass's wait for the stage to arrive counted as travel). The
// time beyond them is split in two: the simulators' own (time spent inside their calls,
// their sleeps included, beyond the nominal waits) and the program's own (everything
// outside the instruments' calls and the sleeps). First it shows what this machine
// adds to the first system call after a sleep as long as a readout: that falls on
// whatever the pass does first after each wait.
//
//   bench_pass [positions] [passes]
#include "app/SimulatedInstruments.h"
#include "app/Workbench.h"
#include "camera/CameraSdk.h"
#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "common/SaveDialog.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "microscope/Microscope.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/ValveWindow.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double GoalRatio = 1.02;
constexpr double GoalOverheadMs = 0.1; // the program's own, per image
// The program's stage rate at speed 1 (app/main.cpp), units per second; each speed step
// doubles it.
constexpr double MoveRate = 20000.0;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One kind of instrument call: how often, how long, how much of it asleep.
struct CallTime
{
    int count = 0;
    Clock::duration total{};
    Clock::duration slept{};
};

// Where the time goes: inside the instruments' calls, and asleep outside them.
struct Ledger
{
    Clock::duration inInstruments{};
    Clock::duration sleptInside{};
    Clock::duration sleptOutside{};
    int depth = 0; // calls under way (a camera call may sleep)
    std::map<std::string, CallTime> calls;
    CallTime *current = nullptr;
};

// Counts a call's time to the instruments.
class InCall
{
public:
    // The clock is read first and last: the ledger's own bookkeeping falls inside the
    // call, not into the program's time.
    InCall(Ledger &ledger, const char *name)
        : m_ledger(ledger)
        , m_start(Clock::now())
    {
        if (m_ledger.depth++ == 0)
            m_ledger.current = &m_ledger.calls[name];
    }
    ~InCall()
    {
        if (--m_ledger.depth == 0) {
            const Clock::duration took = Clock::now() - m_start;
            m_ledger.inInstruments += took;
            ++m_ledger.current->count;
            m_ledger.current->total += took;
            m_ledger.current = nullptr;
        }
    }
    InCall(const InCall &) = delete;
    InCall &operator=(const InCall &) = delete;

private:
    Ledger &m_ledger;
    Clock::time_point m_start;
};

// The real clock; a sleep outside the instruments' calls is the program's own wait.
class CountingTime final : public TimeSource
{
public:
    explicit CountingTime(Ledger &ledger)
        : m_ledger(ledger)
    {}
    QDateTime now() const override { return m_real.now(); }
    qint64 msecsSinceEpoch() const override { return m_real.msecsSinceEpoch(); }
    qint64 elapsedMs() const override { return m_real.elapsedMs(); }
    void sleep(std::chrono::milliseconds d) override { sleepUs(d); }
    std::chrono::microseconds elapsedUs() const override { return m_real.elapsedUs(); }
    void sleepUs(std::chrono::microseconds d) override
    {
        const auto t0 = Clock::now();
        m_real.sleepUs(d);
        const Clock::duration slept = Clock::now() - t0;
        (m_ledger.depth == 0 ? m_ledger.sleptOutside : m_ledger.sleptInside) += slept;
        if (m_ledger.current)
            m_ledger.current->slept += slept;
    }
    void processEvents() override { m_real.processEvents(); }

private:
    SystemTimeSource m_real;
    Ledger &m_ledger;
};

// The simulated camera, its calls timed.
class TimedCamera final : public CameraSdk
{
public:
    TimedCamera(CameraSdk &sdk, Ledger &ledger)
        : m_sdk(sdk)
        , m_ledger(ledger)
    {}

#define TIMED(call)                                                                            \
    {                                                                                          \
        InCall in(m_ledger, #call);                                                            \
        return m_sdk.call;                                                                     \
    }
    std::int32_t Initialize(const QByteArray &d) override TIMED(Initialize(d))
    std::int32_t GetDetector(std::int32_t *w, std::int32_t *h) override TIMED(GetDetector(w, h))
    std::int32_t SetAcquisitionMode(std::int32_t m) override TIMED(SetAcquisitionMode(m))
    std::int32_t SetReadMode(std::int32_t m) override TIMED(SetReadMode(m))
    std::int32_t SetShutter(std::int32_t t, std::int32_t m, std::int32_t c,
                            std::int32_t o) override TIMED(SetShutter(t, m, c, o))
    std::int32_t SetExposureTime(float s) override TIMED(SetExposureTime(s))
    std::int32_t SetImage(std::int32_t hb, std::int32_t vb, std::int32_t hs, std::int32_t he,
                          std::int32_t vs, std::int32_t ve) override
        TIMED(SetImage(hb, vb, hs, he, vs, ve))
    std::int32_t SetEMGainMode(std::int32_t m) override TIMED(SetEMGainMode(m))
    std::int32_t SetEMCCDGain(std::int32_t g) override TIMED(SetEMCCDGain(g))
    std::int32_t StartAcquisition() override TIMED(StartAcquisition())
    std::int32_t WaitForAcquisition() override TIMED(WaitForAcquisition())
    std::int32_t AbortAcquisition() override TIMED(AbortAcquisition())
    std::int32_t GetStatus(std::int32_t *s) override TIMED(GetStatus(s))
    std::int32_t GetAcquisitionTimings(float *e, float *a, float *k) override
        TIMED(GetAcquisitionTimings(e, a, k))
    std::int32_t SaveAsBmp(const QByteArray &p, const QByteArray &l, std::int32_t a,
                           std::int32_t b) override TIMED(SaveAsBmp(p, l, a, b))
    std::int32_t SaveAsTiff(const QByteArray &p, const QByteArray &l, std::int32_t a,
                            std::int32_t b) override TIMED(SaveAsTiff(p, l, a, b))
    std::int32_t SaveAsTiffEx(const QByteArray &p, const QByteArray &l, std::int32_t a,
                              std::int32_t b, std::int32_t c) override
        TIMED(SaveAsTiffEx(p, l, a, b, c))
    std::int32_t SaveAsTiffDescribed(const QByteArray &p, const QByteArray &l, std::int32_t a,
                                     std::int32_t b, const ImageMetadata &m) override
        TIMED(SaveAsTiffDescribed(p, l, a, b, m))
    std::int32_t SaveAsTiffExDescribed(const QByteArray &p, const QByteArray &l, std::int32_t a,
                                       std::int32_t b, std::int32_t c,
                                       const ImageMetadata &m) override
        TIMED(SaveAsTiffExDescribed(p, l, a, b, c, m))
    std::int32_t SetTemperature(std::int32_t d) override TIMED(SetTemperature(d))
    std::int32_t CoolerON() override TIMED(CoolerON())
    std::int32_t CoolerOFF() override TIMED(CoolerOFF())
    std::int32_t GetTemperature(std::int32_t *d) override TIMED(GetTemperature(d))
    std::int32_t GetNumberADChannels(std::int32_t *n) override TIMED(GetNumberADChannels(n))
    std::int32_t GetNumberAmp(std::int32_t *n) override TIMED(GetNumberAmp(n))
    std::int32_t GetNumberPreAmpGains(std::int32_t *n) override TIMED(GetNumberPreAmpGains(n))
    std::int32_t GetNumberHSSpeeds(std::int32_t c, std::int32_t t, std::int32_t *n) override
        TIMED(GetNumberHSSpeeds(c, t, n))
    std::int32_t GetHSSpeed(std::int32_t c, std::int32_t t, std::int32_t i, float *s) override
        TIMED(GetHSSpeed(c, t, i, s))
    std::int32_t GetPreAmpGain(std::int32_t i, float *g) override TIMED(GetPreAmpGain(i, g))
    std::int32_t IsPreAmpGainAvailable(std::int32_t c, std::int32_t a, std::int32_t i,
                                       std::int32_t g, std::int32_t *s) override
        TIMED(IsPreAmpGainAvailable(c, a, i, g, s))
    std::int32_t IsInternalMechanicalShutter(std::int32_t *f) override
        TIMED(IsInternalMechanicalShutter(f))
    std::int32_t SetPreAmpGain(std::int32_t i) override TIMED(SetPreAmpGain(i))
    std::int32_t ShutDown() override TIMED(ShutDown())

private:
    CameraSdk &m_sdk;
    Ledger &m_ledger;
};

// The simulated microscope, its calls timed.
class TimedMicroscope final : public Microscope
{
public:
    TimedMicroscope(std::shared_ptr<Microscope> scope, Ledger &ledger)
        : m_scope(std::move(scope))
        , m_ledger(ledger)
    {}

#define TIMED_SCOPE(call)                                                                      \
    {                                                                                          \
        InCall in(m_ledger, #call);                                                            \
        return m_scope->call;                                                                  \
    }
    std::optional<int> isMounted(Device d) override TIMED_SCOPE(isMounted(d))
    std::optional<QString> position(Device d) override TIMED_SCOPE(position(d))
    bool setPosition(Device d, double v) override TIMED_SCOPE(setPosition(d, v))
    bool setSlot(Device d, std::int16_t s) override TIMED_SCOPE(setSlot(d, s))
    bool setSpeed(Device d, double s) override TIMED_SCOPE(setSpeed(d, s))
    std::optional<QString> speed(Device d) override TIMED_SCOPE(speed(d))
    bool open(Device d) override TIMED_SCOPE(open(d))
    bool close(Device d) override TIMED_SCOPE(close(d))
    std::optional<int> isOpened(Device d) override TIMED_SCOPE(isOpened(d))
    std::optional<QString> value(Device d) override TIMED_SCOPE(value(d))
    QString lastError() const override { return m_scope->lastError(); }
    QString unit(Device d) const override { return m_scope->unit(d); }
    DriveSettling settling(Device d) const override { return m_scope->settling(d); }
    DriveTravel travel(Device d) const override { return m_scope->travel(d); }

private:
    std::shared_ptr<Microscope> m_scope;
    Ledger &m_ledger;
};

double boxMs(QWidget &window, const char *box)
{
    const auto *edit = window.findChild<QLineEdit *>(QString::fromLatin1(box));
    return std::max(0.0, TextNumber::roundHalfEven(TextNumber::numericValue(edit->text())));
}

// What the machine adds to the first system call after a sleep as long as a readout:
// a name looked up in the run's folder at once after the wake, and again. Where
// waking costs more than a cache's worth, it falls on whatever the pass does first after
// each wait, the program's work or the simulators'.
struct WakeCost
{
    double firstUs = 0;
    double againUs = 0;
};

WakeCost wakeCost(TimeSource &time, const QString &folder, std::chrono::milliseconds sleep)
{
    constexpr int Rounds = 40;
    WakeCost cost;
    for (int i = 0; i < Rounds; ++i) {
        time.sleepUs(sleep);
        const QByteArray name =
            QFile::encodeName(QDir(folder).filePath(QStringLiteral("absent-%1").arg(i)));
        struct stat st{};
        const auto t0 = Clock::now();
        ::lstat(name.constData(), &st);
        const auto t1 = Clock::now();
        ::lstat(name.constData(), &st);
        const auto t2 = Clock::now();
        cost.firstUs += 1000.0 * ms(t1 - t0) / Rounds;
        cost.againUs += 1000.0 * ms(t2 - t1) / Rounds;
    }
    return cost;
}

struct PassFigures
{
    double wallMs = 0;
    double nominalMs = 0;
    double instrumentsMs = 0;
    double sleptInsideMs = 0;
    double sleptMs = 0;
    double arrivalMs = 0; // the program's sleeps waiting for the stage to arrive
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;

    QTemporaryDir home;
    Ledger ledger;
    CountingTime time(ledger);
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();

    SimulatedInstruments simulated(time, false);
    simulated.scope().setMoveRate(MoveRate);
    simulated.scope().setStopOffset(0.1);
    simulated.scope().setStopOffset(Scope::Device::ZDrive, 0.02);
    TimedCamera camera(simulated.camera(), ledger);
    Instruments timed = simulated.instruments();
    timed.camera = &camera;
    timed.createMicroscope = [&, made = simulated.instruments().createMicroscope](QString *error) {
        std::shared_ptr<Microscope> scope = made(error);
        return scope ? std::make_shared<TimedMicroscope>(scope, ledger) : scope;
    };
    Workbench bench(time, dialog, options, timed);

    MainWindow &main = bench.mainWindow();
    MicroscopeWindow &min = bench.microscopeWindow();
    CameraWindow &cameraWindow = bench.cameraWindow();
    for (QWidget *w : std::initializer_list<QWidget *>{&main, &min, &cameraWindow,
                                                       &bench.valveWindow()})
        w->show();
    QApplication::processEvents();

    std::vector<Position> list;
    for (int i = 0; i < positions; ++i) {
        list.push_back(Position{double(i * 10), double(i * 5), 100.0});
        bench.microscopeController().positions().append(list.back());
    }
    const WakeCost wake = wakeCost(time, home.path(),
                                   std::chrono::milliseconds(simulated.camera().readoutMs()));
    for (const char *box : {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
        cameraWindow.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QString('0'));

    // The nominal waits of one pass. The Epi readout runs while the stage moves on, so
    // each move counts only where it outlasts that readout; the move back to the first
    // position after the last one is not waited for within the pass.
    const double readout = simulated.camera().readoutMs();
    const double dia = boxMs(cameraWindow, "tbShutterDia") + boxMs(cameraWindow, "tbDiaExposure");
    const double epi = boxMs(cameraWindow, "tbShutterEpi") + boxMs(cameraWindow, "tbEpiExposure");
    auto rate = [&](const char *box) {
        const double speed = TextNumber::numericValue(
            min.findChild<QLineEdit *>(QString::fromLatin1(box))->text());
        return MoveRate * std::pow(2.0, std::clamp(speed, -1.0, 9.0) - 1.0);
    };
    const double xRate = rate("tbXspeed");
    const double yRate = rate("tbYspeed");
    double nominalMs = 0;
    double travelMs = 0;
    double beyondReadoutMs = 0; // the travel no readout covers
    for (int i = 0; i < positions; ++i) {
        double move = 0;
        if (i + 1 < positions) {
            move = 1000.0 * std::max(std::fabs(list[i + 1].x - list[i].x) / xRate,
                                     std::fabs(list[i + 1].y - list[i].y) / yRate);
        }
        travelMs += move;
        beyondReadoutMs += std::max(0.0, move - readout);
        nominalMs += dia + readout + epi + readout;
    }
    // The pass waits for the stage to stand at each position before its images (the
    // move back to the first one included, at the start of the next pass): the time it
    // sleeps in that wait, beyond the boxes' shutter delays and exposures, is travel
    // the instruments take. It counts where it is longer than the travel reckoned.
    const double boxSleepsMs = double(positions) * (dia + epi);

    // A pass begins with its "Iteration" timing line and ends with its scheduler tick.
    std::vector<PassFigures> figures;
    bool inPass = false;
    Clock::time_point passStart;
    Ledger atStart;
    auto *timing = min.findChild<QListWidget *>(QStringLiteral("lstAcquTiming"));
    QObject::connect(timing->model(), &QAbstractItemModel::rowsInserted, &app, [&] {
        const QString line = timing->item(timing->count() - 1)->text();
        if (line.startsWith(QStringLiteral("Iteration # :"))) {
            inPass = true;
            atStart = ledger;
            passStart = Clock::now();
        }
    });
    main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
    main.findChild<QCheckBox *>(QStringLiteral("cbEpi"))->setChecked(true);
    for (const char *box : {"tbTLIntervalDia", "tbTLIntervalEpi"})
        main.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("1"));
    main.findChild<QLineEdit *>(QStringLiteral("tbIterations"))->setText(QString::number(passes));
    dialog.answer(home.filePath(QStringLiteral("bench")));
    main.findChild<QAbstractButton *>(QStringLiteral("btnStartExp"))->click();
    // Connected after the main window's own handler: runs when the tick is over.
    QObject::connect(&bench.clock().timer(),
                     &QTimer::timeout, &app, [&] {
                         if (inPass) {
                             const auto end = Clock::now();
                             inPass = false;
                             PassFigures f;
                             f.wallMs = ms(end - passStart);
                             f.instrumentsMs = ms(ledger.inInstruments - atStart.inInstruments);
                             f.sleptInsideMs = ms(ledger.sleptInside - atStart.sleptInside);
                             f.sleptMs = ms(ledger.sleptOutside - atStart.sleptOutside);
                             f.arrivalMs = std::max(0.0, f.sleptMs - boxSleepsMs);
                             f.nominalMs = nominalMs + std::max(beyondReadoutMs, f.arrivalMs);
                             figures.push_back(f);
                         }
                         if (bench.state().expRunning != 1)
                             QApplication::quit();
                     });
    QApplication::exec();

    const int images = 2 * positions;
    std::printf("this machine, after a sleep of one readout: a name looked up at once takes "
                "%.1f us, looked up again %.1f us\n",
                wake.firstUs, wake.againUs);
    std::printf("%d passes through the scheduler over %d positions, %d images each, "
                "minimum exposures, windows shown\n",
                int(figures.size()), positions, images);
    std::printf("nominal waits of a pass %10.1f ms and the travel waited for (readout %.0f ms "
                "an image; stage travel %.1f ms, %.1f ms of it beyond the Epi readouts)\n",
                nominalMs, readout, travelMs, beyondReadoutMs);
    double worstRatio = 0;
    double worstOwn = 0;
    for (std::size_t p = 0; p < figures.size(); ++p) {
        const PassFigures &f = figures[p];
        const double ratio = f.wallMs / std::max(1.0, f.nominalMs);
        const double own = (f.wallMs - f.instrumentsMs - f.sleptMs) / images;
        const double simulators = (f.instrumentsMs + f.sleptMs - f.nominalMs) / images;
        worstRatio = std::max(worstRatio, ratio);
        worstOwn = std::max(worstOwn, own);
        std::printf("pass %zu: wall %10.1f ms, wall / nominal %6.3f, beyond nominal %6.3f ms "
                    "an image: the simulators' %6.3f, the program's own %6.3f\n",
                    p + 1, f.wallMs, ratio, (f.wallMs - f.nominalMs) / images, simulators, own);
        std::printf("        inside the instruments' calls %10.1f ms (asleep %10.1f ms), the "
                    "program's sleeps %8.1f ms (waiting for the stage %8.1f ms)\n",
                    f.instrumentsMs, f.sleptInsideMs, f.sleptMs, f.arrivalMs);
    }
    // A camera call may work while it waits (an Epi image is written during its readout),
    // so its time is shown whole, with the part of it asleep.
    std::printf("the instruments' calls of the run made at least once a position "
                "(count, ms in them an image, of which asleep):\n");
    for (const auto &[name, c] : ledger.calls) {
        if (c.count < int(figures.size()) * positions)
            continue;
        const double perImage = images * double(figures.size());
        std::printf("  %-40s %8d %8.4f %8.4f\n", name.c_str(), c.count, ms(c.total) / perImage,
                    ms(c.slept) / perImage);
    }
    const bool meets = !figures.empty() && int(figures.size()) == passes
                       && worstRatio <= GoalRatio && worstOwn <= GoalOverheadMs;
    std::printf("pass wall / nominal waits %.3f (goal <= %.2f), the program's own overhead "
                "%.3f ms an image (goal <= %.1f), worst of %d passes: %s\n",
                worstRatio, GoalRatio, worstOwn, GoalOverheadMs, int(figures.size()),
                meets ? "meets" : "misses");
    return 0;
}
