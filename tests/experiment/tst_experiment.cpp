/*
 * Runs the whole time-lapse program on a simulated microscope, camera and valve board, with a
 * clock that the tests move by hand. A test makes a Run, sets controls by their object names,
 * gives the file dialog and the question box their answers, and then clicks Start. Passes come
 * from calling the timer handler directly, after moving the clock past the due time, so hours of
 * experiment need no real waiting. Results are read back from the list boxes, the program's state,
 * the log of device calls, and the notes, Z log and TIFF files in a temporary home folder. The
 * answers must be in place before the click that asks for them, because the click runs the whole
 * Start inside itself.
 */
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"
#include "common/DateTimeText.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"

#include <tiffio.h>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// A file that cannot be opened reads as empty bytes, so a comparison with expected text fails in
// the test itself instead of needing a separate error path here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList crlfLines(const QString &path)
{
    const QByteArray bytes = readAll(path);
    // The split is on the full CR LF pair, so a lone LF stays inside its line and shows up as a
    // mismatch. That is how the tests notice a row written with the wrong line end.
    QStringList out = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    // Text that ends with a line end splits into one empty piece too many: "a\r\nb\r\n" gives a, b
    // and "". One such piece is dropped, so a real blank line at the end would still be seen. A
    // missing file comes out as an empty list.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Tells whether the file opens as a TIFF with a width above 0 and 16 bits per sample. When the
// file does not open, the caller's width is left untouched.
bool isTiff16(const QString &path, uint32_t *width = nullptr)
{
    // libtiff takes a plain C string, so the name is first encoded the way the file system
    // expects. The temporary byte array lives until the call returns, which is as long as the
    // pointer is needed.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    // Both values start at 0 because TIFFGetField leaves its target alone when the tag is absent;
    // a file without these tags then fails the check below.
    uint32_t w = 0;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    if (width)
        *width = w;
    return w > 0 && bits == 16;
}

} // namespace

// Qt Test calls the private slots one after the other. A slot whose name ends in _data fills a
// table, and the slot with the same name without that ending runs once per row. Each test makes
// its own Run, so windows, clock and home folder are not carried from one test to the next.
class ExperimentTest : public QObject
{
    Q_OBJECT

    struct Run : WorkbenchFixture
    {
        // Bound while Run is being built, which works because the fixture base, and with it bench,
        // is constructed before this member.
        MainWindow &main = bench.mainWindow();

        // Calls the timer's handler directly. Whether a pass is made then depends on the simulated
        // time alone, not on a real timer firing.
        void tick() { main.TimerPositionTimeLapse_Timer(); }
        QStringList info() { return lines(main, QStringLiteral("lstInfo")); }
        QStringList timing()
        {
            return lines(bench.microscopeWindow(), QStringLiteral("lstAcquTiming"));
        }
        void set(const QString &name, const QString &text) { setText(main, name, text); }
        void tickBox(const QString &name, bool on = true)
        {
            child<QCheckBox>(main, name)->setChecked(on);
        }
        void addPosition(double x, double y, double z)
        {
            bench.scope().setDrivePositionDirect(Device::XDrive, x);
            bench.scope().setDrivePositionDirect(Device::YDrive, y);
            bench.scope().setDrivePositionDirect(Device::ZDrive, z);
            click(bench.microscopeWindow(), QStringLiteral("btnAddPosition"));
        }
        QString base(const QString &name) { return QDir(home.path()).filePath(name); }
        // The path is handed to the dialog before the click, since the click opens the dialog and
        // waits for its answer. The result says that an experiment is running, not that this one
        // is: a Start refused during a run also gives true, so tests of that case look at
        // expBasePath or iteration instead.
        bool start(const QString &name)
        {
            dialog.answer(base(name));
            click(main, QStringLiteral("btnStartExp"));
            return bench.state().expRunning == 1;
        }
        // Ticks every 10 ms until the experiment ends or the time limit passes.
        void runFor(std::chrono::seconds limit)
        {
            // The limit is in simulated time. A pass can move the clock by itself, for example
            // through a long exposure, so the loop may end later than the limit.
            const qint64 end = time.elapsedMs() + std::chrono::milliseconds(limit).count();
            while (time.elapsedMs() < end && bench.state().expRunning == 1) {
                // The tick comes before the advance, so the first one happens at the very instant
                // of Start and the first pass carries the start time.
                tick();
                time.advance(10ms);
            }
        }
        // Jumps the clock to the first second after the next pass falls due, as the
        // first 10 ms tick of that second would find it, and ticks once.
        void nextPass()
        {
            // A pass needs the time to be past the due time, not equal to it: due at 14:06:09, it
            // runs at 14:06:10. This is why a 60 s period gives passes 61 s apart. With no due
            // time yet, as before the first pass, the clock stays put, and it is not set back when
            // a long pass has already gone beyond the due time.
            const auto due = bench.state().nextAcquTime;
            if (due && time.now() <= *due)
                time.setNow(due->addSecs(1));
            tick();
        }
    };

private Q_SLOTS:
    void sevenPassesDia60Epi180();
    void startRefusesOrStopsWithoutChanges_data();
    void startRefusesOrStopsWithoutChanges();
    void startFileNamesAndNotesRows();
    void startOverARunningExperimentKeepsItWhenCancelled();
    void iterationsBelowOneStillMakeOnePass();
    void restartWithinTheStepShowsWhenTheFirstPassIsDue();
    void longPassStartsTheNextAtTheFirstTickAfterIt();
    void slowerChannelOfNonMultiplePeriods();
    void mediumSwitchesOnSchedule();
    void noMediumSwitchFor1000Hours();
    void passTakesTheMicroscopeSettingsAsTheyStand();
    void autofocusFollowsTheSimulatedFocalPlane();
    void focusNowFocusesWhereTheStageStands();
    void theWindowsStayLiveWhileAPassWaitsForTheStage();
    void aTickDuringGoToPositionsIsDroppedAndTheClockArmedAfter();
    void switchThatMissedTheValvesIsNotRecordedAndTriedAgain();
    void startWithoutValvesAsksFirst();
    void noInitialMediumFallsBackToMedium1();
    void mediumPeriodOfNoWholeMinuteKeepsTheMediumOneMinute();
    void stopDuringPurgeEndsPassBeforeFirstPosition();
    void passWithoutExperimentMovesOnlyAndTakesNoImage();
    void failedCameraCallIsReportedAndPassGoesOn();
    void unwritableZLogIsReportedAndPassStillImages();
    void failedAcquisitionSavesNoFrame_data();
    void failedAcquisitionSavesNoFrame();
    void mediumPeriodTypedTooLongIsBounded();
};

