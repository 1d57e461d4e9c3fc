#include "common/CallLog.h"
#include "common/LastResult.h"
#include "common/LineFile.h"
#include "common/ProgramPaths.h"
#include "common/TimeSource.h"
#include "experiment/AcquisitionPass.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "experiment/ZLog.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// The instruments of one pass, every call they receive written into one log, in the
// order received, the pass's sleeps and the Z log's length at each camera set-up
// among them.
struct Rig final : ExperimentInstruments, StagePort, CameraPort, MediumValves
{
    QTemporaryDir folder;
    CallLog log;
    ManualTimeSource time;
    SimulatedMicroscope scope{time, log};
    PositionList list;
    bool zDrive = false;
    ExperimentState state;
    LastResult lastResult;
    ProgramPaths paths{folder.path()};
    QStringList reports;
    AcquisitionPass pass{*this, time, state, lastResult, paths,
                         [this](const QString &line) { reports << line; }};

    Rig()
    {
        time.setOnSleep([this](std::chrono::milliseconds d) {
            log.record(QStringLiteral("Sleep(%1)").arg(d.count()));
        });
        state.expBasePath = folder.filePath(QStringLiteral("exp"));
        state.expRunning = 1;
        state.iteration = 4;
        LineFile(ZLog::fileName(state.expBasePath)).create({ZLog::headerLine()});
    }

    int zlogLines() const
    {
        QFile f(ZLog::fileName(state.expBasePath));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : -1;
    }

    StagePort &stagePort() override { return *this; }
    CameraPort &cameraPort() override { return *this; }
    MediumValves &mediumValves() override { return *this; }
    CameraPort *openCameraPort() override { return nullptr; }
    MediumValves *openMediumValves() override { return nullptr; }

    // A drive whose X reading creeps on, 5 units off and a thousandth more each ms.
    struct Creeping final : Microscope
    {
        SimulatedMicroscope &to;
        TimeSource &time;
        Creeping(SimulatedMicroscope &scope, TimeSource &clock) : to(scope), time(clock) {}
        std::optional<int> isMounted(Device d) override { return to.isMounted(d); }
        std::optional<QString> position(Device d) override
        {
            if (d != Device::XDrive)
                return to.position(d);
            return QString::number(to.drivePosition(d) + 5 + time.elapsedMs() * 1e-3, 'f', 6);
        }
        bool setPosition(Device d, double v) override { return to.setPosition(d, v); }
        bool setSlot(Device d, std::int16_t s) override { return to.setSlot(d, s); }
        bool setSpeed(Device d, double s) override { return to.setSpeed(d, s); }
        std::optional<QString> speed(Device d) override { return to.speed(d); }
        bool open(Device s) override { return to.open(s); }
        bool close(Device s) override { return to.close(s); }
        std::optional<int> isOpened(Device s) override { return to.isOpened(s); }
        std::optional<QString> value(Device l) override { return to.value(l); }
        QString lastError() const override { return to.lastError(); }
        QString unit(Device d) const override { return to.unit(d); }
        DriveSettling settling(Device d) const override { return to.settling(d); }
        DriveTravel travel(Device d) const override { return to.travel(d); }
    };
    bool creeping = false;
    Creeping creeper{scope, time};

    const PositionList &positions() const override { return list; }
    bool setPositions(const QList<Position> &records) override { return list.assign(records); }
    // Another microscope in the simulated one's place, when set.
    Microscope *standIn = nullptr;
    Microscope *microscope() override
    {
        if (standIn)
            return standIn;
        return creeping ? static_cast<Microscope *>(&creeper) : &scope;
    }
    StageSettings settings() const override
    {
        StageSettings s;
        s.zDrive = zDrive;
        s.autofocus = autofocus;
        return s;
    }
    void setXspeed() override { log.record(QStringLiteral("setXspeed")); }
    void setYspeed() override { log.record(QStringLiteral("setYspeed")); }
    void addAcquTiming(const QString &) override {}
    void restore(const StageSettings &) override {}

