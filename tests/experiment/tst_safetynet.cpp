/*
 * Drives a simulated workbench, with scripted dialogs and a hand-set clock, through starting,
 * running, ending, killing and resuming experiments, and compares messages, window contents and
 * files with exact expectations. A typical test makes a home folder with its clock, builds a
 * program on it, adds positions, ticks channels, starts, and steps from pass to pass by moving the
 * clock to the due time and calling the timer handler. A crash is played by letting one program go
 * out of scope without Stop, sometimes putting an earlier picture of the folder back, and building
 * a second program on the same folder and clock. Answers to dialogs have to be queued before the
 * call that asks. Further tests call the disk space arithmetic and the state file's reader and
 * writer directly, without a workbench.
 */
#include "camera/CameraWindow.h"
#include "common/CurrentFolder.h"
#include "common/DateTimeText.h"
#include "experiment/DiskGuard.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "experiment/AcquisitionPass.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QRadioButton>
#include <QRegularExpression>

#include <climits>

#include <sys/stat.h>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// Splits strictly at CR LF, so a lone LF stays inside its line and makes a comparison fail. The
// empty piece after the final CR LF is dropped: "a\r\nb\r\n" gives two lines. A file that cannot
// be opened and an empty file both give an empty list.
QStringList crlfLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Gives nothing both when the file cannot be opened and when its content is refused. The reason of
// a refusal is dropped here; tests that need it call fromJson themselves or look at the program's
// message.
std::optional<ExperimentRecord::Saved> readState(const QString &base)
{
    QFile f(ExperimentRecord::fileName(base));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString error;
    return ExperimentRecord::fromJson(f.readAll(), &error);
}

// Decimal gigabytes, in line with the sizes the program tells. The 64-bit type matters, as 10 * GB
// does not fit into 32 bits.
constexpr std::int64_t GB = 1000 * 1000 * 1000;

// Every file of a folder, hidden ones too, by name: what a kill leaves on the disk.
using Snapshot = QMap<QString, QByteArray>;

// Reads the top level only, not subfolders. A file that cannot be opened is left out without a
// word. QMap keeps the names sorted, so two snapshots compare equal exactly when names and
// contents agree.
Snapshot snapshot(const QString &folder)
{
    Snapshot out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.insert(name, f.readAll());
    }
    return out;
}

// The folder as the snapshot holds it, and nothing else.
void restore(const QString &folder, const Snapshot &files)
{
    const QDir dir(folder);
    // Removing comes first, as a file made after the snapshot would otherwise survive beside the
    // restored ones.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        QFile::remove(dir.filePath(name));
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile f(dir.filePath(it.key()));
        if (f.open(QIODevice::WriteOnly))
            f.write(it.value());
    }
}

// "pass ; position ; channel" of every line of a Z log.
QStringList zPasses(const QString &base)
{
    QStringList out;
    // The first line is the header, so a log that holds only its header gives an empty list.
    for (const QString &line : crlfLines(base + QStringLiteral("_Zdata.txt")).mid(1)) {
        const QStringList f = line.split(QStringLiteral(" ; "));
        // A pass line has seven fields; a line with another number, such as one cut off in the
        // middle, is passed over. Fields 1, 2 and 6 make "3;2;0" for pass 3, position 2, channel
        // 0, where channel 0 is Dia and 1 is Epi.
        if (f.size() == 7)
            out << f[1] + QLatin1Char(';') + f[2] + QLatin1Char(';') + f[6];
    }
    return out;
}

} // namespace

class SafetyNetTest : public QObject
{
    Q_OBJECT

    // One program on a home folder that may outlive it.
    struct Program
    {
        // The order of these members matters. The bench is built with references to the clock, the
        // dialog and the question, so they are declared before it and, as members are destroyed in
        // reverse, outlive it. The clock is only referred to, which lets a second program go on at
        // the time where the first one stopped. The main window belongs to the bench.
        ManualTimeSource &time;
        ScriptedSaveDialog dialog;
        ScriptedQuestion question;
        SimulatedWorkbench bench;
        MainWindow &main;

        Program(ManualTimeSource &clock, const QString &home)
            : time(clock)
            , bench(clock, dialog, WorkbenchFixture::options(home, &question), true)
            , main(bench.mainWindow())
        {
            // A fixed, ample figure keeps the real disk of the machine out of the tests. Tests
            // about space feed their own figure afterwards, which replaces this one.
            WorkbenchFixture::feedFreeSpace(bench, WorkbenchFixture::PlentyOfFreeSpace);
        }

        // Calls the timer's handler directly, so a pass runs inside this call and no event loop
        // has to turn.
        void tick() { main.TimerPositionTimeLapse_Timer(); }
        QStringList info() { return WorkbenchFixture::lines(main, QStringLiteral("lstInfo")); }
        QString progress()
        {
            return main.findChild<QLabel *>(QStringLiteral("lblProgress"))->text();
        }
        void set(const QString &name, const QString &text)
        {
            WorkbenchFixture::setText(main, name, text);
        }
        void tickBox(const QString &name, bool on = true)
        {
            main.findChild<QCheckBox *>(name)->setChecked(on);
        }
        void addPosition(double x, double y, double z)
        {
            // The button takes the place where the drives stand, so all three are set before the
            // click. Asking for the microscope window also makes it, which matters to tests that
            // check whether that window exists.
            bench.scope().setDrivePositionDirect(Device::XDrive, x);
            bench.scope().setDrivePositionDirect(Device::YDrive, y);
            bench.scope().setDrivePositionDirect(Device::ZDrive, z);
            WorkbenchFixture::click(bench.microscopeWindow(), QStringLiteral("btnAddPosition"));
        }
        bool start(const QString &base)
        {
            // The file name has to be queued before the click, because the click runs the whole
            // Start, dialogs included. Questions that a Start may raise are queued by the caller
            // for the same reason.
            dialog.answer(base);
            // Valves are connected only when no valve window exists yet. A test that sets up its
            // own valve window first therefore keeps its port and its connection.
            if (!bench.hasValveWindow())
                WorkbenchFixture::connectValves(bench);
            WorkbenchFixture::click(main, QStringLiteral("btnStartExp"));
            // This tells that some experiment runs, not that this Start succeeded: when a Start
            // over a running experiment is declined, the old one goes on and the result is still
            // true. Tests of that case look at the messages and files instead.
            return bench.state().expRunning == 1;
        }
        void nextPass()
        {
            const auto due = bench.state().nextAcquTime;
            // The clock moves only when the due time is not yet passed, and then to one second
            // beyond it: due 12:01:00 gives 12:01:01. An overdue pass runs at the present time, so
            // long passes follow each other without a gap. Without a due time the tick alone is
            // made.
            if (due && time.now() <= *due)
                time.setNow(due->addSecs(1));
            tick();
        }
        void setFree(std::function<std::int64_t()> free)
        {
            // The function is asked anew at each check, so a test can change the figure between
            // passes. The folder is ignored, and the optional always holds a value: unknown space
            // cannot be played through here.
            main.experiment().setFreeSpace(
                [free](const QString &) -> std::optional<std::int64_t> { return free(); });
        }
    };

    struct Home
    {
        // The folder is deleted when the Home is destroyed, so a Home is declared before the
        // programs that use it and goes after them. It also holds the clock, so time runs on from
        // one program to the next.
        QTemporaryDir dir;
        ManualTimeSource time;
        QString base(const QString &name) const { return QDir(dir.path()).filePath(name); }
    };

private Q_SLOTS:
    // Qt Test finds the tests through these slots. A slot ending in _data fills a table, and the
    // slot of the same name without the ending runs once for each of its rows, with fresh objects
    // each time.
    void notesSayHowTheRunEnded_data();
    void notesSayHowTheRunEnded();
    void recordsAreWrittenOnlyAsRegularFilesAtTheirNames_data();
    void recordsAreWrittenOnlyAsRegularFilesAtTheirNames();
    void expectedEndFollowsStepAndPassTime();
    void startWarnsAndAsksWhenTheRunDoesNotFit_data();
    void startWarnsAndAsksWhenTheRunDoesNotFit();
    void lowSpaceDuringARunIsToldOncePerFall();
    void sizesAreToldInGigabytesOrMegabytes_data();
    void sizesAreToldInGigabytesOrMegabytes();
    void startQuestionCarriesTheFigures();
    void imagesCountedFromTheChannelSchedule_data();
    void imagesCountedFromTheChannelSchedule();
    void stateFileFollowsEveryPassAndSwitchAndEnds();
    void stopMarksTheStateEnded();
    void stateFileKeepsNamesBesideTheFormerList();
    void damagedStateIsRefusedWithALine_data();
    void damagedStateIsRefusedWithALine();
    void resumeGoesOnWhereTheDeadProgramStopped();
    void decliningTheResumeLeavesEverything();
    void homeRecordNamesAPlainBasePath_data();
    void homeRecordNamesAPlainBasePath();
    void killedAtAStepResumesWithoutRepeatingOrReplacing_data();
    void killedAtAStepResumesWithoutRepeatingOrReplacing();
    void imageNameTakenGetsASuffix();
    void startAsksBeforeOverwritingAnEarlierRun_data();
    void startAsksBeforeOverwritingAnEarlierRun();
    void resumeRestoresTheInstrumentWindows();
    void resumeTellsAValveControllerThatCannotConnect();
    void resumeQuestionShowsTheBasePathAsItIs();
};

