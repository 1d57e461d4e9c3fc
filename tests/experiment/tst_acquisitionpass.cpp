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
#include <QTemporaryDir>
#include <QTest>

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

    const PositionList &positions() const override { return list; }
    Microscope *microscope() override { return &scope; }
    bool zDriveOn() const override { return zDrive; }
    void setXspeed() override { log.record(QStringLiteral("setXspeed")); }
    void setYspeed() override { log.record(QStringLiteral("setYspeed")); }
    QString nosepieceText() const override { return {}; }
    QString lensText() const override { return {}; }
    QString filterBlockText() const override { return {}; }
    void addAcquTiming(const QString &) override {}

    void setUpChannel(Channel channel) override
    {
        log.record((channel == Channel::Dia ? QStringLiteral("SetCameraDia")
                                            : QStringLiteral("SetCameraEpi"))
                   + QStringLiteral(" zlog=%1").arg(zlogLines()));
    }
    QString diaDelay = QStringLiteral("10");
    QString diaExposure = QStringLiteral("30");
    QString shutterDelayText(Channel channel) const override
    {
        return channel == Channel::Dia ? diaDelay : QStringLiteral("20");
    }
    QString exposureText(Channel channel) const override
    {
        return channel == Channel::Dia ? diaExposure : QStringLiteral("40");
    }
    std::int32_t startAcquisition() override
    {
        log.record(QStringLiteral("StartAcquisition"));
        return 20002;
    }
    std::int32_t waitForAcquisition() override
    {
        log.record(QStringLiteral("WaitForAcquisition"));
        return 20002;
    }
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &) override
    {
        log.record(QStringLiteral("SaveAsTiffEx(") + QFile::decodeName(path).section(u'/', -1)
                   + QStringLiteral(")"));
        return 20002;
    }

    void valveSwitch2To1(int, int) override {}
    void valveSwitch1To2(int, int) override {}
    bool isConnected() const override { return true; }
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
    void typedWaitsAreBoundedOncePerPass();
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

// A slip of the keyboard must not hold the pass, and the whole program with it, for
// days: the waits are bounded to what the camera takes.
void AcquisitionPassTest::typedWaitsAreBoundedOncePerPass()
{
    Rig rig;
    rig.list.append(Position{1, 0, 0});
    rig.list.append(Position{2, 0, 0});
    rig.state.diaOn = 1;
    rig.diaDelay = QStringLiteral("99999999999");
    rig.diaExposure = QString(400, u'9');
    rig.pass.run();
    QCOMPARE(rig.log.matching(QStringLiteral("Sleep(")),
             (QStringList{"Sleep(60000)", "Sleep(3600000)", "Sleep(60000)", "Sleep(3600000)"}));
    QCOMPARE(rig.reports,
             (QStringList{"Warning: Dia shutter delay too long, bounded to 60000 ms",
                          "Warning: Dia exposure too long, bounded to 3600000 ms"}));
}

QTEST_GUILESS_MAIN(AcquisitionPassTest)
#include "tst_acquisitionpass.moc"