    // What the camera takes of each channel's set-up.
    ChannelTaken dia{true, 0, {}, 10ms, 30ms, {}};
    ChannelTaken epi{true, 0, {}, 20ms, 40ms, {}};
    QList<qint64> setUpMs; // the clock at each set-up
    ChannelTaken setUpChannel(Channel channel) override
    {
        setUpMs << time.msecsSinceEpoch();
        log.record((channel == Channel::Dia ? QStringLiteral("SetCameraDia")
                                            : QStringLiteral("SetCameraEpi"))
                   + QStringLiteral(" zlog=%1").arg(zlogLines()));
        return channel == Channel::Dia ? dia : epi;
    }
    std::optional<FrameSize> frameSize(Channel) const override { return std::nullopt; }
    std::optional<CameraSettings> cameraSettings() const override { return std::nullopt; }
    void restoreCameraSettings(const CameraSettings &) override {}
    // The autofocus boxes; the pass's images of a sample whose focus lies at focusZ.
    AutofocusOption autofocus;
    double focusZ = 7.0;
    void setStoredZ(int number, double z) override
    {
        Position p = list.at(number);
        p.z = z;
        list.replace(number, p);
    }
    // A checkerboard whose contrast falls with the distance from focus.
    std::optional<FocusImage> lastImage() override
    {
        log.record(QStringLiteral("lastImage"));
        const double d = scope.drivePosition(Device::ZDrive) - focusZ;
        const double contrast = 1000.0 / (1.0 + d * d);
        FocusImage image{64, 64, QVector<std::uint16_t>(64 * 64)};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.pixels[y * 64 + x] =
                    std::uint16_t(2000 + (((x / 4 + y / 4) % 2) ? contrast : -contrast));
        return image;
    }

    // Where the stage stood as each exposure began.
    QList<Position> exposedAt;
    std::int32_t startAcquisition() override
    {
        log.record(QStringLiteral("StartAcquisition"));
        exposedAt.append({scope.drivePosition(Device::XDrive), scope.drivePosition(Device::YDrive),
                          scope.drivePosition(Device::ZDrive)});
        return 20002;
    }
    std::int32_t waitForAcquisition() override
    {
        log.record(QStringLiteral("WaitForAcquisition"));
        return 20002;
    }
    // The metadata each save was handed, in order.
    QList<ImageMetadata> saved;
    std::int32_t saveTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                   const ImageMetadata &metadata) override
    {
        saved << metadata;
        return saveTiff(path, palette);
    }
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &) override
    {
        log.record(QStringLiteral("SaveAsTiffEx(") + QFile::decodeName(path).section(u'/', -1)
                   + QStringLiteral(")"));
        return 20002;
    }

    ValveOutcome valveSwitch2To1(int, int) override { return {}; }
    ValveOutcome valveSwitch1To2(int, int) override { return {}; }
    bool isConnected() const override { return true; }
    std::optional<ValveSettings> valveSettings() const override { return std::nullopt; }
    bool restoreValveSettings(const ValveSettings &) override { return true; }
};

QString moveTo(Device d, double v)
{
    return Scope::deviceName(d) + QStringLiteral(".position=") + QString::number(v);
}

} // namespace

class AcquisitionPassTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceCallsInTheirOrder_data();
    void deviceCallsInTheirOrder();
    void repeatedFailureIsReportedOncePerPass();
    void boundsTheCameraToldComeOncePerPass();
    void refusedSetUpTakesNoImage();
    void imagesAreTakenWhereTheStageStands_data();
    void imagesAreTakenWhereTheStageStands();
    void diaLineHoldsTheArrivedReading();
    void stageThatDoesNotArriveIsToldAtEachPosition_data();
    void stageThatDoesNotArriveIsToldAtEachPosition();
    void stopDuringAWaitEndsThePassAtOnce();
    void zBeyondItsTravelIsNeverSent();
    void autofocusImagesEachPositionAtItsFocus();
    void autofocusWithoutFocusKeepsTheStoredZOncePerPosition();
    void imagesCarryWhatThePassHadAtHand();
    void positionsThatAreNoNumberAreLeftOutOfTheMetadata();
    void autofocusOnAZDriveThatMisbehaves_data();
    void autofocusOnAZDriveThatMisbehaves();
    void focusThatWalksAwayIsNoFocus_data();
    void focusThatWalksAwayIsNoFocus();
};

void AcquisitionPassTest::deviceCallsInTheirOrder_data()
{
    QTest::addColumn<bool>("dia");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<bool>("zDrive");
    QTest::newRow("dia only") << true << false << false;
    QTest::newRow("epi only") << false << true << false;
    QTest::newRow("both") << true << true << false;
    QTest::newRow("both, Z drive on") << true << true << true;
}