// Checks the expected end in three states of knowledge: no pass timed yet, one long pass timed,
// and a long and a short one averaged. Pass times are measured on the simulated clock, which the
// camera's exposure moves on, so the expected figures follow from what the passes really took.
void SafetyNetTest::expectedEndFollowsStepAndPassTime()
{
    Home h;
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("4"));
    // Before any pass: passes taken as instant, step + 1 s apart, the first at once.
    QVERIFY(p.start(h.base(QStringLiteral("e"))));
    // Four passes have three gaps, and each is the 60 s step plus 1 s: the last one starts, and by
    // this estimate ends, 183 s from now.
    QVERIFY2(p.progress().contains(QStringLiteral("expected end after ")
                                   + DateTimeText::dateAndTime(h.time.now().addSecs(3 * 61))),
             qPrintable(p.progress()));

    // Passes of 90 s, longer than the 60 s step, follow each other.
    WorkbenchFixture::setText(p.bench.cameraWindow(), QStringLiteral("tbDiaExposure"),
                              QStringLiteral("90000"));
    const QDateTime passStart = h.time.now(); // the first pass is due at once
    p.nextPass();
    // Measured rather than taken as 90 s, since a pass may spend time on more than its exposure.
    const qint64 took = passStart.secsTo(h.time.now());
    QVERIFY(took >= 90);
    // Three passes are left and each outlasts the step, so they follow each other: the last begins
    // after 2 * took and ends took later. With a pass of 90 s that is 270 s from now.
    QVERIFY2(p.progress().contains(
                 QStringLiteral("expected end after ")
                 + DateTimeText::dateAndTime(h.time.now().addSecs(2 * took + took))),
             qPrintable(p.progress()));

    // Short passes again: the mean of the two timed passes is still above the step.
    WorkbenchFixture::setText(p.bench.cameraWindow(), QStringLiteral("tbDiaExposure"),
                              QStringLiteral("50"));
    // After the long first pass the second is overdue, so nextPass leaves the clock alone and this
    // is also the time at which the second pass begins.
    const QDateTime secondStart = h.time.now();
    p.nextPass();
    const qint64 second = secondStart.secsTo(h.time.now());
    // The third pass waits for its due time, 61 s after the second began; the fourth
    // follows a step + 1 s later and takes the mean of the two timed passes.
    const qint64 fourthEnds = 61 + qint64(std::ceil(61 + double(took + second) / 2));
    QVERIFY2(p.progress().contains(QStringLiteral("expected end after ")
                                   + DateTimeText::dateAndTime(secondStart.addSecs(fourthEnds))),
             qPrintable(p.progress()));
    QVERIFY(p.progress().startsWith(QStringLiteral("Pass 2 of 4 done")));
}

void SafetyNetTest::startWarnsAndAsksWhenTheRunDoesNotFit_data()
{
    QTest::addColumn<qint64>("free"); // -1: cannot be told
    QTest::addColumn<int>("binning"); // 0: camera window not open
    QTest::addColumn<int>("answer");  // -1: not asked
    QTest::addColumn<QString>("line"); // a %1 stands for the folder
    QTest::addColumn<bool>("starts");

    // 10 positions x 100 passes of Dia: 1000 full frames of 0.53 MB.
    const QString needs =
        QStringLiteral("Warning: the experiment needs about 532 MB, the folder has 100 MB free");
    // GB / 10 in the rows below is 100 000 000 bytes, the "100 MB" of the message. An answer of 0
    // declines the question and 1 accepts it; in rows with -1 nothing may be asked.
    QTest::newRow("fits") << qint64(10 * GB) << 0 << -1 << QString() << true;
    QTest::newRow("too small, declined") << qint64(GB / 10) << 0 << 0 << needs << false;
    QTest::newRow("too small, go on") << qint64(GB / 10) << 0 << 1 << needs << true;
    // Binned 4 x 4 the frames are 41 kB: 41 MB fit.
    QTest::newRow("binned frames fit") << qint64(GB / 10) << 4 << -1 << QString() << true;
    // Said, and no reason to hold the run back.
    QTest::newRow("free space unknown")
        << qint64(-1) << 0 << -1 << QStringLiteral("Warning: the free space of %1 cannot be told")
        << true;
}

// Feeds a chosen free space, starts 1000 frames' worth of imaging and checks the three outcomes
// together: what is asked, what line is written, and whether the run starts.
void SafetyNetTest::startWarnsAndAsksWhenTheRunDoesNotFit()
{
    QFETCH(qint64, free);
    QFETCH(int, binning);
    QFETCH(int, answer);
    QFETCH(QString, line);
    QFETCH(bool, starts);

    Home h;
    Program p(h.time, h.dir.path());
    // The positions multiply the need: 10 positions times 100 passes times one Dia frame each make
    // the 1000 frames.
    for (int i = 0; i < 10; ++i)
        p.addPosition(i * 10, 0, 0);
    if (binning > 0) {
        // Both directions are binned, as the frame shrinks with each of them. In rows with 0 this
        // code does not ask for the camera window, so the estimate has to do without it.
        for (const char *box : {"tbHbinDia", "tbVbinDia"})
            WorkbenchFixture::setText(p.bench.cameraWindow(), QLatin1String(box),
                                      QString::number(binning));
    }
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("100"));
    WorkbenchFixture::feedFreeSpace(p.bench, free < 0 ? std::nullopt
                                                      : std::optional<std::int64_t>(free));
    // An answer is queued only where a question is expected; the check of the asked questions
    // below catches one that comes unexpectedly.
    if (answer >= 0)
        p.question.answer(answer == 1);
    QCOMPARE(p.start(h.base(QStringLiteral("e"))), starts);
    // The question carries the figures of the line.
    QCOMPARE(p.question.asked(),
             answer >= 0 ? QStringList{QStringLiteral("The images need about 532 MB; the folder "
                                                      "has 100 MB free. Start anyway?")}
                         : QStringList());
    // Only a line with a place marker is filled in, because QString::arg on a text without one
    // prints a warning. The folder is a temporary one, so its name cannot stand in the table.
    const QString told = line.contains(QLatin1String("%1")) ? line.arg(h.dir.path()) : line;
    QCOMPARE(p.info().contains(told), !line.isEmpty());
    // A declined Start has to end before it makes any file, so that no notes tell of a run that
    // did not take place.
    if (!starts) {
        QCOMPARE(p.info().last(), QStringLiteral("Start cancelled."));
        QVERIFY(!QFile::exists(h.base(QStringLiteral("e_info.txt"))));
    }
}

// The warning belongs to the fall below the limit, not to the state of being below it. It comes
// once, stays away while the space remains low, and may come again only after the space has
// recovered.
void SafetyNetTest::lowSpaceDuringARunIsToldOncePerFall()
{
    Home h;
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("6"));
    // One full frame per pass: the next two need about 1.06 MB.
    std::int64_t free = 10 * GB;
    // The variable is captured by reference, so each assignment in the loop below is what the next
    // pass sees.
    p.setFree([&free] { return free; });
    QVERIFY(p.start(h.base(QStringLiteral("e"))));
    const QString low = QStringLiteral("Warning: free space is below what the next two "
                                       "passes need (%1 free)");
    // One frame is about 0.53 MB, so the limit is about 1.06 MB. 1 000 000 is below it and is
    // told; 900 000 is still below and is not; 10 GB lifts the hold; 500 000 is a new fall and is
    // told; 400 000 is silent again.
    const std::int64_t frees[] = {1'000'000, 900'000, 10 * GB, 500'000, 400'000};
    // Each entry is the whole list of warnings so far, not only those of its pass, so a repeated
    // warning and a missing one both show.
    const QStringList told[] = {{low.arg("1.0 MB")},
                                {low.arg("1.0 MB")},
                                {low.arg("1.0 MB")},
                                {low.arg("1.0 MB"), low.arg("0.5 MB")},
                                {low.arg("1.0 MB"), low.arg("0.5 MB")}};
    // Six passes are set and five are made, so the experiment is still running in each round of
    // the loop.
    for (int i = 0; i < 5; ++i) {
        free = frees[i];
        p.nextPass();
        // The filter text leaves out the warnings given at Start, which begin with other words.
        const QStringList lines = p.info().filter(QStringLiteral("Warning: free space"));
        QCOMPARE(lines, told[i]);
    }
}