// The full run that most numbers here come from: three positions, Dia at 60 s and Epi at 180 s,
// seven passes. Epi is therefore due at every third pass, 1, 4 and 7. The seven passes span 6 x 61
// = 366 s, well inside the 600 s limit, so the run has to end by its own count.
void ExperimentTest::sevenPassesDia60Epi180()
{
    Run r;
    r.addPosition(100, 200, 50);
    r.addPosition(1520.5, -310, 3702.25);
    r.addPosition(300, 400, 60);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbEpi"));
    r.set(QStringLiteral("tbTLIntervalEpi"), QStringLiteral("180"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("7"));
    r.set(QStringLiteral("tbExpName"), QStringLiteral("yeast"));
    // The stage stops a little off target, so drive readings and stored positions differ.
    r.bench.scope().setStopOffset(0.5);
    const QDateTime started = r.time.now();
    QVERIFY(r.start(QStringLiteral("exp1")));
    QVERIFY(!r.child<QCheckBox>(r.main, QStringLiteral("cbDia"))->isEnabled());
    r.runFor(600s);
    QCOMPARE(r.bench.state().expRunning, 0);
    QCOMPARE(r.info().last(), QStringLiteral("Acquisition terminated."));
    QVERIFY(r.info().contains(QStringLiteral("Dia : 60 Epi : 180")));
    QVERIFY(r.info().contains(QStringLiteral("Interval : 60 Dia : 1 Epi : 1")));
    QVERIFY(r.info().contains(QStringLiteral("No medium switch!")));
    // The channel boxes stay disabled until Stop.
    QVERIFY(!r.child<QCheckBox>(r.main, QStringLiteral("cbEpi"))->isEnabled());

    // Timing lines: passes start 61 s apart; the counter cycles 2, 0, 1.
    QStringList nows, mods, dias;
    // The offsets are the prefix lengths: "Now # : " has 8 characters and is followed by a
    // 19-character date and time, and "mult : 3 mod : " has 15 and is followed by one digit. A
    // change of wording in the program needs a change of these numbers too.
    for (const QString &line : r.timing()) {
        if (line.startsWith(QStringLiteral("Now # : ")))
            nows << line.mid(8, 19);
        if (line.startsWith(QStringLiteral("mult : 3 mod : ")))
            mods << line.mid(15, 1);
        if (line.startsWith(QStringLiteral(" Dia : ")))
            dias << line;
    }
    QCOMPARE(nows.size(), 7);
    for (int i = 1; i < nows.size(); ++i) {
        const auto a = QDateTime::fromString(nows[i - 1], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const auto b = QDateTime::fromString(nows[i], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(a.secsTo(b), 61);
    }
    // A pass writes two of these lines, hence 14 entries for 7 passes. The digit is 2 at passes 1,
    // 4 and 7, which are the passes where the next check expects Epi to be 1.
    QCOMPARE(mods, (QStringList{"2", "2", "0", "0", "1", "1", "2", "2", "0", "0", "1", "1", "2", "2"}));
    QCOMPARE(dias,
             (QStringList{" Dia : 1 Epi : 1", " Dia : 1 Epi : 0", " Dia : 1 Epi : 0",
                          " Dia : 1 Epi : 1", " Dia : 1 Epi : 0", " Dia : 1 Epi : 0",
                          " Dia : 1 Epi : 1"}));
    const QStringList timing = r.timing();
    QCOMPARE(timing[1], QStringLiteral("Iteration # : 1"));
    QVERIFY(timing[0].contains(QStringLiteral(" dT : ")));

    // Z log: header, then per position Dia before Epi; Dia X/Y from the drives, Epi
    // X/Y from the list.
    const QStringList z = crlfLines(r.base(QStringLiteral("exp1_Zdata.txt")));
    QCOMPARE(z.first(), QStringLiteral("header"));
    // One header, 7 passes x 3 positions for Dia and 3 passes x 3 positions for Epi make 31 rows.
    // Pass 1 has both channels and fills rows 1 to 6, so pass 2 begins at row 7 and, without Epi,
    // moves to position 2 at row 8.
    QCOMPARE(z.size(), 1 + 7 * 3 + 3 * 3);
    // The drive stops 0.5 beyond the stored 100 and 200, so the Dia row reads 100.5 and 200.5
    // while the Epi row keeps the stored values. Z is 60 in all these rows because the drive was
    // last put there while adding position 3, and this run does not move it.
    QCOMPARE(z[1], QStringLiteral(" ; 1 ; 1 ; 100.5 ; 200.5 ; 60 ; 0"));
    QCOMPARE(z[2], QStringLiteral(" ; 1 ; 1 ; 100 ; 200 ; 60 ; 1"));
    QCOMPARE(z[3], QStringLiteral(" ; 1 ; 2 ; 1521 ; -309.5 ; 60 ; 0"));
    QCOMPARE(z[4], QStringLiteral(" ; 1 ; 2 ; 1520.5 ; -310 ; 60 ; 1"));
    QCOMPARE(z[7], QStringLiteral(" ; 2 ; 1 ; 100.5 ; 200.5 ; 60 ; 0"));
    QCOMPARE(z[8], QStringLiteral(" ; 2 ; 2 ; 1521 ; -309.5 ; 60 ; 0"));
    QCOMPARE(z.last(), QStringLiteral(" ; 7 ; 3 ; 300 ; 400 ; 60 ; 1"));

    // Images: beside the notes file, valid TIFFs, Dia at every pass, Epi at 1, 4, 7.
    const QDir folder(r.home.path());
    const QStringList dia = folder.entryList({QStringLiteral("exp1_dia_pos*_t*.tif")});
    const QStringList epi = folder.entryList({QStringLiteral("exp1_epi_pos*_t*.tif")});
    // 21 Dia images and 9 Epi images, one for each row of the Z log after its header.
    QCOMPARE(dia.size() + epi.size(), 30);
    QCOMPARE(epi.size(), 9);
    for (const QString &name : dia + epi)
        QVERIFY2(isTiff16(folder.filePath(name)), qPrintable(name));
    // The first pass runs at the first tick, before the clock has moved, so its file name carries
    // the same second as Start.
    const QString firstDia = QStringLiteral("exp1_dia_pos1_t") + started.toString("yyyyMMdd_HHmmss")
                             + QStringLiteral(".tif");
    QVERIFY2(dia.contains(firstDia), qPrintable(dia.join(u' ')));
    // The camera took them with no window of its own made.
    QVERIFY(!r.bench.hasCameraWindow());

    // The stage is back at position 1.
    QCOMPARE(r.bench.scope().drivePosition(Device::XDrive), 100.5);
    QCOMPARE(r.bench.scope().drivePosition(Device::YDrive), 200.5);

    // The notes file, byte for byte.
    const QString stamp = DateTimeText::dateAndTime(started);
    // Start and the first pass fall in the same second, so one stamp serves for both "Starting
    // time" and "Start acquisition". The three texts are filled in by a single arg call, which
    // does not look for place markers inside the texts it has just inserted, such as a path with a
    // percent sign.
    const QByteArray expected
        = QStringLiteral("Experiment Notes\r\nExperiment Name: yeast\r\nDirectory: %1\r\n"
                         "Number of subsets: 1\r\nStarting time: %2\r\nobjective:4x\r\n"
                         "1.5x Lens\r\nFilter block: DAPI\r\nMedium Switch OFF\r\n"
                         "Remarks: \r\nDia period: 60\r\nEpi period: 180\r\n"
                         "Start acquisition: %2\r\nAcquisition terminated. - %3\r\n")
              .arg(r.base(QStringLiteral("exp1")), stamp, DateTimeText::dateAndTime(r.time.now()))
              .toUtf8();
    const QByteArray notes = readAll(r.base(QStringLiteral("exp1_info.txt")));
    QCOMPARE(notes, expected);
}

// One row per reason for which Start makes no experiment. The last column is the one line the list
// must show after "Experiment started ...".
void ExperimentTest::startRefusesOrStopsWithoutChanges_data()
{
    QTest::addColumn<bool>("dia");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<QString>("diaPeriod");
    QTest::addColumn<bool>("medium");
    QTest::addColumn<QString>("med2Period");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("line");
    QTest::newRow("no channel") << false << false << "60" << false << "240" << false
                                << "Error: select channel!";
    // Text that is no number is told as a period of 0 s, so it gets the "more than 0" message.
    QTest::newRow("dia period 0") << true << false << "abc" << false << "240" << false
                                  << "Error: Dia period must be more than 0 s";
    QTest::newRow("medium period 0") << true << false << "60" << true << "-5" << false
                                     << "Error: Medium 2 period must be more than 0 min";
    // The other rows are refused before the dialog opens; this one gets as far as the dialog and
    // is given up there.
    QTest::newRow("cancelled dialog") << true << true << "60" << false << "240" << true
                                      << "Start cancelled.";
    // Beyond a year the next pass would lie past any date-time, and a pass would run at
    // every tick.
    QTest::newRow("dia period beyond a year")
        << true << false << "99999999999999999999" << false << "240" << false
        << "Error: Dia period must be at most 31536000 s";
    // 400 nines are beyond the largest double, about 1.8e308. The expected message is still the
    // one for the upper limit, not the one for text that is no number.
    QTest::newRow("dia period infinite") << true << true << QString(400, u'9') << false << "240"
                                         << false
                                         << "Error: Dia period must be at most 31536000 s";
    // 525600 min is 365 x 24 x 60, the same year as the 31536000 s allowed for the Dia period.
    QTest::newRow("medium period beyond a year")
        << true << false << "60" << true << "99999999999999999999" << false
        << "Error: Medium 2 period must be at most 525600 min";
}

// Start has to check its input before it asks for a file name, and must leave no trace when it
// gives up: no file, no running state and channel boxes that can still be changed.
void ExperimentTest::startRefusesOrStopsWithoutChanges()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(QString, diaPeriod);
    QFETCH(bool, medium);
    QFETCH(QString, med2Period);
    QFETCH(bool, cancel);
    QFETCH(QString, line);
    Run r;
    r.tickBox(QStringLiteral("cbDia"), dia);
    r.tickBox(QStringLiteral("cbEpi"), epi);
    r.tickBox(QStringLiteral("cbMedSwitch"), medium);
    r.set(QStringLiteral("tbTLIntervalDia"), diaPeriod);
    r.set(QStringLiteral("tbMed2Period"), med2Period);
    // A usable path is prepared even for the rows that are to be refused. If Start went through by
    // mistake, it would write files under this name and the empty-folder check below would fail.
    if (cancel)
        r.dialog.cancelNext();
    else
        r.dialog.answer(r.base(QStringLiteral("never")));
    r.click(r.main, QStringLiteral("btnStartExp"));
    QCOMPARE(r.info().mid(1), (QStringList{QStringLiteral("Experiment started ..."), line}));
    QCOMPARE(r.dialog.timesShown(), cancel ? 1 : 0);
    QCOMPARE(r.bench.state().expRunning, 0);
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), QStringList());
    QVERIFY(r.child<QCheckBox>(r.main, QStringLiteral("cbDia"))->isEnabled());
}