// Every device and camera call of a pass over two positions, compared whole: a swap
// of any two steps changes the list.
void AcquisitionPassTest::deviceCallsInTheirOrder()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(bool, zDrive);
    Rig rig;
    rig.list.append(Position{100, 200, 50});
    rig.list.append(Position{300, 400, 60});
    rig.zDrive = zDrive;
    rig.state.diaOn = dia ? 1 : 0;
    rig.state.epiOn = epi ? 1 : 0;
    rig.pass.run();

    const QString stamp = QStringLiteral("_t20110307_140509.tif");
    QStringList expected{QStringLiteral("XDrive.speed=8"), QStringLiteral("YDrive.speed=8"),
                         moveTo(Device::XDrive, 100), moveTo(Device::YDrive, 200),
                         QStringLiteral("setXspeed"), QStringLiteral("setYspeed")};
    int zlog = 1;
    const QList<Position> targets{rig.list.at(1), rig.list.at(2), rig.list.at(1)};
    for (int n = 1; n <= 2; ++n) {
        // The stage is read where it stands before the position's images, every
        // millisecond until it has stood still for its settle time (5 ms; it is there at
        // once here): X and Y, and Z once the pass has sent it.
        for (int ms = 0; ms <= 5; ++ms) {
            if (ms > 0)
                expected << QStringLiteral("Sleep(1)");
            expected << QStringLiteral("XDrive.position") << QStringLiteral("YDrive.position");
            if (zDrive && n > 1)
                expected << QStringLiteral("ZDrive.position");
        }
        if (dia) {
            ++zlog;
            expected << QStringLiteral("XDrive.position") << QStringLiteral("YDrive.position")
                     << QStringLiteral("ZDrive.position")
                     << QStringLiteral("SetCameraDia zlog=%1").arg(zlog)
                     << QStringLiteral("DiaShutter.Open") << QStringLiteral("Sleep(10)")
                     << QStringLiteral("StartAcquisition") << QStringLiteral("Sleep(30)")
                     << QStringLiteral("WaitForAcquisition") << QStringLiteral("DiaShutter.Close")
                     << QStringLiteral("SaveAsTiffEx(exp_dia_pos%1").arg(n) + stamp + u')';
        }
        if (epi) {
            ++zlog;
            expected << QStringLiteral("ZDrive.position")
                     << QStringLiteral("SetCameraEpi zlog=%1").arg(zlog)
                     << QStringLiteral("EpiShutter.Open") << QStringLiteral("Sleep(20)")
                     << QStringLiteral("StartAcquisition") << QStringLiteral("Sleep(40)")
                     << QStringLiteral("EpiShutter.Close");
        }
        const Position &next = targets[n];
        expected << moveTo(Device::XDrive, next.x) << moveTo(Device::YDrive, next.y);
        if (zDrive)
            expected << moveTo(Device::ZDrive, next.z);
        if (epi)
            expected << QStringLiteral("SaveAsTiffEx(exp_epi_pos%1").arg(n) + stamp + u')';
    }
    QCOMPARE(rig.log.entries(), expected);
    QCOMPARE(rig.reports, QStringList());
    QCOMPARE(rig.zlogLines(), zlog);
}

void AcquisitionPassTest::repeatedFailureIsReportedOncePerPass()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.list.append(Position{double(i), 0, 0});
    rig.state.diaOn = 1;
    rig.scope.setFailing(QStringLiteral("XDrive.position"));
    rig.pass.run();
    QCOMPARE(rig.reports.size(), 1);
    QVERIFY2(rig.reports.first().startsWith(QStringLiteral("Error: microscope call failed: ")),
             qPrintable(rig.reports.first()));
    rig.pass.run();
    QCOMPARE(rig.reports.size(), 2);
}

// The camera tells what it bounded as it reads its boxes; the main window hears it once
// a pass, and the pass waits exactly what the camera took.
void AcquisitionPassTest::boundsTheCameraToldComeOncePerPass()
{
    Rig rig;
    rig.list.append(Position{1, 0, 0});
    rig.list.append(Position{2, 0, 0});
    rig.state.diaOn = 1;
    const QString bound =
        QStringLiteral("Warning: Dia exposure \"99999999\" is over 3600000 ms; 3600000 ms used");
    rig.dia = {true, 0, {}, 60000ms, 3600000ms, {bound}};
    rig.pass.run();
    QStringList sleeps = rig.log.matching(QStringLiteral("Sleep("));
    sleeps.removeAll(QStringLiteral("Sleep(1)")); // the stage's settling
    QCOMPARE(sleeps,
             (QStringList{"Sleep(60000)", "Sleep(3600000)", "Sleep(60000)", "Sleep(3600000)"}));
    QCOMPARE(rig.reports, QStringList{bound});
    rig.pass.run();
    QCOMPARE(rig.reports, (QStringList{bound, bound}));
}

// An Epi image the camera refused to set up is not taken: no shutter, no acquisition,
// no file under its name, and a line for each with the camera's words.
void AcquisitionPassTest::refusedSetUpTakesNoImage()
{
    Rig rig;
    rig.list.append(Position{1, 0, 0});
    rig.list.append(Position{2, 0, 0});
    rig.state.diaOn = 1;
    rig.state.epiOn = 1;
    rig.epi = {false, 20066, QStringLiteral("Exposure time ERROR: invalid exposure"), 0ms, 0ms,
               {}};
    rig.pass.run();
    QCOMPARE(rig.log.matching(QStringLiteral("EpiShutter")), QStringList());
    QCOMPARE(rig.log.matching(QStringLiteral("SaveAsTiffEx(exp_epi")), QStringList());
    QCOMPARE(rig.log.matching(QStringLiteral("StartAcquisition")).size(), 2); // Dia only
    QCOMPARE(rig.log.matching(QStringLiteral("SaveAsTiffEx(exp_dia")).size(), 2);
    // Each image not taken is told: the Epi image of each position.
    QCOMPARE(rig.reports,
             (QStringList{QStringLiteral("Error: image not taken: exp_epi_pos1_t20110307_140509"
                                         ".tif (code 20066): Exposure time ERROR: invalid "
                                         "exposure"),
                          QStringLiteral("Error: image not taken: exp_epi_pos2_t20110307_140509"
                                         ".tif (code 20066): Exposure time ERROR: invalid "
                                         "exposure")}));
}