void SafetyNetTest::sizesAreToldInGigabytesOrMegabytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    // Gigabytes carry one decimal: 12.44 becomes "12.4 GB". The unit changes at exactly 1e9 bytes,
    // as the next two rows show from both sides.
    QTest::newRow("gigabytes") << 12.44e9 << "12.4 GB";
    QTest::newRow("one gigabyte") << 1e9 << "1.0 GB";
    // A tenth of a gigabyte would call these "0.0 GB" or "1.0 GB".
    QTest::newRow("just below a gigabyte") << 999.4e6 << "999 MB";
    // Larger megabyte figures lose their decimal and small ones keep it. The rows fix this for 40
    // and 4.4 but leave open where between them the change lies.
    QTest::newRow("megabytes") << 40e6 << "40 MB";
    QTest::newRow("a few megabytes") << 4.44e6 << "4.4 MB";
    QTest::newRow("below a megabyte") << 4e5 << "0.4 MB";
    QTest::newRow("nothing") << 0.0 << "0.0 MB";
}

void SafetyNetTest::sizesAreToldInGigabytesOrMegabytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(DiskGuard::sizeText(bytes), text);
}

// Calls the guard alone, with a function in place of the disk, so the folder "/data" need not
// exist. At about 0.532 MB a frame, 23 300 frames come to about 12 400 MB, told as 12.4 GB,
// against 3.1 GB free.
void SafetyNetTest::startQuestionCarriesTheFigures()
{
    // 100 positions x 233 passes of Dia: 23 300 full frames.
    DiskGuard guard([](const QString &) { return std::optional<std::int64_t>(3'100'000'000); });
    DiskGuard::Run run;
    run.positions = 100;
    run.dia = true;
    run.diaPeriod = 60;
    run.passes = 233;
    const DiskGuard::StartCheck check = guard.checkStart(QStringLiteral("/data"), run);
    QVERIFY(!check.fits);
    QCOMPARE(check.question, QStringLiteral("The images need about 12.4 GB; the folder has "
                                            "3.1 GB free. Start anyway?"));
}

void SafetyNetTest::imagesCountedFromTheChannelSchedule_data()
{
    QTest::addColumn<bool>("dia");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<double>("diaPeriod");
    QTest::addColumn<double>("epiPeriod");
    QTest::addColumn<double>("passes");
    QTest::addColumn<double>("diaImages");
    QTest::addColumn<double>("epiImages");

    // A disabled channel counts no images, whatever its period. The expected counts are for one
    // position; the test multiplies them.
    QTest::newRow("dia only") << true << false << 60.0 << 60.0 << 7.0 << 7.0 << 0.0;
    QTest::newRow("equal periods") << true << true << 60.0 << 60.0 << 7.0 << 7.0 << 7.0;
    // Epi at passes 1, 4 and 7.
    QTest::newRow("epi three times slower") << true << true << 60.0 << 180.0 << 7.0 << 7.0 << 3.0;
    // The faster channel sets the step of 60 s, so a Dia period of 120 s means every second pass.
    // Passes 1, 3 and 5 of five take Dia, which makes three images, while Epi is taken in all
    // five.
    QTest::newRow("dia slower") << true << true << 120.0 << 60.0 << 5.0 << 3.0 << 5.0;
    // A count of passes below one still gives one image of an enabled channel, so the need of a
    // run that has begun is not reckoned as nothing.
    QTest::newRow("below one pass") << false << true << 60.0 << 60.0 << 0.0 << 0.0 << 1.0;
}

void SafetyNetTest::imagesCountedFromTheChannelSchedule()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(double, diaPeriod);
    QFETCH(double, epiPeriod);
    QFETCH(double, passes);
    QFETCH(double, diaImages);
    QFETCH(double, epiImages);
    DiskGuard::Run run;
    // The image counts do not depend on the number of positions, but the bytes do. In the row with
    // 7 Dia and 3 Epi images, 10 images at 3 positions make 30 frames. The other positions of the
    // check stay equal, so a factor applied twice would show.
    run.positions = 3;
    run.dia = dia;
    run.epi = epi;
    run.diaPeriod = diaPeriod;
    run.epiPeriod = epiPeriod;
    const DiskGuard::Images images = DiskGuard::imagesFor(run, passes);
    QCOMPARE(images.dia, diaImages);
    QCOMPARE(images.epi, epiImages);
    QCOMPARE(DiskGuard::bytesFor(run, passes),
             3 * (diaImages + epiImages) * double(DiskGuard::ImageBytes));
}

// Reads the state file back at each stage of a short run: after Start, inside the first pass,
// after it, after a change of medium and at the end. The file is what a later program has to go
// by, so it may not lag behind the running state.
void SafetyNetTest::stateFileFollowsEveryPassAndSwitchAndEnds()
{
    Home h;
    Program p(h.time, h.dir.path());
    p.addPosition(10, 20, 30);
    p.addPosition(40, 50, 60);
    p.tickBox(QStringLiteral("cbDia"));
    p.tickBox(QStringLiteral("cbMedSwitch"));
    p.tickBox(QStringLiteral("cbSwitchSub2"));
    // The period is in minutes. Together with the 60 s step it puts the change to medium 2 at the
    // third pass.
    p.set(QStringLiteral("tbMed1Period"), QStringLiteral("2"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("4"));
    p.set(QStringLiteral("tbExpName"), QStringLiteral("yeast"));
    const QString base = h.base(QStringLiteral("e"));
    QVERIFY(p.start(base));

    // The home folder names the experiment; its state is there from Start on.
    QFile record(ExperimentRecord::homeRecordName(h.dir.path()));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(record.readAll()).object().value("basePath").toString(),
             base);
    auto saved = readState(base);
    QVERIFY(saved);
    QVERIFY(!saved->ended);
    // iteration is the number of the pass to be made next, passesDone the number already made.
    // Right after Start they are therefore 1 and 0, and after the first pass 2 and 1.
    QCOMPARE(saved->iteration, 1);
    QCOMPARE(saved->passesDone, 0);
    QCOMPARE(saved->settings.experimentName, QStringLiteral("yeast"));
    QCOMPARE(saved->positions, (QList<Position>{{10, 20, 30}, {40, 50, 60}}));
    // The subset list counts from zero: the box cbSwitchSub2 is entry 1.
    QVERIFY(saved->settings.switchSubset[1] && !saved->settings.switchSubset[0]);

    // A switch is on disk before the pass that follows it has imaged: a crash inside
    // that pass still finds it.
    // The last sleep of the tick is the pass's own.
    std::optional<ExperimentRecord::Saved> during;
    // The hook runs at each simulated sleep and overwrites the last reading, so what remains is
    // the file as it stood during the last sleep of the tick.
    h.time.setOnSleep([&](std::chrono::milliseconds) { during = readState(base); });
    p.nextPass();
    // The hook is taken off again, as it would replace the reading at each later pass.
    h.time.setOnSleep({});
    QVERIFY(during);
    QCOMPARE(during->currentMedium, std::optional<int>(1));
    QVERIFY(during->nextSwitchTime);
    saved = readState(base);
    QCOMPARE(saved->iteration, 2);
    QCOMPARE(saved->passesDone, 1);
    QCOMPARE(saved->nextAcquTime, p.bench.state().nextAcquTime);
    QCOMPARE(saved->currentMedium, std::optional<int>(1));

    // Passes come about 61 s apart, so the third runs about 122 s after the first. That is beyond
    // the 2 min of medium 1, while the second, at about 61 s, was not.
    p.nextPass();
    p.nextPass();
    QVERIFY(readState(base)->currentMedium == 2); // switched after 2 min
    p.nextPass();
    QCOMPARE(p.bench.state().expRunning, 0);
    saved = readState(base);
    QVERIFY(saved->ended);
    QCOMPARE(saved->passesDone, 4);
    // Written whole, then renamed: nothing else is left beside it.
    QCOMPARE(QDir(h.dir.path()).entryList({QStringLiteral("e_state*")}),
             QStringList{QStringLiteral("e_state.json")});
    QString error;
    // The record in the home folder is still there, but its experiment has ended, so nothing is
    // offered. The empty error sets this apart from a state that could not be read.
    QVERIFY(!ExperimentRecord::readUnended(h.dir.path(), &error));
    QVERIFY(error.isEmpty());
}

// Follows the ended mark through the ways a run can be left by the operator. What counts at the
// next program start is readUnended, so it is checked beside the mark itself.
void SafetyNetTest::stopMarksTheStateEnded()
{
    Home h;
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("9"));
    const QString base = h.base(QStringLiteral("e"));
    QVERIFY(p.start(base));
    p.nextPass();
    QString error;
    // The state counts as unended while the run goes on. Without this check the one after Stop
    // could pass for a wrong reason, such as a record that was not written.
    QVERIFY(ExperimentRecord::readUnended(h.dir.path(), &error));
    WorkbenchFixture::click(p.main, QStringLiteral("btnStopExp"));
    QVERIFY(readState(base)->ended);
    QVERIFY(!ExperimentRecord::readUnended(h.dir.path(), &error));
    // A pass clicked by hand after Stop does not bring the state back.
    p.main.experiment().runPass();
    QVERIFY(readState(base)->ended);

    // A Start over a running experiment ends the state of the one it replaces.
    QVERIFY(p.start(h.base(QStringLiteral("f"))));
    p.nextPass();
    // One answer is enough, as the new name has no files yet and no question about overwriting
    // follows.
    p.question.answer(true); // "An experiment is running ... End it and start a new one?"
    const QString next = h.base(QStringLiteral("g"));
    QVERIFY(p.start(next));
    QVERIFY(readState(h.base(QStringLiteral("f")))->ended);
    // After the replacement the home folder names the new experiment, which is the one a later
    // program would take up.
    const auto unended = ExperimentRecord::readUnended(h.dir.path(), &error);
    QVERIFY(unended);
    QCOMPARE(unended->basePath, next);
}

// Writes a state and reads it back, then reads a text in the older form. Both directions count:
// names have to survive the round trip, and files without them have to stay readable.
void SafetyNetTest::stateFileKeepsNamesBesideTheFormerList()
{
    ExperimentRecord::Saved saved;
    saved.basePath = QStringLiteral("/tmp/x");
    saved.settings.dia = true;
    saved.baseInterval = 60;
    saved.positions = {{10, 20, 30}, {40, 50, 60, QStringLiteral("well B3")}};
    // The stage part is optional and starts out empty, so it is given a value before its subsets
    // are filled in.
    saved.stage = StageSettings{};
    saved.stage->subsets = {{2, {{1, 2, 3, QStringLiteral("C7")}, {4, 5, 6}}, 1, 8, 1, 12}};
    const QByteArray json = ExperimentRecord::toJson(saved);
    // A position without a name is written as it always was.
    QVERIFY2(json.contains(R"("positions":[[10,20,30],[40,50,60,"well B3"]])"), json.constData());
    QString error;
    const std::optional<ExperimentRecord::Saved> back = ExperimentRecord::fromJson(json, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->positions, saved.positions);
    QCOMPARE(back->stage->subsets, saved.stage->subsets);

    // A state written before positions had names.
    const QByteArray former = R"({"version":1,"ended":false,"basePath":"/tmp/x",
        "settings":{"dia":true,"iterations":"5"},"iteration":1,"passesDone":0,"diaOn":1,
        "epiOn":0,"baseInterval":60,"positions":[[1520.5,-310,3702.25],[0,0,0]]})";
    const std::optional<ExperimentRecord::Saved> old = ExperimentRecord::fromJson(former, &error);
    QVERIFY2(old, qPrintable(error));
    QCOMPARE(old->positions, (QList<Position>{{1520.5, -310, 3702.25}, {0, 0, 0}}));
}

