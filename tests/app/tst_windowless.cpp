#include "app/SimulatedInstruments.h"
#include "common/DateTimeText.h"
#include "camera/SimulatedCamera.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentClock.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/ZLog.h"
#include "microscope/MicroscopeController.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/ValveStation.h"
#include "../support/WindowlessRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// No window made, and the test says so.
struct Windowless : WindowlessRun
{
    using WindowlessRun::WindowlessRun;

    void verifyNoWindowMade() const
    {
        QVERIFY(!bench.hasMainWindow());
        QVERIFY(!bench.hasMicroscopeWindow());
        QVERIFY(!bench.hasCameraWindow());
        QVERIFY(!bench.hasValveWindow());
        QVERIFY(!bench.hasRunMonitor());
    }

};

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

int imagesIn(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
}

} // namespace

// The experiment, its clock and the instruments' controllers work without any window:
// Start, the passes, a medium switch, a resume and "Focus now".
class WindowlessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsResumesAndFocusesWithNoWindowMade()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("run"));
        {
            Windowless w(home.path());
            QVERIFY(w.bench.stagePort().setPositions({{0, 0, 0}, {100, 50, 0}}));
            ExperimentSettings::Values values = w.bench.experimentSettings().values();
            values.dia = true;
            values.diaPeriod = QStringLiteral("1");
            values.iterations = QStringLiteral("4");
            values.mediumSwitch = true;
            values.medium1Period = QStringLiteral("1");
            values.switchSubset[0] = true;
            w.bench.experimentSettings().setValues(values);
            w.bench.state().initialMedium = 1;
            QVERIFY(w.start(base));
            w.nextPass();
            w.nextPass();
            QCOMPARE(w.bench.experiment().passesDone(), 2);
            QCOMPARE(fileLines(ZLog::fileName(base)).size(), 1 + 2 * 2);
            QCOMPARE(imagesIn(home.path()), 4);
            // The medium step ran: with the valves never connected it is told, not made.
            QVERIFY(!w.bench.experimentSettings()
                         .lines()
                         .filter(QStringLiteral("Error: medium not switched to YPD"))
                         .isEmpty());
            w.verifyNoWindowMade();
        } // the program dies in the middle of its run

        Windowless again(home.path());
        QVERIFY(again.bench.offerResume([](const QString &) { return true; }));
        QCOMPARE(again.bench.state().expRunning, 1);
        QCOMPARE(again.bench.stagePort().positions().count(), 2);
        again.nextPass();
        QCOMPARE(again.bench.experiment().passesDone(), 3);
        QCOMPARE(fileLines(ZLog::fileName(base)).size(), 1 + 3 * 2);
        QCOMPARE(imagesIn(home.path()), 6);

        again.bench.focusNow();
        QVERIFY2(!again.bench.microscopeController()
                      .statusLines()
                      .filter(QStringLiteral("Focus at Z "))
                      .isEmpty(),
                 qPrintable(again.bench.microscopeController().statusLines().join(u'\n')));
        again.verifyNoWindowMade();
    }

    // A Z drive slower than X and Y: every Dia line holds its own position's Z, never the
    // one before's, pass after pass.
    void everyZLogLineHoldsItsOwnPositionsZ()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("slowz"));
        Windowless w(home.path());
        SimulatedMicroscope &scope = w.bench.scope();
        scope.setMoveRate(2000.0);
        scope.setStopOffset(0.1);
        const QList<Position> places{{0, 0, 0}, {300, 0, 30}, {600, 0, 12}, {900, 0, 45}};
        QVERIFY(w.bench.stagePort().setPositions(places));
        w.bench.microscopeController().setZDrive(true);
        // Z at the slowest speed: some 60 units a second against X's 2000.
        scope.setSpeed(Scope::Device::ZDrive, -1);
        ExperimentSettings::Values values = w.bench.experimentSettings().values();
        values.dia = true;
        values.diaPeriod = QStringLiteral("1");
        values.iterations = QStringLiteral("20");
        w.bench.experimentSettings().setValues(values);
        QVERIFY(w.start(base));
        while (w.bench.state().expRunning == 1)
            w.nextPass();
        const QStringList lines = fileLines(ZLog::fileName(base)).mid(1);
        QCOMPARE(lines.size(), 20 * 4);
        for (const QString &line : lines) {
            const int position = line.section(QStringLiteral(" ; "), 2, 2).toInt();
            const double z = line.section(QStringLiteral(" ; "), 5, 5).toDouble();
            // The first pass of a run reaches position 1 at the drive's own Z.
            if (line.section(QStringLiteral(" ; "), 1, 1) == u"1" && position == 1)
                continue;
            QVERIFY2(std::abs(z - places[position - 1].z) <= 0.2, qPrintable(line));
        }
    }

    void startSaysWhenTheStoredZIsNotUsed_data()
    {
        QTest::addColumn<bool>("zDrive");
        QTest::addColumn<double>("secondZ");
        QTest::addColumn<bool>("told");
        QTest::newRow("Z drive off, Z apart") << false << 12.0 << true;
        QTest::newRow("Z drive off, Z within a micrometre") << false << 0.8 << false;
        QTest::newRow("Z drive on, Z apart") << true << 12.0 << false;
    }
    // With the Z drive off, positions stored at different Z are all imaged at the drive's.
    void startSaysWhenTheStoredZIsNotUsed()
    {
        QFETCH(bool, zDrive);
        QFETCH(double, secondZ);
        QFETCH(bool, told);
        QTemporaryDir home;
        Windowless w(home.path());
        QVERIFY(w.bench.stagePort().setPositions({{0, 0, 0}, {100, 0, secondZ}}));
        w.bench.microscopeController().setZDrive(zDrive);
        w.bench.scope().setDrivePositionDirect(Scope::Device::ZDrive, 50.24);
        ExperimentSettings::Values values = w.bench.experimentSettings().values();
        values.dia = true;
        w.bench.experimentSettings().setValues(values);
        QVERIFY(w.start(QDir(home.path()).filePath(QStringLiteral("z"))));
        const QString line =
            QStringLiteral("Z drive OFF: every position is imaged at the focus drive's Z, 50.2");
        QCOMPARE(w.bench.experimentSettings().lines().contains(line), told);
    }

    void boxEditedDuringARunIsTakenUpOrKeptWithALine_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");   // in the message list
        QTest::addColumn<bool>("inNotes");   // the line, with its time, in the notes file
        QTest::addColumn<int>("passes");     // the run's passes in all
        QTest::newRow("period not a number")
            << "dia" << "abc" << "Dia period \"abc\" is not a number of seconds; 10 s kept"
            << false << 4;
        QTest::newRow("period beyond a year")
            << "dia" << "100000000"
            << "Dia period \"100000000\" is not a number of seconds; 10 s kept" << false << 4;
        QTest::newRow("period 0") << "dia" << "0"
                                  << "Dia period \"0\" is not a number of seconds; 10 s kept"
                                  << false << 4;
        QTest::newRow("iterations below one")
            << "iterations" << "-5" << "Iterations \"-5\" is not a number of passes; 4 kept"
            << false << 4;
        QTest::newRow("period changed") << "dia" << "20" << "Dia period changed to 20 s at pass 2"
                                        << true << 4;
        QTest::newRow("iterations changed") << "iterations" << "6"
                                            << "Iterations changed to 6 at pass 2" << true << 6;
    }

    // A slip in a box during a run never changes the run without a word.
    void boxEditedDuringARunIsTakenUpOrKeptWithALine()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, line);
        QFETCH(bool, inNotes);
        QFETCH(int, passes);
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("boxes"));
        Windowless w(home.path());
        QVERIFY(w.bench.stagePort().setPositions({{0, 0, 0}}));
        ExperimentSettings &settings = w.bench.experimentSettings();
        ExperimentSettings::Values values = settings.values();
        values.dia = true;
        values.diaPeriod = QStringLiteral("10");
        values.iterations = QStringLiteral("4");
        settings.setValues(values);
        QVERIFY(w.start(base));
        w.nextPass();
        if (box == QLatin1String("dia"))
            settings.setDiaPeriod(text);
        else
            settings.setIterations(text);
        // The time the pass is due at, when the run takes the box up.
        const std::optional<QDateTime> due = w.bench.state().nextAcquTime;
        const QDateTime at = due && w.time.now() <= *due ? due->addSecs(1) : w.time.now();
        w.nextPass();
        QCOMPARE(settings.lines().filter(line), QStringList{line});
        const QStringList notes = fileLines(base + QStringLiteral("_info.txt"));
        QCOMPARE(notes.filter(line).size(), inNotes ? 1 : 0);
        if (inNotes)
            QVERIFY(notes.contains(line + QStringLiteral(" - ") + DateTimeText::dateAndTime(at)));
        // Told once while it lasts, and the run goes on with what it has.
        while (w.bench.state().expRunning == 1)
            w.nextPass();
        QCOMPARE(settings.lines().filter(line).size(), 1);
        QCOMPARE(w.bench.experiment().passesDone(), passes);
        QVERIFY(notes.filter(QStringLiteral("Dia period: 10")).size() == 1);
    }

    // A resumed run goes on with every setting its pass read: the autofocus with its
    // range and images follows the sample's drift over the days the program was down.
    void resumeKeepsTheAutofocus()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("focus"));
        const AutofocusOption autofocus{true, QStringLiteral("25"), QStringLiteral("9"),
                                        QStringLiteral("40")};
        {
            Windowless w(home.path());
            QVERIFY(w.bench.stagePort().setPositions({{0, 0, 0}}));
            MicroscopeController &scope = w.bench.microscopeController();
            scope.setAutofocusOn(autofocus.on);
            scope.setAutofocusRange(autofocus.range);
            scope.setAutofocusImages(autofocus.images);
            scope.setAutofocusMaxDrift(autofocus.maxDrift);
            ExperimentSettings::Values values = w.bench.experimentSettings().values();
            values.dia = true;
            values.diaPeriod = QStringLiteral("3600");
            values.iterations = QStringLiteral("100");
            w.bench.experimentSettings().setValues(values);
            QVERIFY(w.start(base));
            w.nextPass();
        }
        Windowless again(home.path());
        again.time.advance(std::chrono::hours(5));
        QVERIFY(again.bench.offerResume([](const QString &) { return true; }));
        QCOMPARE(again.bench.microscopeController().settings().autofocus, autofocus);
        again.bench.calls().clear();
        again.nextPass();
        // The focus search's images, besides the one saved.
        QVERIFY(again.bench.calls().matching(QStringLiteral("StartAcquisition")).size() > 1);
        const QStringList z = fileLines(ZLog::fileName(base));
        QCOMPARE(z.size(), 1 + 2);
        // The sample rose some 10 µm in those hours: the resumed image is taken there.
        const double focusZ = z.last().section(QStringLiteral(" ; "), 5, 5).toDouble();
        QVERIFY2(focusZ > 5, qPrintable(z.last()));
    }

    // The clock sleeps until the second after the due time of the next pass, and is idle
    // while no experiment runs.
    void clockIsArmedForTheSecondAfterTheDueOne()
    {
        QTemporaryDir home;
        Windowless w(home.path());
        const QTimer &timer = w.bench.clock().timer();
        QVERIFY(w.bench.stagePort().setPositions({{1, 2, 3}}));
        ExperimentSettings::Values values = w.bench.experimentSettings().values();
        values.dia = true;
        values.diaPeriod = QStringLiteral("30");
        values.iterations = QStringLiteral("2");
        w.bench.experimentSettings().setValues(values);
        QVERIFY(timer.isActive()); // the first tick after the start
        w.bench.clock().tick();
        QVERIFY(!timer.isActive());

        w.time.advance(250ms);
        QVERIFY(w.start(QDir(home.path()).filePath(QStringLiteral("armed"))));
        QVERIFY(timer.isActive());
        QCOMPARE(timer.interval(), 0); // no pass made yet: the first is due at once
        w.bench.clock().tick();
        QCOMPARE(w.bench.experiment().passesDone(), 1);
        const QDateTime due = *w.bench.state().nextAcquTime;
        QCOMPARE(timer.interval(), 1000);

        // 250 ms before the second after the due time: the timer is set for that instant.
        w.time.setNow(due);
        w.time.advance(750ms);
        w.bench.clock().tick();
        QCOMPARE(w.bench.experiment().passesDone(), 1);
        QCOMPARE(timer.interval(), 250);
        w.time.advance(249ms);
        w.bench.clock().tick();
        QCOMPARE(w.bench.experiment().passesDone(), 1);
        QCOMPARE(timer.interval(), 1);
        w.time.advance(1ms);
        w.bench.clock().tick();
        QCOMPARE(w.bench.experiment().passesDone(), 2);
        QCOMPARE(w.bench.experimentSettings().lines().last(),
                 QStringLiteral("Acquisition terminated."));
        QVERIFY(!timer.isActive());
        w.verifyNoWindowMade();
    }

    void oneLostFrameCostsOneImage_data()
    {
        QTest::addColumn<bool>("dia");
        QTest::addColumn<bool>("autofocus");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("line");
        QTest::newRow("a failed wait")
            << true << false << 11
            << QStringLiteral("Error: image not taken: lost_dia_pos1_t20110307_140610.tif "
                              "(code 20013)");
        // The wait that fails is one of the focus's images: the position keeps its Z, and
        // its own images are taken.
        QTest::newRow("a failed wait of the autofocus")
            << true << true << 12
            << QStringLiteral("Warning: no focus found at position 1 (no image could be "
                              "taken); its stored Z kept");
        // Epi images are saved with no wait: the save finds the camera still acquiring.
        QTest::newRow("an Epi frame that never came")
            << false << false << 5
            << QStringLiteral("Error: image not saved: lost_epi_pos1_t20110307_140610.tif "
                              "(code 20072)");
    }

    // A camera whose frame never came once is brought back to idle: the images after it are
    // taken, and the one not taken is told.
    void oneLostFrameCostsOneImage()
    {
        QFETCH(bool, dia);
        QFETCH(bool, autofocus);
        QFETCH(int, images);
        QFETCH(QString, line);
        QTemporaryDir home;
        Windowless w(home.path());
        QVERIFY(w.bench.stagePort().setPositions({{0, 0, 0}, {100, 50, 0}}));
        ExperimentSettings::Values values = w.bench.experimentSettings().values();
        values.dia = dia;
        values.epi = true;
        values.diaPeriod = QStringLiteral("60");
        values.epiPeriod = QStringLiteral("60");
        values.iterations = QStringLiteral("3");
        w.bench.experimentSettings().setValues(values);
        w.bench.microscopeController().setAutofocusOn(autofocus);
        QVERIFY(w.start(QDir(home.path()).filePath(QStringLiteral("lost"))));
        w.nextPass();
        // The first frame of the second pass never comes: its wait fails, or its save
        // finds the camera still acquiring.
        if (dia)
            w.bench.camera().setResult(QStringLiteral("WaitForAcquisition"), 20013);
        else
            w.bench.camera().loseNextFrame();
        w.nextPass();
        w.nextPass();
        QCOMPARE(w.bench.experiment().passesDone(), 3);
        QCOMPARE(imagesIn(home.path()), images);
        const QStringList lines = w.bench.experimentSettings().lines();
        QStringList told = lines.filter(QStringLiteral("Error: image"));
        told += lines.filter(QStringLiteral("no focus found"));
        QCOMPARE(told, QStringList{line});
        w.verifyNoWindowMade();
    }
};

QTEST_MAIN(WindowlessTest)
#include "tst_windowless.moc"