void AcquisitionPassTest::imagesAreTakenWhereTheStageStands_data()
{
    deviceCallsInTheirOrder_data();
}

// A slow stage (100 units a second: each move takes seconds) left far from the first
// position: every exposure starts with the stage within a unit of its position, the
// first one included, though the drive stops a little off target.
void AcquisitionPassTest::imagesAreTakenWhereTheStageStands()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(bool, zDrive);
    Rig rig;
    rig.scope.setMoveRate(100);
    rig.scope.setStopOffset(0.3);
    rig.scope.setStopOffset(Device::ZDrive, 0.03);
    rig.scope.setDrivePositionDirect(Device::XDrive, -500);
    rig.list.append(Position{100, 200, 50});
    rig.list.append(Position{900, 400, 60});
    rig.list.append(Position{300, -700, 40});
    rig.zDrive = zDrive;
    rig.state.diaOn = dia ? 1 : 0;
    rig.state.epiOn = epi ? 1 : 0;
    rig.pass.run();
    rig.pass.run();
    const int perPosition = (dia ? 1 : 0) + (epi ? 1 : 0);
    QCOMPARE(rig.exposedAt.size(), 2 * 3 * perPosition);
    for (int i = 0; i < rig.exposedAt.size(); ++i) {
        const Position &want = rig.list.at(1 + (i / perPosition) % 3);
        const Position &at = rig.exposedAt[i];
        QVERIFY2(std::abs(at.x - want.x) <= 1 && std::abs(at.y - want.y) <= 1,
                 qPrintable(QStringLiteral("exposure %1 at %2, %3 for %4, %5")
                                .arg(i).arg(at.x).arg(at.y).arg(want.x).arg(want.y)));
        // Z is sent between positions only: the pass's first images wait for the Z the
        // pass before sent on its way back.
        if (zDrive && i >= perPosition)
            QVERIFY2(std::abs(at.z - want.z) <= 1, qPrintable(QString::number(at.z)));
    }
    QCOMPARE(rig.reports, QStringList());
}

// The Dia line's X and Y are the drives' readings where the image is taken: off target
// by what the drive stops off, not where the stage stood before it moved.
void AcquisitionPassTest::diaLineHoldsTheArrivedReading()
{
    Rig rig;
    rig.scope.setMoveRate(100);
    rig.scope.setStopOffset(0.25);
    rig.list.append(Position{100, 200, 0});
    rig.list.append(Position{400, 300, 0});
    rig.state.diaOn = 1;
    rig.pass.run();
    QFile f(ZLog::fileName(rig.state.expBasePath));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.at(1).trimmed(), QByteArray(" ; 4 ; 1 ; 100.25 ; 200.25 ; 0 ; 0").trimmed());
    QCOMPARE(lines.at(2).trimmed(), QByteArray(" ; 4 ; 2 ; 400.25 ; 300.25 ; 0 ; 0").trimmed());
}

void AcquisitionPassTest::stageThatDoesNotArriveIsToldAtEachPosition_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("mostSeconds"); // the whole pass
    QStringList hunting;
    for (int n = 1; n <= 5; ++n)
        hunting << QStringLiteral("Warning: the stage did not stand still at position %1 "
                                  "within 60 s; imaged where it stood")
                       .arg(n);
    hunting << QStringLiteral("Warning: the pass has waited its 300 s for a stage that does "
                              "not stand still; 3 positions were imaged where the stage stood, "
                              "without waiting for it");
    // A minute at each position until the pass's five minutes are spent, then no wait.
    QTest::newRow("hunting") << "hunt" << hunting << 301;
    QStringList jammed;
    for (int n = 1; n <= 8; ++n)
        jammed << QStringLiteral("Warning: the stage stopped away from position %1: X %2 "
                                 "units off (at 0 for %2); imaged where it stands")
                      .arg(n)
                      .arg(100 * n);
    QTest::newRow("jammed at X 0") << "jam" << jammed << 1;
    // Crawling the last 50 units at 500 a second (a unit in 2 ms, faster than the drive
    // stands): 0.1 s at each, then there.
    QTest::newRow("creeping") << "creep" << QStringList() << 2;
}