// The name from the dialog is used whole as the base of the other names, ending included:
// "run.tif" gives "run.tif_info.txt" and "run.tif_Zdata.txt". No tick is made, so both files are
// seen exactly as Start leaves them.
void ExperimentTest::startFileNamesAndNotesRows()
{
    Run r;
    r.tickBox(QStringLiteral("cbEpi"));
    // The number in front of the unit is used, giving a period of 30 s, while the notes keep the
    // text as typed.
    r.set(QStringLiteral("tbTLIntervalEpi"), QStringLiteral("30 s"));
    r.set(QStringLiteral("tbSubset"), QStringLiteral("3"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    // Medium switching is on, so without connected valves Start would first ask whether to go on.
    r.connectValves();
    r.set(QStringLiteral("tbRemarks"), QStringLiteral("two\nlines"));
    QVERIFY(r.start(QStringLiteral("run.tif")));
    QCOMPARE(r.dialog.lastStartFolder(), r.home.path());
    // Dia is not ticked, so its 60 s does not count for the step, although the list still shows
    // it.
    QCOMPARE(r.bench.state().baseInterval, 30.0);
    QCOMPARE(r.info().mid(r.info().size() - 2),
             (QStringList{QStringLiteral("Dia : 60 Epi : 30"),
                          QStringLiteral("Interval : 30 Dia : 0 Epi : 1")}));
    const QStringList notes = crlfLines(r.base(QStringLiteral("run.tif_info.txt")));
    // Skips the eight rows from the title to the filter block. The line break typed inside the
    // remarks becomes a line end like the others, so the second half is a row of its own.
    QCOMPARE(notes.mid(8),
             (QStringList{QStringLiteral("Medium Switch ON"), QStringLiteral("Medium 1: YPD - 240 min"),
                          QStringLiteral("Medium 2: SD +Leu+Met+Ura - 240 min"),
                          QStringLiteral("Remarks: two"), QStringLiteral("lines"),
                          QStringLiteral("Epi period: 30 s"),
                          QStringLiteral("Dia Off")}));
    QCOMPARE(notes[3], QStringLiteral("Number of subsets: 3"));
    QCOMPARE(crlfLines(r.base(QStringLiteral("run.tif_Zdata.txt"))), QStringList{"header"});
}

// Tries the ways in which a second Start can fail, one after the other, against the same running
// experiment. Start must settle the question, the dialog and the opening of the new notes file
// before it ends the old run.
void ExperimentTest::startOverARunningExperimentKeepsItWhenCancelled()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
    QVERIFY(r.start(QStringLiteral("first")));
    r.nextPass();
    r.nextPass();
    // iteration is the number of the pass to come, so it is 3 after two passes, while the question
    // to the user speaks of pass 2 of 5.
    QCOMPARE(r.bench.state().iteration, 3);
    // Asked first: "no" leaves it alone, no dialog opened.
    r.click(r.main, QStringLiteral("btnStartExp"));
    QCOMPARE(r.question.asked(),
             QStringList{QStringLiteral("An experiment is running (pass 2 of 5). End it and "
                                        "start a new one?")});
    QCOMPARE(r.info().last(), QStringLiteral("Start cancelled."));
    QCOMPARE(r.bench.state().iteration, 3);
    // A cancelled start leaves the running experiment alone.
    r.question.answer(true);
    r.dialog.cancelNext();
    r.click(r.main, QStringLiteral("btnStartExp"));
    QCOMPARE(r.bench.state().expRunning, 1);
    QCOMPARE(r.bench.state().iteration, 3);
    QCOMPARE(r.bench.state().expBasePath, r.base(QStringLiteral("first")));
    // An unwritable folder leaves it alone too.
    r.question.answer(true);
    // The folder does not exist, so the new notes file cannot be created. Start finds this out
    // while the first experiment is still whole.
    r.dialog.answer(r.base(QStringLiteral("no/such/folder/exp")));
    r.click(r.main, QStringLiteral("btnStartExp"));
    QVERIFY(r.info().last().startsWith(QStringLiteral("Error: cannot write ")
                                       + r.base(QStringLiteral("no/such/folder/exp_info.txt"))));
    QCOMPARE(r.bench.state().iteration, 3);
    QCOMPARE(r.bench.state().expRunning, 1);
    // A start that goes through begins a new experiment at pass 1; the first run's notes
    // say how it ended.
    r.question.answer(true);
    QVERIFY(r.start(QStringLiteral("second")));
    QCOMPARE(r.bench.state().iteration, 1);
    QFile notes(r.base(QStringLiteral("first_info.txt")));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(notes.readAll())
                .endsWith(QStringLiteral("\r\nAcquisition ended by a new Start - ")
                          + DateTimeText::dateAndTime(r.time.now()) + QStringLiteral("\r\n")));
}

// "none" is taken as 0 iterations, and the count is looked at after a pass, so one pass is made.
// The 200 s limit leaves time for further passes at 61 s steps, which would show up in the timing
// lines.
void ExperimentTest::iterationsBelowOneStillMakeOnePass()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("none"));
    QVERIFY(r.start(QStringLiteral("e")));
    r.runFor(200s);
    QCOMPARE(r.timing().count(QStringLiteral("Iteration # : 1")), 1);
    // The first check looks for the exact line of pass 1; this one counts the iteration lines
    // whatever their number, so a second pass would be caught.
    QCOMPARE(r.timing().filter(QStringLiteral("Iteration # : ")).size(), 1);
    QCOMPARE(r.info().last(), QStringLiteral("Acquisition terminated."));
    // Accepted as the Part reads it, but said once, with the value used.
    QCOMPARE(r.info().filter(QStringLiteral("Warning:")),
             (QStringList{"Warning: the position list is empty; passes take no images",
                          "Warning: Iterations \"none\" is not a number; 0 used"}));
}

