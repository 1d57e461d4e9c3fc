// Times acquisition passes as the program makes them: through the scheduler, the four
// windows created and shown, on the real clock and the simulated instruments, the
// stage moving at the program's rate. N positions (1000), both channels, minimum
// exposures and shutter delays, P passes (5), judged by their medians.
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
// The program's own time is set beside a floor, taken before each pass in the same
// minutes: a loop of plain system calls and libtiff that does for each image what a pass
// cannot do without, and nothing more. It sleeps the same readouts with the program's
// own sleep, writes one Z log line (the descriptor's fstat, a pwrite), looks the image's
// name up (lstat) and writes a 512 x 512 16-bit TIFF without a name, linked to it once
// whole. Its own time is its wall time less the sleeps and the TIFF writes, as the
// program's is its wall time less the sleeps and the instruments' calls, which write
// the images. The first call after each of its sleeps is the TIFF's, as in the pass the
// first after each readout is the camera's. It has no disk thread: it starts once the
// pass's images are on the disk, so it does not write into the pass's flush. The images
// of both stay until the end, as a run leaves them: a file system that has just freed
// many files makes new ones slower for minutes after (it passes over the files just
// freed), which would fall on whichever side came next.
//
//   bench_pass [positions] [passes]
#include "bench/BenchFigures.h"
#include "app/SimulatedInstruments.h"
#include "app/Workbench.h"
#include "camera/CameraSdk.h"
#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "common/DurableFile.h"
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
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double GoalRatio = 1.02;
constexpr double GoalOverheadMs = 0.1; // the program's own, per image
constexpr double GoalAboveFloorMs = 0.05;
constexpr int FewestJudged = 5;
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

// One run of the floor: its wall time, its sleeps and its TIFF writes.
struct FloorFigures
{
    double wallMs = 0;
    double sleptMs = 0;
    double tiffMs = 0;
    int images = 0;
    bool ok = true;
};

// What a pass cannot do without, in plain system calls and libtiff, image after image in
// a folder of its own.
class Floor
{
public:
    Floor(const QString &folder, int positions, std::chrono::microseconds readout)
        : m_folder(QFile::encodeName(folder))
        , m_positions(positions)
        , m_readout(readout)
        , m_pixels(std::size_t(Side) * Side)
    {
        for (std::size_t i = 0; i < m_pixels.size(); ++i)
            m_pixels[i] = std::uint16_t(1000 + (i * 7919) % 20000);
        QDir().mkpath(folder);
        m_zlog = ::open((m_folder + "/floor_Zdata.txt").constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~Floor()
    {
        if (m_zlog >= 0)
            ::close(m_zlog);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    FloorFigures run(SystemTimeSource &time)
    {
        FloorFigures f;
        ++m_run;
        const auto start = Clock::now();
        Clock::duration slept{};
        Clock::duration tiff{};
        for (int n = 1; n <= m_positions; ++n) {
            for (const char *channel : {"dia", "epi"}) {
                f.ok = zline(n, *channel == 'e') && f.ok;
                char name[512];
                std::snprintf(name, sizeof name, "%s/floor%d_%s_pos%d_t20260105_101500.tif",
                              m_folder.constData(), m_run, channel, n);
                struct stat entry{};
                f.ok = ::lstat(name, &entry) != 0 && f.ok;
                const auto t0 = Clock::now();
                time.sleepUs(m_readout);
                const auto t1 = Clock::now();
                f.ok = writeTiff(name) && f.ok;
                const auto t2 = Clock::now();
                slept += t1 - t0;
                tiff += t2 - t1;
                ++f.images;
            }
        }
        f.wallMs = ms(Clock::now() - start);
        f.sleptMs = ms(slept);
        f.tiffMs = ms(tiff);
        return f;
    }

private:
    static constexpr int Side = 512;

    // A Z log line as a pass writes it: the file checked through its descriptor, the
    // line written where the last one ended.
    bool zline(int position, bool epi)
    {
        struct stat held{};
        if (m_zlog < 0 || ::fstat(m_zlog, &held) != 0 || held.st_nlink == 0)
            return false;
        char line[160];
        const int length = std::snprintf(line, sizeof line,
                                         " ; %d ; %d ; %.6g ; %.6g ; %.6g ; %d\r\n", m_run,
                                         position, position * 10.0, position * 5.0, 100.0,
                                         epi ? 1 : 0);
        if (::pwrite(m_zlog, line, std::size_t(length), m_zlogEnd) != length)
            return false;
        m_zlogEnd += length;
        return true;
    }

    bool writeTiff(const char *name)
    {
        const int fd = ::open(m_folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // libtiff closes what it is given; the file keeps its first descriptor for the link.
        TIFF *tif = TIFFFdOpen(::dup(fd), name, "w");
        bool ok = tif != nullptr;
        if (tif) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Side);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Side);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Side);
            const tmsize_t bytes = tmsize_t(m_pixels.size() * sizeof(std::uint16_t));
            ok = TIFFWriteEncodedStrip(tif, 0, m_pixels.data(), bytes) == bytes;
            TIFFClose(tif);
        }
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ok = ok && ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
        ::close(fd);
        return ok;
    }