// A stage that never stands still costs a bounded time a position and a bounded time a
// pass, and each position it is imaged off is told; one that creeps onto its target is
// waited for.
void AcquisitionPassTest::stageThatDoesNotArriveIsToldAtEachPosition()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    QFETCH(int, mostSeconds);
    Rig rig;
    for (int n = 1; n <= 8; ++n)
        rig.list.append(Position{100.0 * n, 0, 0});
    rig.state.diaOn = 1;
    if (fault == QLatin1String("hunt"))
        rig.scope.setHunting(Device::XDrive, 3);
    if (fault == QLatin1String("jam"))
        rig.scope.setJammed(Device::XDrive, true);
    if (fault == QLatin1String("creep"))
        rig.scope.setCreep(Device::XDrive, 50, 500);
    rig.pass.run();
    QCOMPARE(rig.reports, lines);
    QVERIFY2(rig.time.elapsedMs() <= mostSeconds * 1000,
             qPrintable(QString::number(rig.time.elapsedMs())));
    QCOMPARE(rig.log.matching(QStringLiteral("SaveAsTiffEx(exp_dia")).size(), 8);
    if (fault == QLatin1String("creep")) {
        for (int i = 0; i < rig.exposedAt.size(); ++i)
            QCOMPARE(rig.exposedAt[i].x, rig.list.at(i + 1).x);
    }
}

// Stop clicked while the pass waits for the stage is seen at once: the windows' events
// are handled during the wait, and a "Go To Positions" clicked meanwhile makes no second
// pass inside the first.
void AcquisitionPassTest::stopDuringAWaitEndsThePassAtOnce()
{
    Rig rig;
    for (int n = 1; n <= 4; ++n)
        rig.list.append(Position{100.0 * n, 0, 0});
    rig.state.diaOn = 1;
    rig.scope.setHunting(Device::XDrive, 3);
    rig.time.setOnProcessEvents([&rig] {
        if (rig.time.processEventsCount() == 1)
            rig.pass.run();
        if (rig.time.elapsedMs() >= 2000)
            rig.state.expRunning = 0;
    });
    rig.pass.run();
    QVERIFY2(rig.time.elapsedMs() <= 2010, qPrintable(QString::number(rig.time.elapsedMs())));
    QCOMPARE(rig.reports, QStringList{QStringLiteral(
                              "Error: a pass is under way; no other pass is made meanwhile")});
    QCOMPARE(rig.log.matching(QStringLiteral("StartAcquisition")), QStringList());
    QCOMPARE(rig.zlogLines(), 1);
    // The stage was sent to the first position once, by the pass that ran.
    QCOMPARE(rig.log.matching(QStringLiteral("XDrive.position=")).size(), 1);
}

// A position stored beyond the Z drive's travel sends Z to the travel's end, never
// beyond, and says so once a pass.
void AcquisitionPassTest::zBeyondItsTravelIsNeverSent()
{
    Rig rig;
    rig.scope.setTravel(Device::ZDrive, {-100, 100});
    rig.list.append(Position{1, 0, 50});
    rig.list.append(Position{2, 0, 500});
    rig.zDrive = true;
    rig.state.diaOn = 1;
    rig.pass.run();
    rig.pass.run();
    for (const QString &call : rig.log.matching(QStringLiteral("ZDrive.position=")))
        QVERIFY2(call.section(u'=', 1).toDouble() <= 100, qPrintable(call));
    const QString beyond = QStringLiteral("Warning: the Z 500 of position 2 lies beyond the Z "
                                          "drive's travel (-100 to 100); Z sent to 100");
    QCOMPARE(rig.reports, (QStringList{beyond, beyond}));
    QCOMPARE(rig.exposedAt.last().z, 100.0);
}