// A Stop and Start within the step leaves the first pass of the new experiment waiting
// for the due time of the old one; the progress line says when, not "at the next tick".
void ExperimentTest::restartWithinTheStepShowsWhenTheFirstPassIsDue()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
    QVERIFY(r.start(QStringLiteral("first")));
    auto *progress = r.child<QLabel>(r.main, QStringLiteral("lblProgress"));
    QVERIFY2(progress->text().contains(QStringLiteral("first pass at the next tick")),
             qPrintable(progress->text()));
    r.tick();
    // The due time exists only once a pass has been made, so the tick above has to come first. It
    // is copied here, before Stop and the new Start, because the text is compared with the old
    // experiment's value.
    const QDateTime due = *r.bench.state().nextAcquTime;
    r.click(r.main, QStringLiteral("btnStopExp"));
    QVERIFY(r.start(QStringLiteral("second")));
    QVERIFY2(progress->text().contains(QStringLiteral("first pass after ")
                                       + DateTimeText::dateAndTime(due)),
             qPrintable(progress->text()));
}

// A 90 s exposure in a 60 s step means that the next pass is already due when the present one
// ends. It must then begin at the next tick, without waiting for another step and without making
// up for lost ones.
void ExperimentTest::longPassStartsTheNextAtTheFirstTickAfterIt()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
    r.bench.cameraWindow();
    r.setText(r.bench.cameraWindow(), QStringLiteral("tbDiaExposure"), QStringLiteral("90000"));
    QVERIFY(r.start(QStringLiteral("e")));
    r.runFor(400s);
    QStringList nows;
    for (const QString &line : r.timing()) {
        if (line.startsWith(QStringLiteral("Now # : ")))
            nows << line.mid(8, 19);
    }
    QCOMPARE(nows.size(), 3);
    const auto t0 = QDateTime::fromString(nows[0], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const auto t1 = QDateTime::fromString(nows[1], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // 90 s exposure plus shutter delay and readout: the next pass starts right after.
    QVERIFY2(t0.secsTo(t1) >= 90 && t0.secsTo(t1) <= 92, qPrintable(nows.join(u' ')));
    QVERIFY(r.main.findChild<QLabel *>(QStringLiteral("lblProgress"))
                ->text()
                .contains(QStringLiteral("longer than the 60 s step")));
    // Told once in the list and the notes, in the window's words, not at every pass.
    const QStringList told = r.info().filter(QStringLiteral("longer than the Dia period"));
    QCOMPARE(told.size(), 1);
    // The pattern accepts 90.0 to 99.9 s, since the shutter delay and readout add a little to the
    // 90 s of exposure.
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^Warning: pass 1 took 9\\d\\.\\d s, longer than the Dia period of 60 s$"))
                 .match(told[0])
                 .hasMatch(),
             qPrintable(told[0]));
    QFile notes(r.base(QStringLiteral("e_info.txt")));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(notes.readAll()).count(QStringLiteral("longer than the Dia period")), 1);
}

// 200 s is not a multiple of the 60 s step: 200 / 60 is 3.33, which is rounded up to 4. Epi then
// comes at passes 1, 5 and 9, so the wait is not shorter than the period asked for. Rounding down
// would give 1, 4, 7 and 10.
void ExperimentTest::slowerChannelOfNonMultiplePeriods()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbEpi"));
    r.set(QStringLiteral("tbTLIntervalEpi"), QStringLiteral("200"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("11"));
    QVERIFY(r.start(QStringLiteral("e")));
    r.runFor(1000s);
    const QStringList z = crlfLines(r.base(QStringLiteral("e_Zdata.txt")));
    QStringList epiPasses;
    for (const QString &line : z) {
        // A row begins with the separator, so field 0 is empty and field 1 is the pass number. The
        // last field is 1 for Epi and 0 for Dia.
        if (line.endsWith(QStringLiteral(" ; 1")))
            epiPasses << line.section(QStringLiteral(" ; "), 1, 1);
    }
    QCOMPARE(epiPasses, (QStringList{"1", "5", "9"}));
}

