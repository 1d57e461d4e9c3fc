/*
 * Drives the experiment's start checks, pass loop, medium switching, resume and disk estimate
 * without hardware, a window or real waiting. Core plays both the panel and the instruments: the
 * experiment reads its settings from Core's fields, and what it does comes back through info,
 * switches, channelsSetUp, the shared state and the files in a temporary folder. A test fills the
 * fields, calls start(), then calls nextPass() to move the manual clock and tick once, and
 * compares what was recorded. Settings have to be in place before start(), while valve failures
 * and clock jumps are put in between passes.
 */
#include "common/CallLog.h"
#include "common/LastResult.h"
#include "common/ProgramPaths.h"
#include "common/TimeSource.h"
#include "experiment/DiskGuard.h"
#include "experiment/Experiment.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The experiment alone, on the manual clock: the main window's boxes as fields, the
// instruments as small fakes that record what they were asked. No window is made.
struct Core final : ExperimentPanel, ExperimentInstruments, StagePort, CameraPort, MediumValves
{
    // Member order matters here: paths is built from the folder, scope from time and log, and
    // experiment from nearly everything, so each must come after what it is given. Destruction
    // runs backwards, so the folder is removed last, after the experiment is gone.
    QTemporaryDir folder;
    ManualTimeSource time;
    CallLog log;
    SimulatedMicroscope scope{time, log};
    PositionList list;
    ExperimentState state;
    LastResult lastResult;
    ProgramPaths paths{folder.path()};

    // The main window's boxes.
    bool dia = false;
    bool epi = false;
    QString diaPeriod = QStringLiteral("60");
    QString epiPeriod = QStringLiteral("60");
    QString iterations = QStringLiteral("1");
    bool medium = false;
    // Index 0 is medium 1 and index 1 is medium 2; the panel methods below take the number counted
    // from 1 and subtract one. The periods are in minutes, unlike the channel periods, which are
    // in seconds.
    QString mediumNames[2] = {QStringLiteral("YPD"), QStringLiteral("SD")};
    QString mediumPeriods[2] = {QStringLiteral("240"), QStringLiteral("240")};
    bool subsets[3] = {true, false, false};
    QStringList info;

    // The instruments.
    StageSettings stage;
    // Two separate ways for the valves to be unusable: false here means there is no connection,
    // which Start asks about, while a non-empty valveFailure makes each switch call fail with that
    // reason.
    bool valvesConnected = true;
    QString valveFailure;
    QList<QList<int>> switches; // medium, case1, case2
    QStringList channelsSetUp;

    // Core goes in twice, once as the panel and once as the instruments.
    Experiment experiment{state, *this, *this, time, lastResult, paths};

    Core()
    {
        // A medium switch without an experiment writes its notes beside an empty base
        // name: in the current folder, which is this one, never the build tree.
        QDir::setCurrent(folder.path());
        // One stage position for the run to work on.
        list.append(Position{1, 2, 3});
        // Reports 2^40 bytes free for any path, so the tests do not depend on the disk they run
        // on. The 1 is widened first because shifting a plain int by 40 is undefined.
        experiment.setFreeSpace([](const QString &) { return std::int64_t(1) << 40; });
    }