// With autofocus on, between the stage's arrival and the Dia line come only the focus's
// Dia images (set up once, shutter around each, none saved); the position's images are
// then taken as without it, at the focus, which becomes the position's stored Z.
void AcquisitionPassTest::autofocusImagesEachPositionAtItsFocus()
{
    Rig rig;
    rig.list.append(Position{100, 200, 0});
    rig.list.append(Position{300, 400, 12});
    rig.zDrive = true;
    rig.state.diaOn = 1;
    rig.state.epiOn = 1;
    rig.autofocus = {true, QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("50")};
    rig.pass.run();
    QCOMPARE(rig.reports, QStringList());
    for (int n = 1; n <= 2; ++n)
        QVERIFY2(std::abs(rig.list.at(n).z - rig.focusZ) < 0.25,
                 qPrintable(QString::number(rig.list.at(n).z)));
    // The position's own images exposed at the focus: the last of each position's run.
    QVERIFY(std::abs(rig.exposedAt.last().z - rig.focusZ) < 0.25);

    const QStringList calls = rig.log.entries();
    const int diaLineSetUp = int(calls.indexOf(QStringLiteral("SetCameraDia zlog=2")));
    const int focusSetUp = int(calls.indexOf(QStringLiteral("SetCameraDia zlog=1")));
    QVERIFY(focusSetUp > 0 && diaLineSetUp > focusSetUp);
    const QStringList focus = calls.mid(focusSetUp + 1, diaLineSetUp - focusSetUp - 1);
    static const QRegularExpression allowed(QStringLiteral(
        "^(ZDrive\\.position(=.*)?|XDrive\\.position|YDrive\\.position|Sleep\\(\\d+\\)|"
        "DiaShutter\\.(Open|Close)|StartAcquisition|WaitForAcquisition|lastImage)$"));
    for (const QString &call : focus)
        QVERIFY2(allowed.match(call).hasMatch(), qPrintable(call));
    const int images = int(focus.count(QStringLiteral("lastImage")));
    QVERIFY2(images >= 3 && images <= 7, qPrintable(QString::number(images)));
    QCOMPARE(focus.count(QStringLiteral("StartAcquisition")), images);
    QCOMPARE(focus.count(QStringLiteral("DiaShutter.Open")), images);
    QCOMPARE(rig.log.matching(QStringLiteral("SaveAsTiffEx")).size(), 4); // the pass's own
    // The Z log holds the focused Z of the drive for both lines of each position.
    QFile f(ZLog::fileName(rig.state.expBasePath));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 5);
    for (int i = 1; i < lines.size(); ++i) {
        const double z = lines[i].split(';').at(5).trimmed().toDouble();
        QVERIFY2(std::abs(z - rig.focusZ) < 0.25, lines[i].constData());
    }
}

// A flat score (a sample far beyond the range) keeps the stored Z and says so once per
// position, not at every pass.
void AcquisitionPassTest::autofocusWithoutFocusKeepsTheStoredZOncePerPosition()
{
    Rig rig;
    rig.list.append(Position{100, 200, 0});
    rig.list.append(Position{300, 400, 5});
    rig.zDrive = true;
    rig.state.diaOn = 1;
    rig.focusZ = 5000;
    rig.autofocus = {true, QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("50")};
    rig.pass.run();
    rig.pass.run();
    QCOMPARE(rig.reports, (QStringList{"Warning: no focus found at position 1 (no image was "
                                       "sharper than the others); its stored Z kept",
                                       "Warning: no focus found at position 2 (no image was "
                                       "sharper than the others); its stored Z kept"}));
    QCOMPARE(rig.list.at(1).z, 0.0);
    QCOMPARE(rig.list.at(2).z, 5.0);
}

void AcquisitionPassTest::autofocusOnAZDriveThatMisbehaves_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("why"); // empty: focus found
    QTest::addColumn<int>("mostSeconds"); // both passes
    QTest::newRow("dithering in its last digits") << "dither" << QString() << 2;
    // A minute for the first move and one for the move back, at each position.
    QTest::newRow("hunting") << "hunt" << "the Z drive did not settle" << 481;
    QTest::newRow("jammed") << "jam" << "the Z drive stopped away from where it was sent" << 2;
}

// A Z drive that dithers in its last digits stands, and the focus is found as on a
// steady one; one that hunts or jams costs a bounded time, and the line says why the
// focus failed, once per position.
void AcquisitionPassTest::autofocusOnAZDriveThatMisbehaves()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);
    QFETCH(int, mostSeconds);
    Rig rig;
    rig.list.append(Position{100, 200, 5});
    rig.list.append(Position{300, 400, 6});
    rig.state.diaOn = 1;
    rig.autofocus = {true, QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("50")};
    if (fault == QLatin1String("dither"))
        rig.scope.setDither(Device::ZDrive, 0.01);
    if (fault == QLatin1String("hunt"))
        rig.scope.setHunting(Device::ZDrive, 3);
    if (fault == QLatin1String("jam"))
        rig.scope.setJammed(Device::ZDrive, true);
    rig.pass.run();
    rig.pass.run();
    QVERIFY2(rig.time.elapsedMs() <= mostSeconds * 1000,
             qPrintable(QString::number(rig.time.elapsedMs())));
    QCOMPARE(rig.log.matching(QStringLiteral("SaveAsTiffEx(exp_dia")).size(), 4);
    if (why.isEmpty()) {
        QCOMPARE(rig.reports, QStringList());
        for (int n = 1; n <= 2; ++n)
            QVERIFY2(std::abs(rig.list.at(n).z - rig.focusZ) < 0.25,
                     qPrintable(QString::number(rig.list.at(n).z)));
        return;
    }
    QStringList lines;
    for (int n = 1; n <= 2; ++n)
        lines << QStringLiteral("Warning: no focus found at position %1 (%2); its stored Z kept")
                     .arg(n)
                     .arg(why);
    QCOMPARE(rig.reports, lines);
    QCOMPARE(rig.list.at(1).z, 5.0);
    QCOMPARE(rig.list.at(2).z, 6.0);
}