void SafetyNetTest::damagedStateIsRefusedWithALine_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");

    // The smallest state that is accepted. Each damaged row is made from it, so the cause of a
    // refusal is the row's own change.
    ExperimentRecord::Saved good;
    good.basePath = QStringLiteral("/tmp/x");
    good.settings.dia = true;
    good.settings.iterations = QStringLiteral("5");
    good.iteration = 1;
    good.baseInterval = 60;
    const QByteArray valid = ExperimentRecord::toJson(good);
    // Parses the valid text anew at each call, changes one key, or adds it if absent, and writes
    // the result. No row therefore carries over the damage of another.
    auto edited = [&valid](const char *key, const QJsonValue &value) {
        QJsonObject o = QJsonDocument::fromJson(valid).object();
        o.insert(QLatin1String(key), value);
        return QJsonDocument(o).toJson();
    };
    // The loop includes MaxCount itself, which makes one position more than is allowed: 32768
    // where 32767 is the limit named in the message.
    QJsonArray tooMany;
    for (int i = 0; i <= PositionList::MaxCount; ++i)
        tooMany.append(QJsonArray{0, 0, 0});

    // The empty reason stands for a text that comes from the JSON parser; the test then checks
    // only that the file is named in an error line.
    QTest::newRow("not json") << QByteArray("{ half") << QString();
    QTest::newRow("other version") << edited("version", 7)
                                   << QStringLiteral("not an experiment state of this program");
    QTest::newRow("too many positions") << edited("positions", tooMany)
                                        << QStringLiteral("more than 32767 positions");
    QTest::newRow("position of two numbers")
        << edited("positions", QJsonArray{QJsonArray{1, 2}})
        << QStringLiteral("a position is not X, Y, Z");
    QTest::newRow("a name that is no text")
        << edited("positions", QJsonArray{QJsonArray{1, 2, 3, 4}})
        << QStringLiteral("a position's name is damaged");
    QTest::newRow("a name with a line break")
        << edited("positions", QJsonArray{QJsonArray{1, 2, 3, QStringLiteral("B\n3")}})
        << QStringLiteral("a position's name is damaged");
    QTest::newRow("a position of five members")
        << edited("positions", QJsonArray{QJsonArray{1, 2, 3, QStringLiteral("B3"), 5}})
        << QStringLiteral("a position is not X, Y, Z");
    QTest::newRow("negative pass") << edited("iteration", -3)
                                   << QStringLiteral("a pass counter is damaged");
    // The number is whole and positive but beyond a 32-bit int, so it has to be checked before it
    // is converted.
    QTest::newRow("pass beyond int") << edited("passesDone", 1e12)
                                     << QStringLiteral("a pass counter is damaged");
    QTest::newRow("step beyond a year") << edited("baseInterval", 1e300)
                                        << QStringLiteral("the time-lapse step is damaged");
    QTest::newRow("a JSON array") << QByteArray("[1, 2]") << QStringLiteral("not a JSON object");
    QTest::newRow("a channel of the wrong kind")
        << edited("settings", QJsonObject{{QStringLiteral("dia"), QStringLiteral("yes")}})
        << QStringLiteral("dia is not true or false");
    // What no real run can hold: counters beyond the iterations, times beyond any date
    // or far beyond the run.
    QJsonObject counters = QJsonDocument::fromJson(edited("iteration", INT_MAX)).object();
    // Both counters fit an int and agree with each other, pass 2147483647 being next after
    // 2147483646 done. Only the comparison with the five iterations can refuse them.
    counters.insert(QStringLiteral("passesDone"), INT_MAX - 1);
    QTest::newRow("counters at the end of an int")
        << QJsonDocument(counters).toJson()
        << QStringLiteral("the pass counters are beyond the iterations (2147483646 passes done "
                          "of 5)");
    QTest::newRow("a time of 1e300") << edited("nextAcquTime", 1e300)
                                     << QStringLiteral("a time is damaged");
    // In milliseconds since 1970 this is about 199 600 years, which gives the year 201600. A date
    // can still hold it, unlike 1e300, so it is the comparison with the experiment's own times
    // that has to catch it.
    const double year201600 = 6.3e15;
    QTest::newRow("next pass in the year 201600")
        << edited("nextAcquTime", year201600)
        << QStringLiteral("a time lies outside the experiment (");
    QTest::newRow("a medium 3") << edited("currentMedium", 3)
                                << QStringLiteral("a medium is neither 1 nor 2");
    // The base path is the home record's; the state file may not send the run elsewhere.
    QTest::newRow("another base path") << edited("basePath", QStringLiteral("/tmp/../../e"))
                                       << QStringLiteral("names another base path than ");
}

// Puts a damaged state where the home record points and starts a program on it. The refusal has to
// come as one line before the operator is asked anything, and no experiment may run.
void SafetyNetTest::damagedStateIsRefusedWithALine()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    QString error;
    QVERIFY(ExperimentRecord::writeHomeRecord(h.dir.path(), base, &error));
    QFile state(ExperimentRecord::fileName(base));
    QVERIFY(state.open(QIODevice::WriteOnly));
    // The state names the base path of its home record unless a row says otherwise.
    state.write(QByteArray(json).replace("/tmp/x", base.toUtf8()));
    state.close();

    Program p(h.time, h.dir.path());
    p.main.offerResume();
    QVERIFY(p.question.asked().isEmpty());
    const QString line = p.info().last();
    QVERIFY2(line.startsWith(QStringLiteral("Error: cannot read ") + state.fileName()),
             qPrintable(line));
    // A reason that ends in a space or an opening bracket is followed by a path or times that
    // differ from run to run, so it is looked for inside the line. Other reasons have to close the
    // line.
    if (reason.endsWith(QLatin1Char(' ')) || reason.endsWith(QLatin1Char('(')))
        QVERIFY2(line.contains(reason), qPrintable(line));
    else if (!reason.isEmpty())
        QVERIFY2(line.endsWith(reason), qPrintable(line));
    QCOMPARE(p.bench.state().expRunning, 0);
}