    // A run's base name is a full path without a suffix; the experiment's files add theirs to it,
    // so "exp" gives exp_info.txt and exp_Zdata.txt.
    QString base(const QString &name) const { return QDir(folder.path()).filePath(name); }
    bool start(const QString &name, const Experiment::Ask &ask = {})
    {
        // The first two texts turn up in the notes file as the experiment name and the remarks.
        // The function given next stands for the file dialog: a value is the chosen base name, and
        // nullopt would be a cancelled dialog.
        experiment.start({QStringLiteral("run"), QStringLiteral("notes"), QString()},
                         [&] { return std::optional<QString>(base(name)); }, ask);
        // A refusal shows only in the state and the info lines, so the running flag is turned into
        // the result here.
        return state.expRunning == 1;
    }
    // The first tick of the second after the next pass falls due.
    void nextPass()
    {
        // A time equal to the due time is moved on as well: with a pass due at second 60, the
        // clock goes to 61. A clock already past the due time stays where it is, so a test can
        // advance it by more beforehand without being pulled back. With no due time set, only the
        // tick happens.
        if (state.nextAcquTime && time.now() <= *state.nextAcquTime)
            time.setNow(state.nextAcquTime->addSecs(1));
        experiment.tick();
    }
    QStringList fileLines(const QString &name) const
    {
        // A file that cannot be opened gives a marker line, so a missing file is not taken for an
        // empty one.
        QFile f(base(name));
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        // The files end each line with CR LF, so the split leaves an empty piece after the last
        // one: "a\r\nb\r\n" gives a, b and "". That last piece is dropped; text after the final
        // line end would be dropped with it.
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // --- ExperimentPanel ---
    bool diaTicked() const override { return dia; }
    bool epiTicked() const override { return epi; }
    QString diaPeriodText() const override { return diaPeriod; }
    QString epiPeriodText() const override { return epiPeriod; }
    QString iterationsText() const override { return iterations; }
    bool mediumSwitchOn() const override { return medium; }
    QString mediumName(int med) const override { return mediumNames[med - 1]; }
    QString mediumPeriodText(int med) const override { return mediumPeriods[med - 1]; }
    bool switchSubsetTicked(int subset) const override { return subsets[subset - 1]; }
    void setChannelBoxesEnabled(bool) override {}
    void addInfo(const QString &line) override { info << line; }
    void restoreSettings(const ExperimentRecord::Settings &, std::optional<int>) override {}

    // --- ExperimentInstruments ---
    StagePort &stagePort() override { return *this; }
    CameraPort &cameraPort() override { return *this; }
    // The port is handed out even when valvesConnected is false; the experiment learns of the
    // missing connection from isConnected().
    MediumValves &mediumValves() override { return *this; }
    CameraPort *openCameraPort() override { return nullptr; }
    MediumValves *openMediumValves() override { return nullptr; }

    // --- StagePort ---
    const PositionList &positions() const override { return list; }
    bool setPositions(const QList<Position> &records) override { return list.assign(records); }
    Microscope *microscope() override { return &scope; }
    StageSettings settings() const override
    {
        // The three names are put on a copy at each call, so they stay the same whatever restore()
        // has stored. The notes file test expects exactly these texts.
        StageSettings s = stage;
        s.nosepiece = QStringLiteral("60x oil");
        s.lens = QStringLiteral("1.5x OFF");
        s.filterBlock = QStringLiteral("GFP");
        return s;
    }
    void setXspeed() override {}
    void setYspeed() override {}
    void setStoredZ(int, double) override {}
    void addAcquTiming(const QString &) override {}
    void restore(const StageSettings &settings) override { stage = settings; }

    // --- CameraPort ---
    ChannelTaken setUpChannel(Channel channel) override
    {
        // The pass number is read from the shared state at the moment of the call, so "4 Epi"
        // means that Epi was set up during pass 4.
        channelsSetUp << QStringLiteral("%1 %2")
                             .arg(state.iteration)
                             .arg(channel == Channel::Dia ? QStringLiteral("Dia")
                                                          : QStringLiteral("Epi"));
        return {true, 0, {}, 50ms, 50ms, {}};
    }
    // There is no frame size, image or camera setting to give; passes are counted all the same,
    // which is enough for testing the schedule.
    std::optional<FrameSize> frameSize(Channel) const override { return std::nullopt; }
    std::optional<FocusImage> lastImage() override { return std::nullopt; }
    std::optional<CameraSettings> cameraSettings() const override { return std::nullopt; }
    void restoreCameraSettings(const CameraSettings &) override {}
    std::int32_t startAcquisition() override { return 20002; }
    std::int32_t waitForAcquisition() override { return 20002; }
    std::int32_t saveTiff(const QByteArray &, const QByteArray &) override { return 20002; }

    // --- MediumValves ---
    ValveOutcome switchTo(int med, int case1, int case2)
    {
        // Recorded before the failure is looked at, so refused calls are in the list as well.
        switches.append({med, case1, case2});
        if (!valveFailure.isEmpty())
            return {false, valveFailure};
        return {};
    }
    // The last digit of the name is the medium that flows afterwards, and that is the number
    // recorded.
    ValveOutcome valveSwitch2To1(int case1, int case2) override { return switchTo(1, case1, case2); }
    ValveOutcome valveSwitch1To2(int case1, int case2) override { return switchTo(2, case1, case2); }
    bool isConnected() const override { return valvesConnected; }
    std::optional<ValveSettings> valveSettings() const override { return std::nullopt; }
    bool restoreValveSettings(const ValveSettings &) override { return true; }
};

} // namespace