void AcquisitionPassTest::focusThatWalksAwayIsNoFocus_data()
{
    QTest::addColumn<QList<double>>("focusAt"); // the sample's focus at each pass
    QTest::addColumn<double>("travelTop");
    QTest::addColumn<QList<double>>("storedAfter"); // the stored Z after each pass
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("highestSent");
    // 7 um higher at each pass: followed while it stays within 50 um of where the
    // position was stored, then kept at the last focus within, told once.
    QTest::newRow("walks beyond the drift allowed")
        << QList<double>{7, 14, 21, 28, 35, 42, 49, 54, 58} << 10000.0
        << QList<double>{7, 14, 21, 28, 35, 42, 49, 49, 49}
        << "Warning: the focus at position 1 lies more than 50 µm from its stored Z 0; kept "
           "at its last good Z 4"
        << 50.0;
    // Its sharpest image at the end of the search is no peak: the focus lies beyond.
    QTest::newRow("beyond the range") << QList<double>{23, 23} << 10000.0
                                      << QList<double>{0, 0}
                                      << "Warning: no focus found at position 1 (the sharpest "
                                         "image lay at the edge of the range); its stored Z "
                                         "kept"
                                      << 20.0;
    QTest::newRow("beyond the Z drive's travel")
        << QList<double>{11, 11} << 8.0 << QList<double>{0, 0}
        << "Warning: no focus found at position 1 (the sharpest image lay at the end of the Z "
           "drive's travel); its stored Z kept"
        << 8.0;
}

// A score that keeps rising one way (dust, a scratch, a brighter layer; here a focus
// that runs off) cannot walk Z away: no image is taken beyond the drift allowed around
// the stored Z, the range or the drive's travel, and a sharpest image at their end is no
// focus.
void AcquisitionPassTest::focusThatWalksAwayIsNoFocus()
{
    QFETCH(QList<double>, focusAt);
    QFETCH(double, travelTop);
    QFETCH(QList<double>, storedAfter);
    QFETCH(QString, line);
    QFETCH(double, highestSent);
    Rig rig;
    rig.scope.setTravel(Device::ZDrive, {-10000, travelTop});
    rig.list.append(Position{100, 200, 0});
    rig.zDrive = true;
    rig.state.diaOn = 1;
    rig.autofocus = {true, QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("50")};
    for (int pass = 0; pass < focusAt.size(); ++pass) {
        rig.focusZ = focusAt[pass];
        rig.pass.run();
        QVERIFY2(std::abs(rig.list.at(1).z - storedAfter[pass]) < 0.5,
                 qPrintable(QStringLiteral("pass %1: %2").arg(pass).arg(rig.list.at(1).z)));
    }
    QVERIFY2(rig.reports.size() == 1, qPrintable(rig.reports.join(u'\n')));
    QVERIFY2(rig.reports.first().startsWith(line), qPrintable(rig.reports.first()));
    for (const QString &call : rig.log.matching(QStringLiteral("ZDrive.position=")))
        QVERIFY2(call.section(u'=', 1).toDouble() <= highestSent + 1e-9, qPrintable(call));
}

QTEST_GUILESS_MAIN(AcquisitionPassTest)
#include "tst_acquisitionpass.moc"