// Follows the schedule of 240 min on medium 1 and 120 min on medium 2 for 400 passes. At 61 s each
// they cover about 406 min: the initial switch, one after 240 min and one after 360 min. The next
// would come at about 600 min, so exactly three are expected.
void ExperimentTest::mediumSwitchesOnSchedule()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.tickBox(QStringLiteral("cbSwitchSub1"));
    r.set(QStringLiteral("tbMed2Period"), QStringLiteral("120"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("1000"));
    r.click(r.main, QStringLiteral("obMed1"));
    RecordingSerialLink *link = nullptr;
    // The program owns the link; the test keeps a plain pointer to read the bytes sent. It is null
    // until the click below makes the program ask for a link, so the factory has to be set before
    // that click.
    r.bench.setSerialLinkFactory([&link] {
        auto owned = std::make_unique<RecordingSerialLink>();
        link = owned.get();
        return owned;
    });
    r.click(r.bench.valveWindow(), QStringLiteral("enableChk"));
    QVERIFY(link && link->isOpen());
    // Connecting sends bytes of its own before any switch. The switches are therefore compared by
    // the last six bytes of the record and not by the whole of it.
    QCOMPARE(link->bytes(), QByteArray::fromHex("214100214200214300"));
    QVERIFY(r.start(QStringLiteral("med")));

    struct Switch
    {
        int pass;
        int medium;
        QDateTime passStart;
        QDateTime due;
        QByteArray lastBytes;
    };
    QList<Switch> switches;
    QDateTime previousStart;
    for (int pass = 1; pass <= 400; ++pass) {
        // Due time and medium are copied before the pass, because a pass that switches replaces
        // both.
        const auto due = r.bench.state().nextSwitchTime;
        const auto medium = r.bench.state().currentMedium;
        r.nextPass();
        // In this run the "Now # : " line of the latest pass is the last but one in the list.
        const QDateTime start = QDateTime::fromString(
            r.timing()[r.timing().size() - 2].mid(8, 19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (r.bench.state().currentMedium != medium || pass == 1)
            switches.append({pass, *r.bench.state().currentMedium, start, due.value_or(QDateTime()),
                             link->bytes().right(6)});
        if (pass > 1 && r.bench.state().currentMedium != medium) {
            // Together the two checks place the due time between two neighbouring passes: the
            // switch is not made early, and it is made at the first pass after the due time.
            QVERIFY(start > *due);
            QVERIFY(previousStart <= *due);
        }
        previousStart = start;
    }
    QCOMPARE(switches.size(), 3);
    QCOMPARE(switches[0].medium, 1);
    QCOMPARE(switches[1].medium, 2);
    QCOMPARE(switches[2].medium, 1);
    // Subset 1 ends on medium 1 with port A at 0x06, on medium 2 at 0x05.
    QCOMPARE(switches[0].lastBytes, QByteArray::fromHex("410642004300"));
    QCOMPARE(switches[1].lastBytes, QByteArray::fromHex("410542004300"));
    QCOMPARE(switches[2].lastBytes, QByteArray::fromHex("410642004300"));
    // Medium 1 is fed for 240 min, medium 2 for 120 min, each plus the wait for a pass.
    QVERIFY(switches[0].passStart.secsTo(switches[1].passStart) > 240 * 60);
    QVERIFY(switches[1].passStart.secsTo(switches[2].passStart) > 120 * 60);
    // A switch waits for the next pass, so it can come up to one 61 s step late; 70 s leaves a
    // little room above that.
    QVERIFY(switches[1].passStart.secsTo(switches[2].passStart) < 120 * 60 + 70);

    const QStringList info = r.info();
    QVERIFY(info.contains(QStringLiteral("medium:  MedSwitch: 1")));
    QCOMPARE(info.filter(QStringLiteral("Sub 1 switched")).size(), 3);
    QCOMPARE(info.filter(QStringLiteral("Warning: valve controller port closed")).size(), 0);
    QCOMPARE(info.filter(QStringLiteral("Initial medium: YPD - ")).size(), 1);
    QCOMPARE(info.filter(QStringLiteral("Medium switched to SD +Leu+Met+Ura - ")).size(), 1);
    QCOMPARE(info.filter(QStringLiteral("Medium switched to YPD - ")).size(), 1);

    const QStringList valveLog = r.lines(r.bench.valveWindow(), QStringLiteral("lstText"));
    // Two of the three switches go to medium 1, the initial one and the last, and both are logged
    // as coming from medium 2.
    QCOMPARE(valveLog.filter(QStringLiteral("Subset 1 - Medium switch: 2 -> 1")).size(), 2);

    const QStringList notes = crlfLines(r.base(QStringLiteral("med_info.txt")));
    const int at = int(notes.indexOf(QRegularExpression(QStringLiteral("Start acquisition: .*"))));
    QVERIFY(at > 0);
    const QStringList tail = notes.mid(at + 1);
    // Three switches with two rows each, the subset's and then the medium's. No closing row
    // follows, because 400 of the 1000 passes leave the experiment running.
    QCOMPARE(tail.size(), 6);
    QCOMPARE(tail[0], QStringLiteral("Sub 1 switched"));
    QVERIFY(tail[1].startsWith(QStringLiteral("Initial medium: YPD - ")));
    QCOMPARE(tail[2], QStringLiteral("Sub 1 switched"));
    QVERIFY(tail[3].startsWith(QStringLiteral("SD +Leu+Met+Ura - ")));
    QVERIFY(tail[5].startsWith(QStringLiteral("YPD - ")));
}

// Steps of 10 hours bring the 1000 hours within reach. Passes lie 36001 s apart, so the hundredth
// step after the first pass is the first one beyond 3600000 s, well before the 200 passes are used
// up.
void ExperimentTest::noMediumSwitchFor1000Hours()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbSwitchSub2"));
    r.set(QStringLiteral("tbTLIntervalDia"), QStringLiteral("36000"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("200"));
    QVERIFY(r.start(QStringLiteral("off")));
    r.nextPass();
    QVERIFY(r.info().contains(QStringLiteral("No medium switch!")));
    const QDateTime firstPass = r.time.now();
    r.tickBox(QStringLiteral("cbMedSwitch")); // ticked later: no switch for 1000 hours
    r.connectValves();
    // The bound on iteration keeps the loop from running forever if the switch does not come; the
    // check after it then fails with currentMedium still empty.
    while (!r.bench.state().currentMedium && r.bench.state().iteration < 200)
        r.nextPass();
    QVERIFY(r.bench.state().currentMedium);
    QVERIFY(firstPass.secsTo(*r.bench.state().lastSwitchTime) > 1000 * 3600);
    QVERIFY(r.info().contains(QStringLiteral("Sub 2 switched")));
}

// Each pass reads the microscope's settings as they stand when it runs: the Z drive
// option and a speed changed on the controller between passes are the next pass's,
// with no microscope window made.
void ExperimentTest::passTakesTheMicroscopeSettingsAsTheyStand()
{
    Run r;
    // The settings are changed on the controller itself. Going through the microscope window would
    // create it, and the last check wants the pass to work without one.
    MicroscopeController &microscope = r.bench.microscopeController();
    QVERIFY(microscope.setPositions({{0, 0, 5}, {100, 50, 7}}));
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbTLIntervalDia"), QStringLiteral("3600"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
    QVERIFY(r.start(QStringLiteral("settings")));
    // Clears the call log before the pass, so what is read afterwards belongs to that pass alone.
    // The checks on XDrive.speed further down rely on this and read the same log again.
    auto passWrites = [&r](const QString &prefix) {
        r.bench.calls().clear();
        r.nextPass();
        return r.bench.calls().matching(prefix);
    };
    QCOMPARE(passWrites(QStringLiteral("ZDrive.position=")), QStringList());
    // The pass sets speed 8 for its moves and at its end goes back to the speed the user has set.
    // That is 1 here and 3 once the text has been changed.
    QCOMPARE(r.bench.calls().matching(QStringLiteral("XDrive.speed=")),
             (QStringList{"XDrive.speed=8", "XDrive.speed=1"}));

    microscope.setZDrive(true);
    microscope.setXSpeedText(QStringLiteral("3"));
    // 7 is the stored Z of position 2, and the 5 after it is that of position 1, to which the
    // stage goes back at the end of a pass.
    QCOMPARE(passWrites(QStringLiteral("ZDrive.position=")),
             (QStringList{"ZDrive.position=7", "ZDrive.position=5"}));
    QCOMPARE(r.bench.calls().matching(QStringLiteral("XDrive.speed=")),
             (QStringList{"XDrive.speed=8", "XDrive.speed=3"}));
    QCOMPARE(microscope.shownXspeed(), QStringLiteral("X drive speed :3"));

    microscope.setZDrive(false);
    QCOMPARE(passWrites(QStringLiteral("ZDrive.position=")), QStringList());
    QVERIFY(!r.bench.hasMicroscopeWindow());
}

// The whole program on its simulated microscope and camera: with autofocus on, the
// images of a position are taken at the sample's focal plane, drifted or not, and the
// notes say at Start that the run focuses.
void ExperimentTest::autofocusFollowsTheSimulatedFocalPlane()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.addPosition(2000, -1000, 0);
    MicroscopeWindow &scope = r.bench.microscopeWindow();
    r.click(scope, QStringLiteral("obZdriveON"));
    r.child<QCheckBox>(scope, QStringLiteral("cbAutofocus"))->setChecked(true);
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbTLIntervalDia"), QStringLiteral("3600"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
    QVERIFY(r.start(QStringLiteral("af")));
    // The run ends itself after its three passes. They are an hour apart, which gives the
    // simulated focal plane time to drift between them.
    while (r.bench.state().expRunning == 1)
        r.nextPass();
    QVERIFY(crlfLines(r.base(QStringLiteral("af_info.txt")))
                .contains(QStringLiteral("Autofocus ON - range 20 µm either side, at most 7 "
                                         "images")));
    QCOMPARE(r.info().filter(QStringLiteral("no focus")), QStringList());
    // The stored Z follows the focus: the focal plane where each position stands now.
    const qint64 now = r.time.elapsedMs();
    // Positions are numbered from 1 here. The plane depends on the place and on the time, so each
    // position is compared with the plane at its own X and Y.
    for (int n = 1; n <= 2; ++n) {
        const Position p = r.bench.microscopeController().positions().at(n);
        const double plane = r.bench.scope().focalPlane(p.x, p.y, now);
        QVERIFY2(std::abs(p.z - plane) < 1.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(p.z).arg(plane)));
    }
}

// Works without a position list and without an experiment. Y is not set, so the plane is taken at
// Y 0, and Z begins at 8 so that there is something to correct.
void ExperimentTest::focusNowFocusesWhereTheStageStands()
{
    Run r;
    r.bench.scope().setDrivePositionDirect(Device::XDrive, 1500);
    r.bench.scope().setDrivePositionDirect(Device::ZDrive, 8);
    MicroscopeWindow &scope = r.bench.microscopeWindow();
    r.click(scope, QStringLiteral("btnFocusNow"));
    const double plane = r.bench.scope().focalPlane(1500, 0, r.time.elapsedMs());
    QVERIFY2(std::abs(r.bench.scope().drivePosition(Device::ZDrive) - plane) < 1.0,
             qPrintable(QString::number(r.bench.scope().drivePosition(Device::ZDrive))));
    const QStringList status = WorkbenchFixture::lines(scope, QStringLiteral("lstStatus"));
    QVERIFY2(status.last().startsWith(QStringLiteral("Focus at Z ")), qPrintable(status.last()));
    QVERIFY(!r.bench.hasCameraWindow());
}