// The main resume test: a run of six passes loses its program after two, and a second program
// finishes it. It checks the question, the windows, the medium, the notes, the Z log and the
// images, each time that the second half joins the first without loss or repetition.
void SafetyNetTest::resumeGoesOnWhereTheDeadProgramStopped()
{
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    QDateTime downAt;
    {
        Program first(h.time, h.dir.path());
        first.addPosition(10, 20, 30);
        first.addPosition(40, 50, 60);
        // Positions count from zero here, so the name goes to the second one. The first stays
        // without a name, which lets the list below show both forms.
        QVERIFY(first.bench.microscopeController().setPositionName(1, QStringLiteral("B3")));
        first.tickBox(QStringLiteral("cbDia"));
        first.tickBox(QStringLiteral("cbEpi"));
        // Twice the 60 s step, so Epi is imaged at every other pass: 1, 3 and 5. The first resumed
        // pass is 3, so the resume has to keep this rhythm.
        first.set(QStringLiteral("tbTLIntervalEpi"), QStringLiteral("120"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("6"));
        first.tickBox(QStringLiteral("cbMedSwitch"));
        first.tickBox(QStringLiteral("cbSwitchSub1"));
        first.set(QStringLiteral("tbMed1Period"), QStringLiteral("3"));
        first.set(QStringLiteral("tbRemarks"), QStringLiteral("two lines\nof remarks"));
        first.bench.cameraWindow();
        QVERIFY(first.start(base));
        first.nextPass();
        first.nextPass();
        // The program dies here: nothing more is written, nothing is stopped.
        downAt = h.time.now();
        QCOMPARE(first.bench.state().iteration, 3);
    }
    const QStringList notesBefore = crlfLines(base + QStringLiteral("_info.txt"));
    const QStringList zBefore = crlfLines(base + QStringLiteral("_Zdata.txt"));

    // Down for a little over three steps: the pass due runs at once, two are missed.
    h.time.setNow(downAt.addSecs(61 * 3 + 5));
    // With the current folder moved elsewhere, files found by a relative name would end up in the
    // wrong place. The resumed run has to use the full base path.
    QVERIFY(CurrentFolder::set(QDir::rootPath()));
    Program second(h.time, h.dir.path());
    // The recording link has to be in place before the resume is offered, because accepting it
    // connects the valves at once.
    WorkbenchFixture::recordingValves(second.bench);
    second.question.answer(true);
    second.main.offerResume();
    QCOMPARE(second.question.asked().size(), 1);
    const QString asked = second.question.asked().first();
    QVERIFY2(asked.contains(base), qPrintable(asked));
    const QString resumed =
        QStringLiteral("Resumed acquisition - ") + DateTimeText::dateAndTime(h.time.now());
    const QString missed = QStringLiteral("Passes missed while the program was down: 2");
    QVERIFY(second.info().contains(resumed));
    QVERIFY(second.info().contains(missed));
    QCOMPARE(second.bench.state().expRunning, 1);

    // Settings and positions back in the windows.
    QVERIFY(second.main.findChild<QCheckBox *>(QStringLiteral("cbEpi"))->isChecked());
    // The channel boxes are locked while an experiment runs, so the resumed window has to lock
    // them just as Start does.
    QVERIFY(!second.main.findChild<QCheckBox *>(QStringLiteral("cbEpi"))->isEnabled());
    QCOMPARE(second.main.findChild<QLineEdit *>(QStringLiteral("tbIterations"))->text(),
             QStringLiteral("6"));
    QVERIFY(second.main.findChild<QCheckBox *>(QStringLiteral("cbSwitchSub1"))->isChecked());
    QCOMPARE(second.main.findChild<QPlainTextEdit *>(QStringLiteral("tbRemarks"))->toPlainText(),
             QStringLiteral("two lines\nof remarks"));
    QCOMPARE(second.bench.microscopeController().positions().records(),
             (QList<Position>{{10, 20, 30}, {40, 50, 60, QStringLiteral("B3")}}));
    QCOMPARE(WorkbenchFixture::lines(second.bench.microscopeWindow(),
                                     QStringLiteral("lstPositions")),
             (QStringList{QStringLiteral("X:10  Y:20  Z:30"),
                          QStringLiteral("X:40  Y:50  Z:60  Name:B3")}));

    // The pass that fell due runs at the next tick, as pass 3 with Epi (at every other
    // pass); the medium, due after 3 min, switches before it.
    // The valve controller is connected again, as it was when the program died.
    QVERIFY(second.bench.valveWindow().isConnected());
    // A bare tick, without moving the clock, shows that the pass is already due at the time of the
    // resume.
    second.tick();
    QCOMPARE(second.bench.state().iteration, 4);
    QCOMPARE(second.bench.state().currentMedium, std::optional<int>(2));
    QCOMPARE(second.info().filter(QStringLiteral("Medium switched to SD +Leu+Met+Ura - ")).size(),
             1);
    while (second.bench.state().expRunning == 1)
        second.nextPass();
    QCOMPARE(second.info().last(), QStringLiteral("Acquisition terminated."));

    // The notes file and the Z log go on whole from where they were.
    const QStringList notes = crlfLines(base + QStringLiteral("_info.txt"));
    // The old lines have to be an unchanged beginning of the new file, which proves that the
    // resume appends and does not write the file anew.
    QCOMPARE(notes.mid(0, notesBefore.size()), notesBefore);
    QCOMPARE(notes.mid(notesBefore.size(), 2), (QStringList{resumed, missed}));
    // Resumed, not started again.
    QVERIFY(notes.mid(notesBefore.size()).filter(QStringLiteral("Start acquisition")).isEmpty());
    const QStringList z = crlfLines(base + QStringLiteral("_Zdata.txt"));
    QCOMPARE(z.mid(0, zBefore.size()), zBefore);
    QStringList passes;
    // The channel digit is put right behind the position, so "3 ; 10" means pass 3, position 1,
    // channel 0, and "3 ; 11" the same place in Epi. Passes 3 and 5 have Epi lines, 4 and 6 have
    // none.
    for (const QString &line : z.mid(zBefore.size()))
        passes << line.section(QStringLiteral(" ; "), 1, 2) + line.right(1);
    QCOMPARE(passes, (QStringList{"3 ; 10", "3 ; 11", "3 ; 20", "3 ; 21", "4 ; 10", "4 ; 20",
                                  "5 ; 10", "5 ; 11", "5 ; 20", "5 ; 21", "6 ; 10", "6 ; 20"}));
    // The images go on beside the notes file, with the position numbers.
    const QStringList images = QDir(h.dir.path()).entryList({QStringLiteral("*_pos*.tif")});
    // Dia was taken at position 1 in all six passes, two before the crash and four after it. Epi
    // was taken at position 2 in passes 1, 3 and 5.
    QCOMPARE(images.filter(QStringLiteral("_dia_pos1_")).size(), 6);
    QCOMPARE(images.filter(QStringLiteral("_epi_pos2_")).size(), 3);
    QVERIFY(readState(base)->ended);
}

// A No has to leave the files as they are, so that the operator can still accept at a later start.
// The state is compared byte for byte, and the notes line by line.
void SafetyNetTest::decliningTheResumeLeavesEverything()
{
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    {
        Program first(h.time, h.dir.path());
        first.addPosition(0, 0, 0);
        first.tickBox(QStringLiteral("cbDia"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
        QVERIFY(first.start(base));
        first.nextPass();
    }
    QFile state(ExperimentRecord::fileName(base));
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QByteArray before = state.readAll();
    state.close();
    const QStringList notes = crlfLines(base + QStringLiteral("_info.txt"));

    h.time.advance(600s);
    Program second(h.time, h.dir.path());
    second.question.answer(false);
    second.main.offerResume();
    QCOMPARE(second.question.asked().size(), 1);
    QCOMPARE(second.bench.state().expRunning, 0);
    // No window was made and no line written beyond the greeting, so nothing of the saved settings
    // was taken up before the answer.
    QVERIFY(!second.bench.hasMicroscopeWindow());
    QCOMPARE(second.info(), QStringList{QStringLiteral("Welcome ...")});
    QCOMPARE(crlfLines(base + QStringLiteral("_info.txt")), notes);
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(state.readAll(), before);
}

void SafetyNetTest::homeRecordNamesAPlainBasePath_data()
{
    QTest::addColumn<QString>("basePath"); // "HOME" stands for the home folder
    QTest::addColumn<QString>("reason");
    const QString notPlain = QStringLiteral("the base path is not a plain absolute path");
    // The path starts inside the home folder but leads out of it: one step up undoes "sub" and the
    // next leaves the home folder, so "e" would lie beside it.
    QTest::newRow("steps up and out") << QStringLiteral("HOME/sub/../../e") << notPlain;
    QTest::newRow("relative") << QStringLiteral("e") << notPlain;
    QTest::newRow("a NUL") << QStringLiteral("HOME/e") + QChar(0) + QStringLiteral("x")
                           << QStringLiteral("the base path holds a control character");
}

// The home record is the only thing that says where the state lies, so a path in it that is not
// plain is refused before any file there is used.
void SafetyNetTest::homeRecordNamesAPlainBasePath()
{
    QFETCH(QString, basePath);
    QFETCH(QString, reason);
    Home h;
    basePath.replace(QStringLiteral("HOME"), h.dir.path());
    // A state file that would be resumed, were its base path taken.
    {
        Program first(h.time, h.dir.path());
        first.addPosition(0, 0, 0);
        first.tickBox(QStringLiteral("cbDia"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
        QVERIFY(first.start(h.base(QStringLiteral("e"))));
    }
    QString error;
    // Replaces the good record that the first program wrote. The experiment "e" itself stays
    // unended on the disk.
    QVERIFY(ExperimentRecord::writeHomeRecord(h.dir.path(), basePath, &error));
    const Snapshot before = snapshot(h.dir.path());

    Program p(h.time, h.dir.path());
    // A Yes is queued although no question may come: if one came, the resume would go ahead and
    // the checks below would fail.
    p.question.answer(true);
    p.main.offerResume();
    QVERIFY(p.question.asked().isEmpty());
    QCOMPARE(p.info().last(), QStringLiteral("Error: cannot read ")
                                  + ExperimentRecord::homeRecordName(h.dir.path())
                                  + QStringLiteral(": ") + reason);
    QCOMPARE(p.bench.state().expRunning, 0);
    // The whole folder is compared, so the refusal may not remove, repair or add a file.
    QCOMPARE(snapshot(h.dir.path()), before);
}

void SafetyNetTest::killedAtAStepResumesWithoutRepeatingOrReplacing_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("cutLine"); // empty: no pass was cut
    QTest::addColumn<QStringList>("passes");
    // Each entry is pass, position and channel. All three rows expect the same complete list: the
    // pass without an image is made again under its number, while the one cut at position 2
    // already has both of its lines and the run goes on with pass 4.
    const QStringList whole{"1;1;0", "1;2;0", "2;1;0", "2;2;0", "3;1;0", "3;2;0",
                            "4;1;0", "4;2;0", "5;1;0", "5;2;0"};
    QTest::newRow("state write, before the rename") << QStringLiteral("before rename") << QString()
                                                    << whole;
    // The pass had begun but took no image: it is made again, under its own number.
    QTest::newRow("state write, after the rename")
        << QStringLiteral("after rename")
        << QStringLiteral("Pass 3 was cut short before its first image when the program "
                          "stopped; it is made again")
        << whole;
    QTest::newRow("mid-position")
        << QStringLiteral("mid-position")
        << QStringLiteral("Pass 3 was cut short at position 2 when the program stopped")
        << whole;
}

// Builds the disk as a kill at a chosen moment leaves it, then resumes on it. The first program is
// not really killed: a snapshot is taken or edited, and put back once that program is gone.
void SafetyNetTest::killedAtAStepResumesWithoutRepeatingOrReplacing()
{
    QFETCH(QString, step);
    QFETCH(QString, cutLine);
    QFETCH(QStringList, passes);
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    const QString stateName = ExperimentRecord::fileName(base);
    Snapshot killed;
    {
        Program first(h.time, h.dir.path());
        first.addPosition(0, 0, 0);
        first.addPosition(100, 50, 0);
        first.tickBox(QStringLiteral("cbDia"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("5"));
        QVERIFY(first.start(base));
        first.nextPass();
        first.nextPass();
        if (step == QLatin1String("mid-position")) {
            // The disk as it stands in the exposure of position 2 of pass 3.
            h.time.setOnSleep([&](std::chrono::milliseconds) {
                // Only the first sleep after the line of position 2 has appeared is taken; later
                // sleeps would show the pass further on. The Z log has the line before the
                // exposure is over, which is what makes this moment visible.
                if (killed.isEmpty() && zPasses(base).contains(QStringLiteral("3;2;0")))
                    killed = snapshot(h.dir.path());
            });
            // The first program finishes the pass undisturbed. What it writes after the snapshot
            // is undone by the restore further down.
            first.nextPass();
            // The clock outlives this block and serves the second program too, so the hook is
            // removed before that program uses it.
            h.time.setOnSleep({});
            QVERIFY(!killed.isEmpty());
        } else {
            killed = snapshot(h.dir.path());
            QJsonObject state = QJsonDocument::fromJson(killed.value(
                QFileInfo(stateName).fileName())).object();
            // The program's temporary copies carry the state file's name and six further
            // characters. Such a file beside a whole old state means that the write did not count,
            // so no pass is told as cut.
            if (step == QLatin1String("before rename")) {
                // The next write's temporary copy, half written, beside the old state.
                killed.insert(QFileInfo(stateName).fileName() + QStringLiteral(".Ab3xZ9"),
                              QJsonDocument(state).toJson().left(40));
            } else {
                // The state marks pass 3 begun; the pass took no image yet.
                QCOMPARE(state.value(QStringLiteral("passBegun")).toInt(), 2);
                // passBegun ahead of the passes done is the mark of a pass that was under way. The
                // Z log has no line for pass 3, which tells the program that no image was taken.
                state.insert(QStringLiteral("passBegun"), 3);
                killed.insert(QFileInfo(stateName).fileName(), QJsonDocument(state).toJson());
            }
        }
    }
    // The hidden part of an image and, not of this program's making, a file of the
    // same look that stays.
    killed.insert(QStringLiteral(".e_dia_pos1_t20200101_000000.tif.part-999999-0"), "half");
    // This one has the form of a hidden image part, but belongs to the base name "f", so a
    // clean-up for "e" may not touch it. In the same way, "keep" has four characters where the
    // program's own ending has six.
    killed.insert(QStringLiteral(".f_dia_pos1_t20200101_000000.tif.part-999999-0"), "other");
    killed.insert(QStringLiteral("e_state.json.keep"), "other");
    // Done after the first program is destroyed, so nothing it writes up to then can stay on the
    // disk.
    restore(h.dir.path(), killed);

    Program second(h.time, h.dir.path());
    second.question.answer(true);
    second.main.offerResume();
    QCOMPARE(second.bench.state().expRunning, 1);
    const QStringList info = second.info();
    // The program's own leftovers: the ones put there, and whatever part of an image
    // the kill caught.
    const QRegularExpression own(
        QStringLiteral("^(e_state\\.json\\.[A-Za-z0-9]{6}|\\.e_.*\\.part-\\d+-\\d+)$"));
    // At least one file matches, the image part put there above; before the rename the
    // half-written state makes it two. The count is taken from the snapshot because the kill in an
    // exposure may have caught a part of its own, and it also decides between "file" and "files".
    int leftovers = 0;
    for (const QString &name : killed.keys())
        leftovers += own.match(name).hasMatch() ? 1 : 0;
    QVERIFY2(info.contains(QStringLiteral("Removed ") + QString::number(leftovers)
                           + (leftovers == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
                           + QStringLiteral(" left over by an interrupted write beside ") + base),
             qPrintable(info.join(u'\n')));
    if (!cutLine.isEmpty()) {
        QVERIFY2(info.contains(cutLine), qPrintable(info.join(u'\n')));
        // The line goes to the notes file as well, so a later reader of the data learns of the cut
        // pass.
        QVERIFY(crlfLines(base + QStringLiteral("_info.txt")).contains(cutLine));
    }
    while (second.bench.state().expRunning == 1)
        second.nextPass();
    QCOMPARE(second.info().last(), QStringLiteral("Acquisition terminated."));

    // No pass number twice, the run ends at its fifth.
    QCOMPARE(zPasses(base), passes);
    // No image replaced: what was on the disk is there as it was.
    const Snapshot after = snapshot(h.dir.path());
    for (auto it = killed.begin(); it != killed.end(); ++it) {
        // Only finished images are compared. Hidden parts end in digits, not in ".tif", and are
        // meant to be gone.
        if (it.key().endsWith(QLatin1String(".tif")))
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    // Nothing of this program's making left behind; the others' files kept.
    for (const QString &name : after.keys()) {
        QVERIFY2(!name.contains(QLatin1String(".part-")) || name.startsWith(QLatin1String(".f_")),
                 qPrintable(name));
        QVERIFY2(!name.startsWith(QLatin1String("e_state.json."))
                     || name == QLatin1String("e_state.json.keep"),
                 qPrintable(name));
    }
    QVERIFY(after.contains(QStringLiteral(".f_dia_pos1_t20200101_000000.tif.part-999999-0")));
    QVERIFY(readState(base)->ended);
}

// Puts a file at the exact name that the first pass is going to use and checks that it is kept,
// while the new image goes to a name with a suffix.
void SafetyNetTest::imageNameTakenGetsASuffix()
{
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("1"));
    QVERIFY(p.start(base));
    // An image of an earlier run, taken in the second the first pass takes its own.
    const QDateTime now = h.time.now();
    const QString stamp = DateTimeText::yyyymmdd(now) + QStringLiteral("_")
                          + DateTimeText::hhmmss(now);
    const QString name = AcquisitionPass::imageName(base, true, 1, stamp);
    QFile old(h.base(name));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier image");
    old.close();
    // A tick rather than nextPass, as that could move the clock on by a second; the image would
    // then get another name and nothing would collide.
    p.tick();
    // The last four characters are ".tif", so the suffix goes before the ending: "name.tif"
    // becomes "name_2.tif".
    const QString suffixed = name.left(name.size() - 4) + QStringLiteral("_2.tif");
    QVERIFY2(p.info().contains(QStringLiteral("Warning: ") + name
                               + QStringLiteral(" exists; the image is saved as ") + suffixed),
             qPrintable(p.info().join(u'\n')));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("an earlier image"));
    // The size shows that an image was really written under the new name and not just an empty
    // file made.
    QVERIFY(QFileInfo(h.base(suffixed)).size() > 1000);
}

void SafetyNetTest::startAsksBeforeOverwritingAnEarlierRun_data()
{
    QTest::addColumn<bool>("running"); // the earlier run still runs
    QTest::addColumn<bool>("yes");
    // A running experiment brings a question of its own before the one about overwriting, so the
    // answer to the second is tried both with and without the first.
    QTest::newRow("ended, no") << false << false;
    QTest::newRow("ended, yes") << false << true;
    QTest::newRow("running, no") << true << false;
    QTest::newRow("running, yes") << true << true;
}

void SafetyNetTest::notesSayHowTheRunEnded_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("line");
    // The texts stop before the time, which the test adds from the clock.
    QTest::newRow("last pass") << "last pass" << "Acquisition terminated. - ";
    QTest::newRow("Stop") << "stop" << "Acquisition stopped by the operator - ";
    QTest::newRow("a new Start") << "start" << "Acquisition ended by a new Start - ";
    QTest::newRow("the program closed") << "close" << "Acquisition ended: the program was closed - ";
}

// The notes file read later tells a run that ended from one cut short, and how.
void SafetyNetTest::notesSayHowTheRunEnded()
{
    QFETCH(QString, how);
    QFETCH(QString, line);
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    // With two iterations the two passes below use up the run and it ends by itself. In the other
    // rows three passes are left, so the end comes from the action under test.
    p.set(QStringLiteral("tbIterations"), how == QLatin1String("last pass") ? "2" : "5");
    QVERIFY(p.start(base));
    p.nextPass();
    p.nextPass();
    const QDateTime at = h.time.now();
    if (how == QLatin1String("stop")) {
        WorkbenchFixture::click(p.main, QStringLiteral("btnStopExp"));
    } else if (how == QLatin1String("start")) {
        // One answer serves: the new base name has no files, so only the question about the
        // running experiment is asked. Closing the window in the next branch is asked about in the
        // same way.
        p.question.answer(true);
        QVERIFY(p.start(h.base(QStringLiteral("next"))));
    } else if (how == QLatin1String("close")) {
        p.question.answer(true);
        QVERIFY(p.main.close());
    }
    // Only after a new Start does an experiment still run, and it is the new one. The notes read
    // next are those of the first.
    QCOMPARE(p.bench.state().expRunning == 1, how == QLatin1String("start"));
    const QStringList notes = crlfLines(base + QStringLiteral("_info.txt"));
    QCOMPARE(notes.last(), line + DateTimeText::dateAndTime(at));
    // The filter heeds case, so the "Start acquisition" line at the top of the notes does not
    // count.
    QCOMPARE(notes.filter(QStringLiteral("Acquisition ")).size(), 1); // one end, told once
}

void SafetyNetTest::recordsAreWrittenOnlyAsRegularFilesAtTheirNames_data()
{
    QTest::addColumn<QString>("record");  // "_info.txt" or "_Zdata.txt"
    QTest::addColumn<QString>("what");    // what stands at its name
    QTest::addColumn<QString>("reason");  // the refusal; empty: the Start asks
    // The link's target does not exist, so a plain test for existence, which follows links, would
    // call the name free, and writing would then make the file elsewhere.
    QTest::newRow("notes: a link to nothing outside")
        << "_info.txt" << "dangling link" << "a symbolic link, not a regular file";
    QTest::newRow("Z log: a link to a file elsewhere")
        << "_Zdata.txt" << "link" << "a symbolic link, not a regular file";
    QTest::newRow("Z log: a named pipe") << "_Zdata.txt" << "fifo"
                                         << "a named pipe, not a regular file";
    QTest::newRow("notes: a folder") << "_info.txt" << "folder" << "a folder, not a regular file";
    QTest::newRow("Z log: an earlier one") << "_Zdata.txt" << "file" << "";
}

// Puts something at the name of one of the two records and starts. An ordinary file leads to the
// question about overwriting; anything else refuses the Start, with nothing written through it.
void SafetyNetTest::recordsAreWrittenOnlyAsRegularFilesAtTheirNames()
{
    QFETCH(QString, record);
    QFETCH(QString, what);
    QFETCH(QString, reason);
    Home h;
    QTemporaryDir elsewhere;
    const QString base = h.base(QStringLiteral("e"));
    const QString name = base + record;
    const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("other.txt"));
    if (what == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(outside, name));
    } else if (what == QLatin1String("link")) {
        QFile other(outside);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("kept\r\n") == 6);
        other.close();
        QVERIFY(QFile::link(outside, name));
    } else if (what == QLatin1String("fifo")) {
        // Opening a pipe for writing normally waits until something reads from it, so the kind of
        // file has to be found out before it is opened, or the Start would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(name));
    } else {
        QFile earlier(name);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("header\r\n") == 8);
    }
    // Empty for the dangling link and one file for the link to a real one. It is compared after
    // the Start to show that nothing was made at the far end.
    const QStringList outsideBefore = QDir(elsewhere.path()).entryList(QDir::Files);
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    // The Yes is queued in all rows. Only the ordinary file may use it; in the others it shows
    // that a refusal does not depend on an answer.
    p.question.answer(true);
    p.start(base);
    if (reason.isEmpty()) {
        // The question names the one record that exists.
        QCOMPARE(p.question.asked(),
                 QStringList{name + QStringLiteral(" exists. Overwrite it?")});
        QCOMPARE(p.bench.state().expRunning, 1);
        return;
    }
    QVERIFY(p.question.asked().isEmpty());
    QCOMPARE(p.bench.state().expRunning, 0);
    QVERIFY(p.info().contains(QStringLiteral("Error: cannot write ") + name
                              + QStringLiteral(": ") + reason));
    QCOMPARE(p.info().last(), QStringLiteral("Start cancelled."));
    // Nothing made or written out there, and neither record made here.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), outsideBefore);
    if (what == QLatin1String("link")) {
        QFile other(outside);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("kept\r\n"));
    }
    // The other record has to be absent too: both names are checked before either file is made, so
    // a refused Start does not leave half a pair.
    for (const QString &r : {QStringLiteral("_info.txt"), QStringLiteral("_Zdata.txt")}) {
        if (r != record)
            QVERIFY(!QFileInfo::exists(base + r));
    }
}