// QTest runs the private slots, and a slot with a matching _data function once for each row. The
// tests that need an experiment build their own Core, so no state or folder is carried from one to
// the next.
class ExperimentCoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startRefusesAndWritesNothing_data()
    {
        // The setting is a code that the test body turns into field changes, and the line is the
        // last info line expected. A new code needs its own branch there, or the start would go
        // ahead on the defaults.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("line");
        QTest::newRow("no channel") << "none" << "Error: select channel!";
        QTest::newRow("dia period 0") << "diaPeriod=0" << "Error: Dia period must be more than 0 s";
        // The upper limit is 365 days of 86400 s, which is 31536000 s.
        QTest::newRow("epi period beyond a year")
            << "epiPeriod=99999999" << "Error: Epi period must be at most 31536000 s";
        QTest::newRow("medium period 0")
            << "mediumPeriod=0" << "Error: Medium 1 period must be more than 0 min";
        QTest::newRow("valves missing, declined") << "noValves" << "Start cancelled.";
        QTest::newRow("dialog cancelled") << "cancel" << "Start cancelled.";
    }

    void startRefusesAndWritesNothing()
    {
        QFETCH(QString, setting);
        QFETCH(QString, line);
        Core c;
        // Dia is ticked in each row but the first, so a row fails for its own reason and not for
        // want of a channel. Epi is ticked only where its period is tested.
        c.dia = setting != QLatin1String("none");
        c.epi = setting.startsWith(QLatin1String("epi"));
        if (setting == QLatin1String("diaPeriod=0"))
            c.diaPeriod = QStringLiteral("0");
        if (setting == QLatin1String("epiPeriod=99999999"))
            c.epiPeriod = QStringLiteral("99999999");
        if (setting == QLatin1String("mediumPeriod=0")) {
            c.medium = true;
            c.mediumPeriods[0] = QStringLiteral("0");
        }
        if (setting == QLatin1String("noValves")) {
            c.medium = true;
            c.valvesConnected = false;
        }
        QStringList asked;
        // Says no to each question and keeps its text, so the row without valves can check both
        // the wording and the effect of declining.
        const Experiment::Ask no = [&asked](const QString &q) {
            asked << q;
            return false;
        };
        // Core's start() always supplies a name, so the cancelled dialog has to call the
        // experiment directly.
        if (setting == QLatin1String("cancel"))
            c.experiment.start({}, [] { return std::optional<QString>(); }, no);
        else
            c.start(QStringLiteral("refused"), no);
        QCOMPARE(c.info.first(), QStringLiteral("Experiment started ..."));
        QCOMPARE(c.info.last(), line);
        QCOMPARE(c.state.expRunning, 0);
        // The current folder is this one too, so a file written under a relative name would also
        // be found here.
        QCOMPARE(QDir(c.folder.path()).entryList(QDir::Files), QStringList());
        if (setting == QLatin1String("noValves"))
            QCOMPARE(asked, QStringList{"Medium switching is on, but the valve controller is "
                                        "not connected. Start anyway?"});
    }

    // Dia 60 and Epi 180: the notes file's rows as Start writes them, the schedule it
    // sets up, and a Z log of its header alone.
    void startWritesTheNotesFileAndTheSchedule()
    {
        Core c;
        c.dia = true;
        c.epi = true;
        // The unit is typed along with the number: the schedule reads 180 from it, while the notes
        // file keeps the text as typed.
        c.epiPeriod = QStringLiteral("180 s");
        QVERIFY(c.start(QStringLiteral("exp")));
        // The shorter period is the step between passes, and the ratio is 180 / 60 = 3. The cycle
        // counter starts at 2, one short of the ratio, and the iteration is already 1 before any
        // pass is made, as it numbers the pass to come.
        QCOMPARE(c.state.baseInterval, 60.0);
        QCOMPARE(c.state.periodRatio, 3.0);
        QCOMPARE(c.state.cycleCounter, 2.0);
        QCOMPARE(c.state.iteration, 1);
        QVERIFY(c.info.contains(QStringLiteral("Dia : 60 Epi : 180")));
        QVERIFY(c.info.contains(QStringLiteral("Interval : 60 Dia : 1 Epi : 1")));
        const QStringList notes = c.fileLines(QStringLiteral("exp_info.txt"));
        QCOMPARE(notes.mid(0, 4), (QStringList{"Experiment Notes", "Experiment Name: run",
                                               "Directory: " + c.base("exp"),
                                               "Number of subsets: "}));
        // Only the beginning is compared because the rest is the time. The rows from index 5 on
        // are compared as a whole, so an extra row at the end would fail too.
        QVERIFY(notes.at(4).startsWith(QStringLiteral("Starting time: ")));
        QCOMPARE(notes.mid(5), (QStringList{"objective:60x oil", "1.5x OFF", "Filter block: GFP",
                                            "Medium Switch OFF", "Remarks: notes",
                                            "Dia period: 60", "Epi period: 180 s"}));
        QCOMPARE(c.fileLines(QStringLiteral("exp_Zdata.txt")), QStringList{"header"});
    }

    // Seven passes 61 s apart: Dia at each, Epi at passes 1, 4 and 7.
    void passesFallDueAStepAndASecondApart()
    {
        Core c;
        c.dia = true;
        c.epi = true;
        c.epiPeriod = QStringLiteral("180");
        c.iterations = QStringLiteral("7");
        QVERIFY(c.start(QStringLiteral("seven")));
        QList<QDateTime> starts;
        // The experiment itself clears the flag after its last pass, which is what ends this loop.
        while (c.state.expRunning == 1) {
            starts << c.time.now();
            c.nextPass();
        }
        QCOMPARE(c.experiment.passesDone(), 7);
        // The first entry is the time of Start, so the gap after it belongs to the first pass and
        // is left out. Later ones are 61 s because the next due time counts from when a pass was
        // really made: made at 61, due at 121, made at 122. Counting from the planned times would
        // give 60.
        for (int i = 2; i < starts.size(); ++i)
            QCOMPARE(starts[i - 1].secsTo(starts[i]), 61);
        QCOMPARE(c.channelsSetUp.filter(QStringLiteral("Epi")),
                 (QStringList{"1 Epi", "4 Epi", "7 Epi"}));
        QCOMPARE(c.channelsSetUp.filter(QStringLiteral("Dia")).size(), 7);
        QCOMPARE(c.info.last(), QStringLiteral("Acquisition terminated."));
    }

    void mediumSwitchTakesTheSubsetsTicked_data()
    {
        QTest::addColumn<int>("med");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QList<int>>("call");
        QTest::addColumn<QString>("line");
        // The call holds the medium, the number of subsets ticked, and which ones. For one subset
        // the last number is the subset itself; for two it is 1 for 1 and 2, 2 for 1 and 3, 3 for
        // 2 and 3; for all three it is 1. An empty list means the valves are not called.
        QTest::newRow("1: all") << 1 << "123" << QList<int>{1, 3, 1} << "Sub 1, 2 & 3 switched";
        QTest::newRow("2: 1 and 2") << 2 << "12" << QList<int>{2, 2, 1} << "Sub 1 & 2 switched";
        QTest::newRow("2: 1 and 3") << 2 << "13" << QList<int>{2, 2, 2} << "Sub 1 & 3 switched";
        QTest::newRow("1: 1") << 1 << "1" << QList<int>{1, 1, 1} << "Sub 1 switched";
        QTest::newRow("1: 2 and 3") << 1 << "23" << QList<int>{1, 2, 3} << "Sub 2 & 3 switched";
        QTest::newRow("2: 2") << 2 << "2" << QList<int>{2, 1, 2} << "Sub 2 switched";
        QTest::newRow("2: 3") << 2 << "3" << QList<int>{2, 1, 3} << "Sub 3 switched";
        QTest::newRow("1: none") << 1 << "" << QList<int>{}
                                 << "Warning: Select subset(s) to switch!";
    }

    void mediumSwitchTakesTheSubsetsTicked()
    {
        QFETCH(int, med);
        QFETCH(QString, ticked);
        QFETCH(QList<int>, call);
        QFETCH(QString, line);
        Core c;
        // Sets all three boxes, so subset 1, ticked by default, is cleared where the row leaves it
        // out: "13" gives true, false, true.
        for (int s = 0; s < 3; ++s)
            c.subsets[s] = ticked.contains(QChar(u'1' + s));
        c.experiment.mediumSwitch(med);
        // No call at all is an empty outer list; wrapping the empty row would mean one call
        // without numbers.
        QCOMPARE(c.switches, call.isEmpty() ? QList<QList<int>>() : QList<QList<int>>{call});
        QCOMPARE(c.info.last(), line);
        // Made or without subsets, the schedule goes on a period later.
        QCOMPARE(c.state.currentMedium, std::optional<int>(med));
        // The clock has not moved since the switch, so the difference is the whole period: 240
        // min, or 14400 s.
        QCOMPARE(c.time.now().secsTo(*c.state.nextSwitchTime), 240 * 60);
    }

    // A switch the valves did not get is not made: medium and next switch stay, the
    // next pass tries again, and the line comes once for the same reason.
    void switchNotReachingTheValvesStaysDue()
    {
        Core c;
        c.dia = true;
        c.medium = true;
        // Four passes are made below, so the run is still going when the last checks are made.
        c.iterations = QStringLiteral("5");
        c.mediumPeriods[0] = QStringLiteral("1");
        QVERIFY(c.start(QStringLiteral("med")));
        c.nextPass();
        QCOMPARE(c.state.currentMedium, std::optional<int>(1));
        // Set only once medium 1 is in, so the failing switch is the one to medium 2.
        c.valveFailure = QStringLiteral("serial port lost: gone");
        // Two minutes is past both the 1 min medium period and the 60 s pass step, so the next
        // pass finds the switch due without moving the clock. The pass after it meets the same
        // failure again.
        c.time.advance(2min);
        c.nextPass();
        c.nextPass();
        QCOMPARE(c.state.currentMedium, std::optional<int>(1));
        const QString failed =
            QStringLiteral("Error: medium not switched to SD: serial port lost: gone");
        QCOMPARE(c.info.filter(QStringLiteral("not switched")), QStringList{failed});
        QVERIFY(c.experiment.progress().text.contains(failed));
        c.valveFailure.clear();
        c.nextPass();
        QCOMPARE(c.state.currentMedium, std::optional<int>(2));
        const QStringList notes = c.fileLines(QStringLiteral("med_info.txt"));
        QCOMPARE(notes.filter(QStringLiteral("not switched")), QStringList{failed});
        // The row for the new medium is written when the switch succeeds, so the two failed tries
        // leave none behind.
        QCOMPARE(notes.filter(QRegularExpression(QStringLiteral("^SD - "))).size(), 1);
        QVERIFY(!c.experiment.progress().text.contains(failed));
    }

    // The state as the file would hold it, taken up by a fresh experiment: the pass
    // counter and the schedule go on where they were.
    void resumeGoesOnWithThePassCounter()
    {
        Core first;
        first.dia = true;
        first.iterations = QStringLiteral("4");
        QVERIFY(first.start(QStringLiteral("again")));
        first.nextPass();
        first.nextPass();
        const ExperimentRecord::Saved saved = first.experiment.savedState();
        // The two counters differ by one while a run is on: two passes are finished and the third
        // is next.
        QCOMPARE(saved.passesDone, 2);
        QCOMPARE(saved.iteration, 3);
        // The first program is gone, and with it its mark on the run.
        first.experiment.stop();

        Core second;
        // The saved schedule holds times from the first clock, so the second has to stand at the
        // same moment for them to mean the same.
        second.time.setNow(first.time.now());
        second.dia = true;
        second.iterations = QStringLiteral("4");
        // Takes the place of start(): the loop below makes only the two passes left of four.
        second.experiment.resume(saved);
        QCOMPARE(second.experiment.passesDone(), 2);
        QCOMPARE(second.state.iteration, 3);
        while (second.state.expRunning == 1)
            second.nextPass();
        QCOMPARE(second.experiment.passesDone(), 4);
    }

    // The disk guard counts images as the channel schedule takes them: Dia 60 s and
    // Epi 200 s over 11 passes take Epi at passes 1, 5 and 9.
    // A run that one experiment makes is neither resumed nor started over by another,
    // in this process or in another copy of the program, until the first lets it go.
    void runningRunIsNeitherResumedNorStartedAgainElsewhere()
    {
        Core first;
        first.dia = true;
        first.iterations = QStringLiteral("4");
        QVERIFY(first.start(QStringLiteral("alive")));
        first.nextPass();
        const QString base = first.base(QStringLiteral("alive"));
        const ExperimentRecord::Saved saved = first.experiment.savedState();
        const QByteArray zlog = first.fileLines(QStringLiteral("alive_Zdata.txt")).join(u'|').toLatin1();
        // Both experiments live in this one process, so the process named in the message is the
        // test's own.
        const QString running = QStringLiteral("The experiment ") + base
                                + QStringLiteral(" is running in another copy of this program "
                                                 "(process ")
                                + QString::number(QCoreApplication::applicationPid())
                                + QStringLiteral(").");

        Core second;
        second.dia = true;
        second.iterations = QStringLiteral("4");
        second.experiment.resume(saved);
        QCOMPARE(second.state.expRunning, 0);
        QCOMPARE(second.info.last(), running);
        // Called directly because Core's start() would put the run in the second folder, where
        // nothing is running. The answer is yes to any question, so the refusal cannot come from a
        // declined one.
        second.experiment.start({}, [&] { return std::optional<QString>(base); },
                                [](const QString &) { return true; });
        QCOMPARE(second.state.expRunning, 0);
        QCOMPARE(second.info.last(), running);
        // Nothing of the first run's records was touched.
        QCOMPARE(first.fileLines(QStringLiteral("alive_Zdata.txt")).join(u'|').toLatin1(), zlog);

        // A Start of the first over its own running run keeps its mark.
        QVERIFY(first.start(QStringLiteral("alive"), [](const QString &) { return true; }));
        // The saved state is older than the restart, yet the refusal is the same: it depends on
        // the mark on the run.
        second.experiment.resume(saved);
        QCOMPARE(second.state.expRunning, 0);

        first.experiment.stop();
        // The same call with the same saved state now succeeds; only the stop lies between.
        second.experiment.resume(saved);
        QCOMPARE(second.state.expRunning, 1);
    }

    void diskGuardCountsTheSchedulesImages()
    {
        DiskGuard::Run run;
        run.positions = 10;
        run.dia = true;
        run.epi = true;
        run.diaPeriod = 60;
        run.epiPeriod = 200;
        // These counts are for one position; the ten positions come in only with the bytes. Passes
        // are 60 s apart, so 200 s is first reached after four of them, at 240 s, and Epi is taken
        // at every fourth pass.
        const DiskGuard::Images images = DiskGuard::imagesFor(run, 11);
        QCOMPARE(images.dia, 11.0);
        QCOMPARE(images.epi, 3.0);
        run.diaImageBytes = DiskGuard::imageBytes(1024, 1024);
        run.epiImageBytes = DiskGuard::imageBytes(256, 256);
        // Two bytes for each pixel and one header for each image: 14 images at each of 10
        // positions make 140 headers and 234618880 bytes of pixels.
        QCOMPARE(DiskGuard::bytesFor(run, 11),
                 10.0 * (11 * (1024.0 * 1024 * 2 + DiskGuard::HeaderBytes)
                         + 3 * (256.0 * 256 * 2 + DiskGuard::HeaderBytes)));
    }
};

// Makes a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ExperimentCoreTest)
#include "tst_experimentcore.moc"