// While a pass waits for a stage that does not stand still, the windows take clicks: a
// second Start, "Go To Positions", "Focus now" and the clock's tick are refused rather
// than run inside the pass, and Stop ends it at once.
void ExperimentTest::theWindowsStayLiveWhileAPassWaitsForTheStage()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.addPosition(100, 0, 0);
    r.addPosition(200, 0, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
    QVERIFY(r.start(QStringLiteral("live")));
    r.nextPass();
    const QDir home(r.home.path());
    QCOMPARE(home.entryList({QStringLiteral("live_dia_pos*")}).size(), 3);
    // The X drive no longer stands still, so the next pass stays in its wait and keeps processing
    // events, which is where the handler below gets its turns.
    r.bench.scope().setHunting(Device::XDrive, 3);
    MicroscopeWindow &scope = r.bench.microscopeWindow();
    qint64 waitFrom = -1;
    r.time.setOnProcessEvents([&] {
        // The first turn makes the attempts that must be refused, a second Start among them. Later
        // turns only look at the clock and click Stop once 1000 ms of waiting have gone by; the
        // check on expRunning keeps that to a single click.
        if (waitFrom < 0) {
            waitFrom = r.time.elapsedMs();
            r.dialog.answer(r.base(QStringLiteral("other")));
            r.click(r.main, QStringLiteral("btnStartExp"));
            r.click(scope, QStringLiteral("btnGoToPositions"));
            r.click(scope, QStringLiteral("btnFocusNow"));
            r.tick();
        } else if (r.time.elapsedMs() - waitFrom >= 1000 && r.bench.state().expRunning == 1) {
            r.click(r.main, QStringLiteral("btnStopExp"));
        }
    });
    r.nextPass();
    // The handler refers to local variables of this test, so it is taken out as soon as the pass
    // is over.
    r.time.setOnProcessEvents({});
    // Stop came at 1000 ms, and the pass has 10 ms to notice it instead of waiting for the stage
    // to settle.
    QVERIFY2(r.time.elapsedMs() - waitFrom <= 1010,
             qPrintable(QString::number(r.time.elapsedMs() - waitFrom)));
    const QStringList info = r.info();
    for (const char *line : {"Error: a pass is under way, Start once it is done",
                             "Error: a pass is under way; no other pass is made meanwhile",
                             "Acquisition aborted!"})
        QVERIFY2(info.contains(QLatin1String(line)), line);
    QVERIFY(WorkbenchFixture::lines(scope, QStringLiteral("lstStatus"))
                .contains(QStringLiteral("Error: a pass is under way; focus once it is done")));
    // The three images are those of the first pass; the stopped one has added none.
    QCOMPARE(home.entryList({QStringLiteral("live_dia_pos*")}).size(), 3);
    QVERIFY(!QFile::exists(r.base(QStringLiteral("other_info.txt"))));
    QCOMPARE(r.bench.experiment().passesDone(), 2); // a stopped pass counts
}

// A pass from "Go To Positions" during a run: the clock's tick that falls due meanwhile
// makes no pass inside it, and the clock is armed again after, so the run goes on.
void ExperimentTest::aTickDuringGoToPositionsIsDroppedAndTheClockArmedAfter()
{
    Run r;
    r.addPosition(0, 0, 0);
    r.addPosition(100, 0, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
    QVERIFY(r.start(QStringLiteral("goto")));
    r.nextPass();
    QCOMPARE(r.bench.experiment().passesDone(), 1);
    r.bench.scope().setHunting(Device::XDrive, 3);
    // The clock is put past the due time first, so the tick inside the pass is one that would
    // really start a pass if it were let through.
    r.time.setNow(r.bench.state().nextAcquTime->addSecs(1));
    bool fired = false;
    r.time.setOnProcessEvents([&] {
        // Events are processed many times during the wait, but the single shot must fall due once.
        if (fired)
            return;
        fired = true;
        // The clock's single shot falls due: it stops, and its handler runs.
        const_cast<QTimer &>(r.bench.clock().timer()).stop();
        r.bench.clock().tick();
    });
    r.click(r.bench.microscopeWindow(), QStringLiteral("btnGoToPositions"));
    r.time.setOnProcessEvents({});
    QVERIFY(fired);
    QCOMPARE(r.bench.experiment().passesDone(), 1);
    // The handler stopped the timer and its tick was dropped, so it can be active here only if the
    // program armed it again after the "Go To Positions" pass. Without that, the experiment would
    // stand still for good.
    QVERIFY(r.bench.clock().timer().isActive());
    // With the stage still again, the next tick makes a normal pass, the second one of the run.
    // The pass from "Go To Positions" was not counted.
    r.bench.scope().setHunting(Device::XDrive, 0);
    r.bench.clock().tick();
    QCOMPARE(r.bench.experiment().passesDone(), 2);
}

// A switch whose commands did not reach the board is not written down as made: the
// notes file and the list say why, the medium and its next switch stay, and each pass
// tries again (told once) until the board takes it.
void ExperimentTest::switchThatMissedTheValvesIsNotRecordedAndTriedAgain()
{
    Run r;
    r.addPosition(1, 2, 3);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.tickBox(QStringLiteral("cbSwitchSub1"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("10"));
    r.click(r.main, QStringLiteral("obMed2"));
    RecordingSerialLink *link = r.recordingValves();
    QVERIFY(link);
    r.question.answer(true); // start with the valve controller not connected
    QVERIFY(r.start(QStringLiteral("closed")));
    QCOMPARE(r.question.asked().filter(QStringLiteral("Medium switching is on")).size(), 1);
    const QString failed = QStringLiteral(
        "Error: medium not switched to SD +Leu+Met+Ura: the valve controller is not connected");
    r.nextPass();
    r.nextPass();
    r.nextPass();
    // After three failed attempts there is still no medium on record, so the state does not claim
    // one that was never fed.
    QVERIFY(!r.bench.state().currentMedium);
    QCOMPARE(r.info().filter(QStringLiteral("Error: medium not switched")), QStringList{failed});
    QCOMPARE(r.info().filter(QStringLiteral("switched")).filter(QStringLiteral("Sub ")),
             QStringList());
    QVERIFY(r.main.findChild<QLabel *>(QStringLiteral("lblProgress"))->toolTip().contains(failed)
            || r.main.findChild<QLabel *>(QStringLiteral("lblProgress"))->text().contains(failed));
    const QStringList notes = crlfLines(r.base(QStringLiteral("closed_info.txt")));
    QCOMPARE(notes.filter(QStringLiteral("Error: medium not switched")), QStringList{failed});
    QCOMPARE(notes.filter(QStringLiteral("Initial medium")), QStringList());

    r.click(r.bench.valveWindow(), QStringLiteral("enableChk"));
    QVERIFY(link->isOpen());
    // Connecting sends bytes too; they are thrown away here so that the bytes found after the pass
    // are those of the switch.
    link->clearBytes();
    r.nextPass();
    QCOMPARE(r.bench.state().currentMedium, std::optional<int>(2));
    QVERIFY(!link->bytes().isEmpty());
    const QStringList after = crlfLines(r.base(QStringLiteral("closed_info.txt")));
    QCOMPARE(after.filter(QStringLiteral("Sub 1 switched")).size(), 1);
    // The fourth pass made the switch, yet it is noted as the initial medium because none had been
    // recorded before it.
    QCOMPARE(after.filter(QStringLiteral("Initial medium: SD +Leu+Met+Ura - ")).size(), 1);
}

// With medium switching on and no board, Start asks first; no leaves everything.
void ExperimentTest::startWithoutValvesAsksFirst()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.question.answer(false);
    // The dialog has an answer ready, so the zero count below shows that the question comes before
    // the dialog and that "no" ends Start there.
    r.dialog.answer(r.base(QStringLiteral("asked")));
    r.click(r.main, QStringLiteral("btnStartExp"));
    QCOMPARE(r.question.asked(),
             QStringList{"Medium switching is on, but the valve controller is not connected. "
                         "Start anyway?"});
    QCOMPARE(r.info().last(), QStringLiteral("Start cancelled."));
    QCOMPARE(r.bench.state().expRunning, 0);
    QCOMPARE(r.dialog.timesShown(), 0);
    QVERIFY(!QFile::exists(r.base(QStringLiteral("asked_info.txt"))));
}

// With no medium chosen the first pass takes medium 1 and says so in a warning. The warning stands
// in the list, while the notes file has the usual "Initial medium" row.
void ExperimentTest::noInitialMediumFallsBackToMedium1()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.connectValves();
    QVERIFY(r.start(QStringLiteral("fallback")));
    r.nextPass();
    // No subset ticked: only the warning, and the schedule goes on as if switched.
    QVERIFY(r.info().contains(QStringLiteral("Warning: Select subset(s) to switch!")));
    QCOMPARE(r.info().filter(QStringLiteral("Warning: Initial medium set to YPD - ")).size(), 1);
    QCOMPARE(r.bench.state().currentMedium, 1);
    QCOMPARE(r.bench.state().lastSwitchTime->secsTo(*r.bench.state().nextSwitchTime), 240 * 60);
    const QStringList notes = crlfLines(r.base(QStringLiteral("fallback_info.txt")));
    // The iteration count is left as the window has it, and one pass ends the experiment, so the
    // closing row is last and the medium's row stands just before it.
    QVERIFY(notes.value(notes.size() - 2).startsWith(QStringLiteral("Initial medium: YPD - ")));
    QVERIFY(notes.last().startsWith(QStringLiteral("Acquisition terminated. - ")));
    QVERIFY(!notes.contains(QStringLiteral("Sub 1 switched")));
}