// Starts twice under one base name. The questions have to come in a fixed order, and nothing of
// the old run may change until all of them are answered with Yes.
void SafetyNetTest::startAsksBeforeOverwritingAnEarlierRun()
{
    QFETCH(bool, running);
    QFETCH(bool, yes);
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    Program p(h.time, h.dir.path());
    p.addPosition(0, 0, 0);
    p.tickBox(QStringLiteral("cbDia"));
    p.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
    QVERIFY(p.start(base));
    p.nextPass();
    if (!running)
        WorkbenchFixture::click(p.main, QStringLiteral("btnStopExp"));
    const Snapshot before = snapshot(h.dir.path());
    const auto due = p.bench.state().nextAcquTime;

    // Answers are used up in the order queued: the first is for ending the running experiment, the
    // second for overwriting.
    if (running)
        p.question.answer(true); // end the running one
    p.question.answer(yes);
    // The result is not used, since it is also true when the old experiment simply goes on.
    p.start(base);
    QStringList asked{base + QStringLiteral("_info.txt and ") + base
                      + QStringLiteral("_Zdata.txt exist. Overwrite them?")};
    if (running)
        asked.prepend(QStringLiteral("An experiment is running (pass 1 of 3). End it and "
                                     "start a new one?"));
    QCOMPARE(p.question.asked(), asked);
    if (!yes) {
        QCOMPARE(p.info().last(), QStringLiteral("Start cancelled."));
        // Holds even when the first question was answered with Yes: the running experiment is not
        // ended until the second is accepted as well. Its due time, checked below, is therefore
        // untouched too.
        QCOMPARE(snapshot(h.dir.path()), before);
        QCOMPARE(p.bench.state().expRunning, running ? 1 : 0);
        QCOMPARE(p.bench.state().nextAcquTime, due);
        return;
    }
    QCOMPARE(p.bench.state().expRunning, 1);
    // The log was begun anew: the pass line of the earlier run is gone, and the numbering starts
    // again at 1.
    QCOMPARE(zPasses(base), QStringList());
    // The earlier run's images stay; the new run's first pass adds its own.
    p.nextPass();
    QCOMPARE(zPasses(base), QStringList{QStringLiteral("1;1;0")});
}