    QByteArray m_folder;
    int m_positions = 0;
    std::chrono::microseconds m_readout;
    std::vector<std::uint16_t> m_pixels;
    int m_zlog = -1;
    off_t m_zlogEnd = 0;
    int m_run = 0;
};

struct PassFigures
{
    double wallMs = 0;
    double nominalMs = 0;
    double instrumentsMs = 0;
    double sleptInsideMs = 0;
    double sleptMs = 0;
    double arrivalMs = 0; // the program's sleeps waiting for the stage to arrive
    FloorFigures floor;   // taken just before the pass
    QByteArray load;      // at the pass's end
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : FewestJudged;
    const QByteArray loadAtStart = BenchFigures::loadAverage();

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

    // The floor's sleeps are the readouts alone: the boxes' shutter delays and exposures
    // are 0, and the pass's sleeps for them end at once.
    SystemTimeSource floorTime;
    Floor floor(QDir(home.path()).filePath(QStringLiteral("floor")), positions,
                std::chrono::milliseconds(simulated.camera().readoutMs()));
    std::optional<FloorFigures> floorBefore = floor.run(floorTime);

    // A pass begins with its "Iteration" timing line and ends with its scheduler tick.
    std::vector<PassFigures> figures;
    bool inPass = false;
    Clock::time_point passStart;
    Ledger atStart;
    auto *timing = min.findChild<QAbstractItemView *>(QStringLiteral("lstAcquTiming"));
    QObject::connect(timing->model(), &QAbstractItemModel::rowsInserted, &app,
                     [&](const QModelIndex &, int first) {
                         const QString line =
                             timing->model()->index(first, 0).data().toString();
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
    // Connected after the main window's own handler: runs when the tick is over. The
    // floor of the next pass runs here, between the two.
    QObject::connect(&bench.clock().timer(), &QTimer::timeout, &app, [&] {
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
            f.floor = floorBefore.value_or(FloorFigures{});
            f.load = BenchFigures::loadAverage();
            figures.push_back(f);
            floorBefore.reset();
        }
        if (bench.state().expRunning != 1) {
            QApplication::quit();
            return;
        }
        if (!floorBefore) {
            DurableFile::flushToDisk();
            floorBefore = floor.run(floorTime);
        }
    });
    QApplication::exec();

    using BenchFigures::median;
    const int images = 2 * positions;
    std::printf("load average at the start %s, at the end %s\n", loadAtStart.constData(),
                BenchFigures::loadAverage().constData());
    std::printf("this machine, after a sleep of one readout: a name looked up at once takes "
                "%.1f us, looked up again %.1f us\n",
                wake.firstUs, wake.againUs);
    std::printf("%d passes through the scheduler over %d positions, %d images each, "
                "minimum exposures, windows shown; before each, the floor over as many "
                "images\n",
                int(figures.size()), positions, images);
    std::printf("the simulated instruments: the camera makes each frame on a thread of its "
                "own during the exposure and readout, and writes the image only once the "
                "readout is over (Dia after the wait for it, Epi in the save, which waits "
                "for it first); the Epi readout overlaps the stage's move to the next "
                "position, the Dia readout nothing (its shutter stays open until the image "
                "is complete); no image is written while another is read out; the disk "
                "thread takes the images beside the pass\n");
    std::printf("nominal waits of a pass %10.1f ms and the travel waited for (readout %.0f ms "
                "an image; stage travel %.1f ms, %.1f ms of it beyond the Epi readouts)\n",
                nominalMs, readout, travelMs, beyondReadoutMs);
    std::vector<double> ratios, owns, floors, aboves;
    bool floorsOk = true;
    for (std::size_t p = 0; p < figures.size(); ++p) {
        const PassFigures &f = figures[p];
        const double ratio = f.wallMs / std::max(1.0, f.nominalMs);
        const double own = (f.wallMs - f.instrumentsMs - f.sleptMs) / images;
        const double simulators = (f.instrumentsMs + f.sleptMs - f.nominalMs) / images;
        const FloorFigures &fl = f.floor;
        const double floorOwn = fl.images > 0
                                    ? (fl.wallMs - fl.sleptMs - fl.tiffMs) / fl.images
                                    : 0.0;
        floorsOk = floorsOk && fl.ok && fl.images == images;
        ratios.push_back(ratio);
        owns.push_back(own);
        floors.push_back(floorOwn);
        aboves.push_back(own - floorOwn);
        std::printf("pass %zu (load %s): wall %10.1f ms, wall / nominal %6.3f, beyond nominal "
                    "%6.3f ms an image: the simulators' %6.3f, the program's own %6.3f\n",
                    p + 1, f.load.constData(), f.wallMs, ratio, (f.wallMs - f.nominalMs) / images,
                    simulators, own);
        std::printf("        inside the instruments' calls %10.1f ms (asleep %10.1f ms), the "
                    "program's sleeps %8.1f ms (waiting for the stage %8.1f ms)\n",
                    f.instrumentsMs, f.sleptInsideMs, f.sleptMs, f.arrivalMs);
        std::printf("        floor before it: wall %10.1f ms, asleep %10.1f ms, TIFF writes "
                    "%6.3f ms an image, its own %6.3f ms an image%s; the program above it "
                    "%6.3f ms an image\n",
                    fl.wallMs, fl.sleptMs, fl.images > 0 ? fl.tiffMs / fl.images : 0.0,
                    floorOwn, fl.ok ? "" : " (a call failed)", own - floorOwn);
    }
    // A camera call may sleep (a save waits out the Epi readout), so its time is shown
    // whole, with the part of it asleep.
    std::printf("the instruments' calls of the run made at least once a position "
                "(count, ms in them an image, of which asleep):\n");
    for (const auto &[name, c] : ledger.calls) {
        if (c.count < int(figures.size()) * positions)
            continue;
        const double perImage = images * double(figures.size());
        std::printf("  %-40s %8d %8.4f %8.4f\n", name.c_str(), c.count, ms(c.total) / perImage,
                    ms(c.slept) / perImage);
    }
    const double ratio = median(ratios);
    const double own = median(owns);
    const double above = median(aboves);
    std::printf("medians of %d passes: wall / nominal %.3f, the floor's own %.3f ms an image, "
                "the program's own %.3f, above the floor %.3f (each pass against the floor "
                "before it)\n",
                int(figures.size()), ratio, median(floors), own, above);
    const bool enough = int(figures.size()) == passes && passes >= FewestJudged;
    const bool meets = enough && floorsOk && ratio <= GoalRatio && own <= GoalOverheadMs
                       && above <= GoalAboveFloorMs;
    std::printf("pass wall / nominal waits %.3f (goal <= %.2f), the program's own %.3f ms an "
                "image (goal <= %.1f), above the floor %.3f (goal <= %.2f), medians of %d "
                "passes%s, load %s: %s\n",
                ratio, GoalRatio, own, GoalOverheadMs, above, GoalAboveFloorMs,
                int(figures.size()),
                enough ? "" : " (fewer than 5 judged: not a verdict)",
                BenchFigures::loadAverage().constData(), meets ? "meets" : "misses");
    return 0;
}