void ExperimentTest::mediumPeriodOfNoWholeMinuteKeepsTheMediumOneMinute()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.connectValves();
    r.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
    r.click(r.main, QStringLiteral("obMed2"));
    QVERIFY(r.start(QStringLiteral("short")));
    // Edited during the run: 0.4 min comes to 0 whole minutes.
    r.set(QStringLiteral("tbMed2Period"), QStringLiteral("0.4"));
    r.nextPass();
    QCOMPARE(r.bench.state().currentMedium.value_or(0), 2);
    QCOMPARE(r.info().filter(QStringLiteral("Warning: Medium 2 period")),
             QStringList{"Warning: Medium 2 period \"0.4\" is under 1 min; 1 min used"});
    // With 0 minutes the next switch would fall due at the moment of this one; the lower limit of
    // 1 min puts it 60 s later.
    QCOMPARE(r.bench.state().lastSwitchTime->secsTo(*r.bench.state().nextSwitchTime), 60);
    // The next pass starts 61 s after the switch: medium 1 goes in.
    r.nextPass();
    QCOMPARE(r.bench.state().currentMedium.value_or(0), 1);
    QCOMPARE(r.bench.state().lastSwitchTime->secsTo(*r.bench.state().nextSwitchTime), 240 * 60);
}

void ExperimentTest::stopDuringPurgeEndsPassBeforeFirstPosition()
{
    Run r;
    r.addPosition(10, 20, 0);
    r.addPosition(30, 40, 0);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.connectValves();
    r.tickBox(QStringLiteral("cbSwitchSub1"));
    // At 1 min the second switch is due 60 s after the first, so the pass 61 s later has to switch
    // the medium. That gives the test a wait in which to click Stop.
    r.set(QStringLiteral("tbMed1Period"), QStringLiteral("1"));
    r.set(QStringLiteral("tbIterations"), QStringLiteral("2"));
    r.click(r.main, QStringLiteral("obMed1"));
    QVERIFY(r.start(QStringLiteral("stop")));
    r.nextPass();
    QCOMPARE(r.bench.state().iteration, 2);
    bool stopped = false;
    r.time.setOnProcessEvents([&] {
        if (!stopped) {
            stopped = true;
            r.click(r.main, QStringLiteral("btnStopExp"));
        }
    });
    // The stage is moved away from position 1, so finding X at 10 afterwards shows that the
    // stopped pass still brought it back.
    r.bench.scope().setDrivePositionDirect(Device::XDrive, 30);
    r.bench.calls().clear();
    r.nextPass();
    QVERIFY(stopped);
    QCOMPARE(r.bench.calls().matching(QStringLiteral("StartAcquisition")).size(), 0);
    QCOMPARE(r.bench.scope().drivePosition(Device::XDrive), 10.0);
    // The stopped pass is counted as well: two passes were begun, so the number to come is 3.
    QCOMPARE(r.bench.state().iteration, 3);
    const QStringList info = r.info();
    QCOMPARE(info.mid(info.indexOf(QStringLiteral("Acquisition aborted!"))).last(),
             QStringLiteral("Acquisition terminated."));

    // A Start clicked during such a wait is refused: the pass would count itself as the
    // new experiment's first.
    r.set(QStringLiteral("tbIterations"), QStringLiteral("9"));
    r.tickBox(QStringLiteral("cbDia"));
    QVERIFY(r.start(QStringLiteral("again")));
    r.nextPass();
    bool started = false;
    r.time.setOnProcessEvents([&] {
        if (!started) {
            started = true;
            // The result is ignored on purpose: the running experiment would make it true even
            // though this Start is refused. The base path and the missing notes file below show
            // the refusal.
            r.start(QStringLiteral("third"));
        }
    });
    r.set(QStringLiteral("tbMed1Period"), QStringLiteral("1"));
    r.nextPass();
    QVERIFY(started);
    QVERIFY(r.info().contains(
        QStringLiteral("Error: a pass is switching the medium, Start once it is done")));
    QCOMPARE(r.bench.state().expBasePath, r.base(QStringLiteral("again")));
    QVERIFY(!QFileInfo::exists(r.base(QStringLiteral("third_info.txt"))));
    const QStringList z = crlfLines(r.base(QStringLiteral("stop_Zdata.txt")));
    // The first experiment's Z log has no row for pass 2, so that pass ended before it reached a
    // position.
    QCOMPARE(z.filter(QRegularExpression(QStringLiteral("^ ; 2 ; "))).size(), 0);
}

void ExperimentTest::passWithoutExperimentMovesOnlyAndTakesNoImage()
{
    Run r;
    // Without an experiment the base path is empty and the Z log is called just "_Zdata.txt",
    // relative to the current folder. Making the home folder current keeps that file out of the
    // place where the tests are run.
    QDir::setCurrent(r.home.path());
    r.addPosition(100, 200, 5);
    r.addPosition(300, 400, 6);
    r.bench.calls().clear();
    r.click(r.bench.microscopeWindow(), QStringLiteral("btnGoToPositions"));
    const QStringList calls = r.bench.calls().entries();
    // Both speeds are raised before the first move, so the order of the calls matters here as well
    // as their presence.
    QCOMPARE(calls.mid(0, 4), (QStringList{QStringLiteral("XDrive.speed=8"), QStringLiteral("YDrive.speed=8"),
                                           QStringLiteral("XDrive.position=100"),
                                           QStringLiteral("YDrive.position=200")}));
    QVERIFY(calls.contains(QStringLiteral("XDrive.speed=1")));
    QVERIFY(calls.contains(QStringLiteral("YDrive.speed=1")));
    QCOMPARE(r.bench.calls().matching(QStringLiteral("ZDrive.position=")).size(), 0);
    QCOMPARE(r.bench.calls().matching(QStringLiteral("StartAcquisition")).size(), 0);
    QVERIFY(!r.bench.hasCameraWindow());
    QVERIFY(QFileInfo::exists(r.base(QStringLiteral("_Zdata.txt"))));
    // The file is created but stays empty: the header is written by Start, and a pass without an
    // experiment adds no rows.
    QCOMPARE(QFileInfo(r.base(QStringLiteral("_Zdata.txt"))).size(), 0);
}