// Sets up microscope, valves and camera through their windows, then checks that a resume gives the
// settings back to the controllers before any window exists, and that windows made later show
// them.
void SafetyNetTest::resumeRestoresTheInstrumentWindows()
{
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    // What the state file keeps of the microscope.
    StageSettings stage;
    stage.zDrive = true;
    stage.xSpeed = QStringLiteral("3");
    stage.ySpeed = QStringLiteral("4");
    stage.subsets = {{2, {{0, 0, 5}}, 1, 8, 1, 48}};
    {
        Program first(h.time, h.dir.path());
        first.bench.setSerialLinkFactory([] { return std::make_unique<RecordingSerialLink>(); });
        first.addPosition(0, 0, 5);
        MicroscopeWindow &scope = first.bench.microscopeWindow();
        WorkbenchFixture::click(scope, QStringLiteral("obZdriveON"));
        WorkbenchFixture::setText(scope, QStringLiteral("tbXspeed"), QStringLiteral("3"));
        WorkbenchFixture::setText(scope, QStringLiteral("tbYspeed"), QStringLiteral("4"));
        // The list counts from zero, so index 1 is subset 2, the one ticked for the switch below.
        scope.findChild<QComboBox *>(QStringLiteral("cbSubset"))->setCurrentIndex(1);
        // Saved while the list holds one position. The second is added only afterwards, so the
        // subset and the full list differ and cannot be mistaken for each other after the resume.
        WorkbenchFixture::click(scope, QStringLiteral("btnSaveSubset"));
        first.addPosition(100, 50, 7);
        ValveWindow &valves = first.bench.valveWindow();
        // The port is typed before the box is ticked, because ticking it connects. As the valve
        // window now exists, start does not connect valves of its own.
        WorkbenchFixture::setText(valves, QStringLiteral("portNum"), QStringLiteral("2"));
        WorkbenchFixture::click(valves, QStringLiteral("enableChk"));
        QVERIFY(valves.isConnected());
        // The camera's boxes too: the images after the resume expose as before.
        CameraWindow &camera = first.bench.cameraWindow();
        WorkbenchFixture::setText(camera, QStringLiteral("tbDiaExposure"), QStringLiteral("75"));
        WorkbenchFixture::setText(camera, QStringLiteral("tbShutterEpi"), QStringLiteral("20"));
        WorkbenchFixture::setText(camera, QStringLiteral("tbHbinDia"), QStringLiteral("2"));
        first.tickBox(QStringLiteral("cbDia"));
        first.tickBox(QStringLiteral("cbMedSwitch"));
        first.tickBox(QStringLiteral("cbSwitchSub2"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("4"));
        QVERIFY(first.start(base));
        first.nextPass();
        // The whole of the microscope's settings, the ones typed here among them.
        const std::optional<StageSettings> kept = readState(base)->stage;
        QVERIFY(kept);
        // Equality with the live settings covers fields that this test does not name. The single
        // checks after it make sure that the values typed above are among them, not just defaults
        // on both sides.
        QCOMPARE(kept, std::optional<StageSettings>(first.bench.microscopeController().settings()));
        QCOMPARE(kept->zDrive, stage.zDrive);
        QCOMPARE(kept->xSpeed, stage.xSpeed);
        QCOMPARE(kept->ySpeed, stage.ySpeed);
        QCOMPARE(kept->subsets, stage.subsets);
        QVERIFY(readState(base)->camera);
    }

    Program second(h.time, h.dir.path());
    // Ownership of the link goes to the workbench; this pointer only watches it and can be used
    // while the second program lives. It stays null if no link is asked for, which the check below
    // would catch.
    RecordingSerialLink *link = nullptr;
    second.bench.setSerialLinkFactory([&link] {
        auto owned = std::make_unique<RecordingSerialLink>();
        link = owned.get();
        return owned;
    });
    second.question.answer(true);
    second.main.offerResume();
    QCOMPARE(second.bench.state().expRunning, 1);
    // Taken up again by the microscope's controller, and shown by its window made after.
    QVERIFY(!second.bench.hasMicroscopeWindow());
    const StageSettings restored = second.bench.microscopeController().settings();
    QVERIFY(restored.zDrive);
    QCOMPARE(restored.xSpeed, stage.xSpeed);
    QCOMPARE(restored.ySpeed, stage.ySpeed);
    QCOMPARE(restored.subsets, stage.subsets);
    MicroscopeWindow &scope = second.bench.microscopeWindow();
    QVERIFY(scope.findChild<QRadioButton *>(QStringLiteral("obZdriveON"))->isChecked());
    QCOMPARE(scope.findChild<QLineEdit *>(QStringLiteral("tbXspeed"))->text(), stage.xSpeed);
    QCOMPARE(scope.findChild<QLineEdit *>(QStringLiteral("tbYspeed"))->text(), stage.ySpeed);
    QVERIFY(second.main.findChild<QCheckBox *>(QStringLiteral("cbSwitchSub2"))->isChecked());
    // The valves connect again without their window, which shows them when opened.
    QVERIFY(!second.bench.hasValveWindow());
    QVERIFY(second.bench.valveStation().board().isEnabled());
    // Exactly one device opened means that the resume connected once and did not try again.
    QVERIFY(link && link->openedDevices().size() == 1);
    QCOMPARE(second.bench.valveStation().settings().port, QStringLiteral("2"));
    QVERIFY(WorkbenchFixture::child<QCheckBox>(second.bench.valveWindow(),
                                               QStringLiteral("enableChk"))
                ->isChecked());
    QCOMPARE(WorkbenchFixture::child<QLineEdit>(second.bench.valveWindow(),
                                                QStringLiteral("portNum"))
                 ->text(),
             QStringLiteral("2"));
    // The camera's settings come back without its window; made now, it shows them.
    QVERIFY(!second.bench.hasCameraWindow());
    const CameraSettings camera = second.bench.cameraControl().settings();
    QCOMPARE(camera.dia.exposure, QStringLiteral("75"));
    QCOMPARE(camera.dia.hbin, QStringLiteral("2"));
    QCOMPARE(camera.epi.shutterDelay, QStringLiteral("20"));
    // This box was not touched, so 200 is its untyped value; it shows that restoring the changed
    // boxes leaves the others as they were.
    QCOMPARE(camera.epi.exposure, QStringLiteral("200"));
    CameraWindow &cameraWindow = second.bench.cameraWindow();
    // The first entry is written out as std::pair so that the type of the list can be deduced; the
    // plain braces after it convert to that type.
    for (const auto &[box, text] : {std::pair{"tbDiaExposure", "75"}, {"tbHbinDia", "2"},
                                    {"tbShutterEpi", "20"}, {"tbEpiExposure", "200"}}) {
        QCOMPARE(WorkbenchFixture::child<QLineEdit>(cameraWindow, QLatin1String(box))->text(),
                 QLatin1String(text));
    }
    // The stored Z of each position is used again: the pass moves Z with the Z drive on.
    second.nextPass();
    QCOMPARE(second.bench.scope().drivePosition(Scope::Device::ZDrive), 5.0);
    // The box holds milliseconds and the camera call takes seconds: 75 becomes 0.075. The restored
    // figure thus reaches the camera and not only the window.
    QVERIFY(second.bench.calls().indexOf(QStringLiteral("SetExposureTime(0.075)")) >= 0);
}

// A valve controller that cannot be opened does not stop the resume. Imaging goes on, and an error
// line tells that switches of the medium do not reach the valves. No port was typed, so the line
// names the untyped one, 3.
void SafetyNetTest::resumeTellsAValveControllerThatCannotConnect()
{
    Home h;
    const QString base = h.base(QStringLiteral("e"));
    {
        Program first(h.time, h.dir.path());
        first.bench.setSerialLinkFactory([] { return std::make_unique<RecordingSerialLink>(); });
        first.addPosition(0, 0, 0);
        WorkbenchFixture::click(first.bench.valveWindow(), QStringLiteral("enableChk"));
        first.tickBox(QStringLiteral("cbDia"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("4"));
        QVERIFY(first.start(base));
        first.nextPass();
    }
    Program second(h.time, h.dir.path());
    // The factory makes a link whose opening fails, in place of the working one of the first
    // program. It is set before the resume is offered, as that is when the link is made.
    second.bench.setSerialLinkFactory([] {
        auto owned = std::make_unique<RecordingSerialLink>();
        owned->setOpenFailure(QStringLiteral("No such file or directory"));
        return owned;
    });
    second.question.answer(true);
    second.main.offerResume();
    QCOMPARE(second.bench.state().expRunning, 1);
    QVERIFY(!second.bench.valveWindow().isConnected());
    QVERIFY2(second.info().contains(
                 QStringLiteral("Error: the valve controller cannot connect again on port 3; "
                                "medium switches do not reach the valves")),
             qPrintable(second.info().join(u'\n')));
}

void SafetyNetTest::resumeQuestionShowsTheBasePathAsItIs()
{
    Home h;
    // A name with a place marker: if the question were built by filling in the path first and the
    // figures afterwards, "%1" in the name would be replaced by a number.
    const QString base = h.base(QStringLiteral("exp%1"));
    {
        Program first(h.time, h.dir.path());
        first.addPosition(0, 0, 0);
        first.tickBox(QStringLiteral("cbDia"));
        first.set(QStringLiteral("tbIterations"), QStringLiteral("3"));
        QVERIFY(first.start(base));
        first.nextPass();
    }
    Program second(h.time, h.dir.path());
    second.main.offerResume();
    QCOMPARE(second.question.asked(),
             QStringList{QStringLiteral("The experiment ") + base
                         + QStringLiteral(" did not end: 1 passes of 3 were done. Resume it?")});
}

// Makes the main function with a QApplication, which the widgets need. The class is defined in a
// source file, so the moc output has to be included after it for its signals and slots to be
// known.
QTEST_MAIN(SafetyNetTest)
#include "tst_safetynet.moc"