// Each save is handed the image's metadata: its own name and identity, the channel, the
// exposure the camera took, its Z log line's X, Y and Z, its time since the run's start
// on the clock that named it, and the pass, position, medium and autofocus of the image.
void AcquisitionPassTest::imagesCarryWhatThePassHadAtHand()
{
    Rig rig;
    rig.creeping = true; // the Dia line's X is the reading, the Epi line's the target
    rig.list.append(Position{100, 200, 50});
    rig.list.append(Position{300, 400, 60, QStringLiteral("well B3")});
    rig.state.diaOn = 1;
    rig.state.epiOn = 1;
    rig.state.currentMedium = 2;
    const QDateTime start = rig.time.now().addSecs(-75).addMSecs(400);
    rig.pass.setRunStart(start);
    rig.pass.setMediumName(
        [](int medium) { return medium == 2 ? QStringLiteral("YPD") : QString(); });
    const qint64 startMs = start.toMSecsSinceEpoch() - 400;
    rig.pass.run();

    QFile zlog(ZLog::fileName(rig.state.expBasePath));
    QVERIFY(zlog.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(zlog.readAll()).split(QStringLiteral("\r\n"),
                                                                Qt::SkipEmptyParts);
    lines.removeFirst(); // header
    QCOMPARE(rig.saved.size(), 4);
    QCOMPARE(lines.size(), 4);
    QSet<QUuid> uuids;
    for (int i = 0; i < 4; ++i) {
        const ImageMetadata &m = rig.saved[i];
        const QStringList fields = lines[i].split(QStringLiteral(" ; "));
        const bool dia = fields[6] == u"0";
        const QString name =
            QStringLiteral("exp_%1_pos%2_t").arg(dia ? "dia" : "epi").arg(fields[2])
            + QDateTime::fromMSecsSinceEpoch(rig.setUpMs[i]).toString("yyyyMMdd_HHmmss");
        QCOMPARE(m.fileName, name + QStringLiteral(".tif"));
        QCOMPARE(m.name, name);
        QCOMPARE(m.channel, dia ? QStringLiteral("Dia") : QStringLiteral("Epi"));
        QCOMPARE(m.plane.exposureTime, std::optional<double>(dia ? 0.03 : 0.04));
        QCOMPARE(m.plane.positionX, fields[3]);
        QCOMPARE(m.plane.positionY, fields[4]);
        QCOMPARE(m.plane.positionZ, fields[5]);
        QCOMPARE(m.plane.positionXUnit, QString());
        QCOMPARE(m.plane.positionZUnit, QStringLiteral("\u00b5m"));
        QCOMPARE(m.acquisitionDate, std::optional<QDateTime>(start.addMSecs(-400)));
        QVERIFY(m.plane.deltaT);
        QVERIFY(*m.plane.deltaT >= 75.0);
        QVERIFY(!m.uuid.isNull());
        uuids.insert(m.uuid);
        QList<std::pair<QString, QString>> pairs{{QStringLiteral("Pass"), QStringLiteral("4")},
                                                 {QStringLiteral("Position"), fields[2]}};
        // The position's name, where the operator gave one.
        if (fields[2] == u"2")
            pairs.append({QStringLiteral("Position name"), QStringLiteral("well B3")});
        pairs << std::pair{QStringLiteral("Medium"), QStringLiteral("YPD")}
              << std::pair{QStringLiteral("Medium number"), QStringLiteral("2")}
              << std::pair{QStringLiteral("Autofocus"), QStringLiteral("off")};
        QCOMPARE(m.annotations, pairs);
    }
    QCOMPARE(uuids.size(), 4);
    QVERIFY(rig.saved[0].plane.positionX != rig.saved[1].plane.positionX);
    QCOMPARE(rig.saved[1].plane.positionX, QStringLiteral("100"));
    // The DeltaT of an image is the clock's reading when it was named, just before its
    // set-up.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(qRound64(*rig.saved[i].plane.deltaT * 1000.0), rig.setUpMs[i] - startMs);
}

// A drive that answers a number beyond any double: the Z log says what it read, the
// image's metadata leaves that position out, and the main window hears it once a pass.
void AcquisitionPassTest::positionsThatAreNoNumberAreLeftOutOfTheMetadata()
{
    struct Beyond final : Microscope
    {
        SimulatedMicroscope &to;
        explicit Beyond(SimulatedMicroscope &scope) : to(scope) {}
        std::optional<int> isMounted(Device d) override { return to.isMounted(d); }
        std::optional<QString> position(Device d) override
        {
            // 400 digits: more than a double holds.
            return d == Device::YDrive ? u'-' + QString(400, u'9') : to.position(d);
        }
        bool setPosition(Device d, double v) override { return to.setPosition(d, v); }
        bool setSlot(Device d, std::int16_t s) override { return to.setSlot(d, s); }
        bool setSpeed(Device d, double s) override { return to.setSpeed(d, s); }
        std::optional<QString> speed(Device d) override { return to.speed(d); }
        bool open(Device s) override { return to.open(s); }
        bool close(Device s) override { return to.close(s); }
        std::optional<int> isOpened(Device s) override { return to.isOpened(s); }
        std::optional<QString> value(Device l) override { return to.value(l); }
        QString lastError() const override { return to.lastError(); }
        DriveSettling settling(Device d) const override { return to.settling(d); }
        DriveTravel travel(Device d) const override { return to.travel(d); }
    };
    Rig rig;
    Beyond beyond(rig.scope);
    rig.standIn = &beyond;
    rig.list.append(Position{1, 2, 3});
    rig.list.append(Position{4, 5, 6});
    rig.state.diaOn = 1;
    rig.pass.run();
    QCOMPARE(rig.saved.size(), 2);
    for (const ImageMetadata &m : std::as_const(rig.saved)) {
        QCOMPARE(m.plane.positionY, QString());
        QVERIFY(!m.plane.positionX.isEmpty());
    }
    const QStringList told = rig.reports.filter(QStringLiteral("left out of its metadata"));
    QCOMPARE(told.size(), 1);
    // Named by the image (taken once the stage that never reads as standing has had its
    // wait).
    QCOMPARE(told.first(), QStringLiteral("Warning: stage Y -inf of ") + rig.saved.first().fileName
                               + QStringLiteral(" is not a finite number; left out of its "
                                                "metadata"));
}