void ExperimentTest::failedCameraCallIsReportedAndPassGoesOn()
{
    Run r;
    r.addPosition(1, 2, 3);
    r.addPosition(4, 5, 6);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbEpi"));
    QVERIFY(r.start(QStringLiteral("cam")));
    // The failure applies to the next save only. Of the four images, two positions with two
    // channels each, the first is lost and three are written.
    r.bench.camera().setResult(QStringLiteral("SaveAsTiffEx"), 20013);
    r.nextPass();
    const QStringList errors = r.info().filter(QStringLiteral("Error: image not saved: "));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^Error: image not saved: cam_dia_pos1_t\\d{8}_\\d{6}\\.tif \\(code 20013\\)$"))
                 .match(errors.first())
                 .hasMatch(),
             qPrintable(errors.first()));
    // The pass went on: three of the four images are there.
    const QDir folder(r.home.path());
    QCOMPARE(folder.entryList({QStringLiteral("*_pos*_t*.tif")}).size(), 3);
    // The calls after the failed one have succeeded and replaced its result, so the error has to
    // be reported when it happens.
    QCOMPARE(r.bench.lastResult().code, CameraSdk::Success);
}

void ExperimentTest::unwritableZLogIsReportedAndPassStillImages()
{
    Run r;
    r.addPosition(1, 2, 3);
    r.tickBox(QStringLiteral("cbDia"));
    QVERIFY(r.start(QStringLiteral("z")));
    const QString zlog = r.base(QStringLiteral("z_Zdata.txt"));
    // Start has already made the file, so it must go before a folder can take its name. A folder
    // cannot be opened for writing whatever the user's rights, which makes the failure certain.
    QVERIFY(QFile::remove(zlog));
    QVERIFY(QDir().mkdir(zlog)); // a folder where the Z log should be
    r.nextPass();
    QCOMPARE(r.info().filter(QStringLiteral("Error: cannot write ") + zlog).size(), 1);
    QCOMPARE(QDir(r.home.path()).entryList({QStringLiteral("z_dia_pos1_t*.tif")}).size(), 1);
}

void ExperimentTest::failedAcquisitionSavesNoFrame_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("after"); // the call after which the next one fails
    QTest::addColumn<QString>("line"); // the lines told, joined by |
    QTest::addColumn<QStringList>("files");
    // The stamp is the fixture's starting time: the only pass runs at the first tick, and both
    // channels' images fall within that second.
    const QString dia = QStringLiteral("cam_dia_pos1_t20110307_140509.tif (code 20013)");
    const QString epi = QStringLiteral("cam_epi_pos1_t20110307_140509.tif (code 20013)");
    QTest::newRow("dia not started") << "StartAcquisition" << ""
                                     << "Error: image not taken: " + dia
                                     << QStringList{"cam_epi_pos1"};
    // The camera whose Dia image never came is brought back to idle: the Epi image is
    // taken with its own set-up.
    QTest::newRow("dia not complete") << "WaitForAcquisition" << ""
                                      << "Error: image not taken: " + dia
                                      << QStringList{"cam_epi_pos1"};
    // StartAcquisition is called for Dia and then for Epi. The failure is set once the Dia shutter
    // has closed, so that it hits the second call.
    QTest::newRow("epi not started") << "StartAcquisition" << "DiaShutter.Close"
                                     << "Error: image not taken: " + epi
                                     << QStringList{"cam_dia_pos1"};
    QTest::newRow("dia not saved") << "SaveAsTiffEx" << ""
                                   << "Error: image not saved: " + dia
                                   << QStringList{"cam_epi_pos1"};
}

// A failed acquisition leaves the camera holding the previous frame; saving it would
// write the wrong image under this image's name while the line says it was not saved.
void ExperimentTest::failedAcquisitionSavesNoFrame()
{
    QFETCH(QString, function);
    QFETCH(QString, after);
    QFETCH(QString, line);
    QFETCH(QStringList, files);
    Run r;
    r.addPosition(1, 2, 3);
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbEpi"));
    QVERIFY(r.start(QStringLiteral("cam")));
    bool set = false;
    if (after.isEmpty()) {
        r.bench.camera().setResult(function, 20013);
    } else {
        // The shutter delay's sleep comes between the call named and the failing one.
        r.time.setOnSleep([&](std::chrono::milliseconds) {
            // Armed a single time. Setting the failure again at a later sleep would make a further
            // call fail as well.
            if (!set && r.bench.calls().indexOf(after) >= 0) {
                r.bench.camera().setResult(function, 20013);
                set = true;
            }
        });
    }
    r.nextPass();
    r.time.setOnSleep({});
    // Comparing the whole list of error lines also shows that an image that was not taken is not
    // told a second time as not saved.
    QCOMPARE(r.info().filter(QStringLiteral("Error: image")), line.split(u'|'));
    QStringList written = QDir(r.home.path()).entryList({QStringLiteral("*_pos*_t*.tif")});
    // Cuts the time stamp off, keeping the first three parts: "cam_dia_pos1_t20110307_140509.tif"
    // becomes "cam_dia_pos1". The whole list is then compared, so a file that was written by
    // mistake fails the test.
    for (QString &name : written)
        name = name.section(QLatin1Char('_'), 0, 2);
    QCOMPARE(written, files);
}

void ExperimentTest::mediumPeriodTypedTooLongIsBounded()
{
    Run r;
    r.tickBox(QStringLiteral("cbDia"));
    r.tickBox(QStringLiteral("cbMedSwitch"));
    r.connectValves();
    r.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
    r.click(r.main, QStringLiteral("obMed1"));
    QVERIFY(r.start(QStringLiteral("long")));
    // Typed after Start, because Start itself refuses a period beyond a year. During a run the
    // value is cut to the limit with a warning, so the experiment is not lost through a typing
    // slip.
    r.set(QStringLiteral("tbMed1Period"), QStringLiteral("99999999999999999999"));
    r.nextPass();
    QCOMPARE(r.info().filter(QStringLiteral("Warning: Medium 1 period")),
             QStringList{QStringLiteral("Warning: Medium 1 period \"99999999999999999999\" is "
                                        "over 525600 min; 525600 min used")});
    QCOMPARE(r.bench.state().lastSwitchTime->secsTo(*r.bench.state().nextSwitchTime),
             525600 * 60);
    // The next switch lies a year ahead, not in the past: no switch at the next passes.
    r.nextPass();
    // Three passes in all. A due time that had overflowed into the past would bring a switch to
    // medium 2 at one of the last two, and the checks below would find it.
    r.nextPass();
    QCOMPARE(r.bench.state().currentMedium.value_or(0), 1);
    QCOMPARE(r.info().filter(QStringLiteral("Medium switched to")).size(), 0);
}

// The idle program does not wake; a running one sleeps until the instant the clock's
// second passes the due time, and at most a second at a time.
QTEST_MAIN(ExperimentTest)
#include "tst_experiment.moc"
