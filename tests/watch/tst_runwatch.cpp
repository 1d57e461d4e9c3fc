/*
 * Checks that a run's files, read by RunReader and judged by RunWatch, give the right messages,
 * state and status. In most tests MadeRun writes the files step by step, a look carries them from
 * reader to watch, and the messages that come out are gathered and compared. The silence that
 * makes a stall is time on a manual clock, so an hour's wait costs nothing. The last test lets the
 * simulated workbench write the files instead, so that the watch is also held against what the
 * program itself produces.
 */
#include "app/SimulatedInstruments.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentClock.h"
#include "experiment/ExperimentSettings.h"
#include "watch/RunLook.h"
#include "watch/RunWatch.h"
#include "../support/WorkbenchFixture.h"
#include "MadeRun.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What a message says happened: between the run's name and " · pass k of N".
QString what(const QString &message)
{
    // Cuts at the first ": ", so later ones stay in the result: "yeast: Error: A · pass 1 of 6"
    // gives "Error: A". The 2 skips the colon and the space. A run whose own name held ": " would
    // be cut too early.
    const qsizetype from = message.indexOf(QStringLiteral(": ")) + 2;
    const qsizetype to = message.indexOf(QStringLiteral(" \u00b7 pass "));
    return message.mid(from, to - from);
}

// A made run of two positions with its reader and watch, all on one manual clock. It must stay
// where it was built, because the reader's callback holds its address.
struct Watched
{
    // The period sets the stall bound the tests count on: 60 s gives 2 x 60 + 120 = 240 s. The
    // empty second argument of the reader is where other tests pass the home folder, so the home
    // record plays no part here.
    explicit Watched(const QString &folder, double period = 60)
        : run(folder, time, 2, period)
        , reader(run.base, {}, [this](const QString &) { return free; })
    {}

    // Reads the files anew at the clock's present time, which it does not move, and gathers what
    // that made the watch say.
    void look()
    {
        watch.take(reader.look());
        for (const QString &m : watch.takeMessages())
            told << what(m);
    }
    // Moves the clock and has the watch judge the silence by check() alone. The files are not read
    // again, so a stall must be found without a fresh look.
    void wait(std::chrono::milliseconds ms)
    {
        time.advance(ms);
        watch.check();
        for (const QString &m : watch.takeMessages())
            told << what(m);
    }

    // The order of the fields matters: run is built with time, reader with run.base, and watch
    // with time, and members are built in the order they are declared.
    ManualTimeSource time;
    MadeRun run;
    // Read through the callback when the reader asks, so a test can change it between two looks.
    // 2^40 bytes, 1 TiB, is ample for a made run.
    std::optional<std::int64_t> free = std::int64_t(1) << 40;
    RunReader reader;
    RunWatch watch{time};
    // What happened, in the order told, over all looks and waits so far.
    QStringList told;
};

} // namespace

class RunWatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step is made in the run's files (or on the clock), then looked at; the
    // messages told are compared by what they say happened.
    void tellsWhatTheFilesSay_data()
    {
        // The column names and types must match the QFETCH lines of the test below, which finds
        // the values by name.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("state");
        const QString ended = QStringLiteral("ended, all 6 passes made");
        // The 4 min are the 240 s bound at the default period of 60 s.
        const QString stalled = QStringLiteral(
            "stalled: no image and no Z log line for 4 min (the program may have hung, died or "
            "lost its camera)");
        // Six passes go by without a message of their own: just the start and the end are told.
        QTest::newRow("finished") << QStringList{"start", "pass", "pass", "pass", "pass", "pass",
                                                 "pass", "end"}
                                  << QStringList{"started", ended} << "ended";
        // The same "end" step as above, but after 2 of 6 passes, is told as a stop by the
        // operator.
        QTest::newRow("stopped") << QStringList{"start", "pass", "pass", "end"}
                                 << QStringList{"started", "stopped by the operator"}
                                 << "stopped";
        // Killed after its second pass: 2 x 60 s + 2 min of silence is still no stall.
        QTest::newRow("killed, within the bound")
            << QStringList{"start", "pass", "pass", "wait 240"} << QStringList{"started"}
            << "running";
        // 241 s is one second past the bound. The further hour adds no second message, so a stall
        // is told once.
        QTest::newRow("killed") << QStringList{"start", "pass", "pass", "wait 241", "wait 3600"}
                                << QStringList{"started", stalled} << "stalled";
        // The way out of the stall is told before the resume. Compare "resumed" below, where no
        // stall came first and "images come again" is not told.
        QTest::newRow("killed, then resumed")
            << QStringList{"start", "pass", "wait 241", "resume", "pass"}
            << QStringList{"started", stalled, "images come again",
                           "resumed - 2011-03-07 14:12:00"}
            << "running";
        // A switch fallen due is made before the pass's first image: its purge may last
        // an hour.
        QTest::newRow("long purge") << QStringList{"switch due", "start", "pass", "wait 3000"}
                                    << QStringList{"started"} << "running";
        // The bound with a switch due is the hour of purge plus the usual 240 s: 3600 + 240 = 3840
        // s, told as 64 min. 3841 s is one second past it.
        QTest::newRow("purge longer than any")
            << QStringList{"switch due", "start", "pass", "wait 3841"}
            << QStringList{"started",
                           "stalled: no image and no Z log line for 64 min (the program may "
                           "have hung, died or lost its camera)"}
            << "stalled";
        // One error message a minute; the ones between are summed in the next.
        QTest::newRow("errors") << QStringList{"start", "error A", "wait 10", "error B",
                                               "error C", "wait 49", "wait 2", "pass"}
                                << QStringList{"started", "Error: A",
                                               "2 errors, the newest: Error: C"}
                                << "running";
        // The end does not wait out the minute: the held error B is told first, and being alone it
        // is given in full, not as a count. In the row above, A is told at 0 s, B and C are held
        // from 10 s, still held at 59 s, and told as one at 61 s.
        QTest::newRow("errors before the end")
            << QStringList{"start", "error A", "error B", "end"}
            << QStringList{"started", "Error: A", "Error: B", "stopped by the operator"}
            << "stopped";
        // This holds for warnings in the notes file. The low disk warning below comes from the
        // free space the reader is given, and is told.
        QTest::newRow("warnings are not told")
            << QStringList{"start", "warning W", "pass"} << QStringList{"started"} << "running";
        QTest::newRow("resumed") << QStringList{"start", "pass", "resume", "pass", "pass"}
                                 << QStringList{"started", "resumed - 2011-03-07 14:12:00"}
                                 << "running";
        // The disk stays low for the two passes that follow, yet the warning is told once.
        QTest::newRow("low disk") << QStringList{"start", "pass", "disk low", "pass", "pass"}
                                  << QStringList{"started",
                                                 "Warning: free space is below what the next "
                                                 "two passes need (0.0 MB free)"}
                                  << "running";
        // 1000 s is far beyond the 240 s bound, but a run that has not begun cannot stall.
        QTest::newRow("no state file yet") << QStringList{"wait 1000"} << QStringList{}
                                           << "waiting";
        // Paused for an hour: no stall, and none at once after Continue.
        QTest::newRow("paused") << QStringList{"start", "pass", "pause", "wait 3600", "continue",
                                               "wait 200"}
                                << QStringList{"started", "paused by the operator - "
                                                          "2011-03-07 14:05:09",
                                               "continued"}
                                << "running";
    }
    void tellsWhatTheFilesSay()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, messages);
        QFETCH(QString, state);
        QTemporaryDir folder;
        Watched w(folder.path());
        // A wait as the very first step is followed by a look, which here finds no run files.
        // Later waits skip the look, so that they test check() by itself.
        bool first = true;
        for (const QString &step : steps) {
            // All that follows the first space: "wait 240" gives "240", "error A" gives "A", and
            // "start" gives an empty string.
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (step == QLatin1String("start")) {
                w.run.start();
            } else if (step == QLatin1String("pass")) {
                w.run.pass();
            } else if (step == QLatin1String("end")) {
                w.run.end();
            } else if (step.startsWith(QLatin1String("wait"))) {
                w.wait(std::chrono::seconds(arg.toInt()));
                if (!first)
                    continue;
            } else if (step.startsWith(QLatin1String("error"))) {
                w.run.notes(QStringLiteral("Error: ") + arg);
            } else if (step.startsWith(QLatin1String("warning"))) {
                w.run.notes(QStringLiteral("Warning: ") + arg);
            } else if (step == QLatin1String("resume")) {
                // The clock is put at the second the note names, so that the note and the state
                // written below agree on when the run went on.
                w.time.setNow(QDateTime(QDate(2011, 3, 7), QTime(14, 12, 0)));
                w.run.notes(QStringLiteral("Resumed acquisition - 2011-03-07 14:12:00"));
                // One second in the past, so the next pass is already due when the run resumes.
                w.run.saved.nextAcquTime = w.time.now().addSecs(-1);
                w.run.writeState();
            } else if (step == QLatin1String("switch due")) {
                // Changes the record in memory without writing it, so the rows put this step
                // before "start".
                w.run.saved.settings.mediumSwitch = true;
                w.run.saved.nextSwitchTime = w.time.now();
            } else if (step == QLatin1String("pause")) {
                // The message takes its time from this record, not from the clock: 14:05:09 is
                // what the "paused" row expects.
                w.run.saved.pause = ExperimentRecord::Pause{
                    QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9)), 0, 1, false};
                w.run.writeState();
            } else if (step == QLatin1String("continue")) {
                w.run.saved.pause.reset();
                w.run.writeState();
            } else if (step == QLatin1String("disk low")) {
                w.free = 0;
            } else {
                // A misspelt step fails its row instead of being passed over, which could let the
                // row succeed without testing anything.
                QFAIL(qPrintable(QStringLiteral("no step ") + step));
            }
            w.look();
            first = false;
        }
        // The whole list is compared, so a message too many, a missing one or a changed order
        // fails the row.
        QCOMPARE(w.told, messages);
        QCOMPARE(RunWatch::stateName(w.watch.state()), state);
        // A stalled run is not finished, as it may still be resumed.
        QCOMPARE(w.watch.finished(), state == QLatin1String("ended")
                                         || state == QLatin1String("stopped"));
    }

    // The stall bound is twice the shortest period plus the margin, to the second.
    void stallIsFoundAtItsBound()
    {
        QTemporaryDir folder;
        // With a period of 30 s the bound is 2 x 30 + 120 = 180 s.
        Watched w(folder.path(), 30);
        w.run.start();
        w.look();
        w.run.pass();
        w.look();
        // Exactly at the bound the run still counts as running; the second after it, 181 s in all,
        // makes the stall.
        w.wait(180s);
        QCOMPARE(w.watch.state(), RunWatch::State::Running);
        w.wait(1s);
        QCOMPARE(w.watch.state(), RunWatch::State::Stalled);
        QCOMPARE(w.watch.status().stallBoundMs, 180000);
    }

    // What the page shows of a run: pass k of N, the next due, the newest image of
    // each position with its Z, and whether the autofocus found focus there (a search
    // that finds none keeps the stored Z, where the image before was taken).
    void statusOfARun()
    {
        QTemporaryDir folder;
        Watched w(folder.path());
        w.run.start();
        w.run.notes(QStringLiteral("Autofocus ON - range 20 µm either side, at most 7 images"));
        w.run.pass(1.0);
        w.run.image(1, 1.0); // pass 2: position 1 kept its Z, position 2 found a new one
        w.run.image(2, 1.5);
        // One pass done and pass 2 begun is what makes passUnderWay 2. The state must be written
        // before the look, since the reader sees the files and not this record.
        w.run.saved.passesDone = 1;
        w.run.saved.passBegun = 2;
        w.run.writeState();
        w.look();
        const RunWatch::Status s = w.watch.status();
        QCOMPARE(s.passesDone, 1);
        QCOMPARE(s.passes, 6);
        QCOMPARE(s.passUnderWay, std::optional<int>(2));
        // A pass falls due once the clock is past the stored time, hence the added second.
        QCOMPARE(s.nextDue, w.run.saved.nextAcquTime->addSecs(1));
        QVERIFY(s.expectedEnd && *s.expectedEnd > *s.nextDue);
        QCOMPARE(s.facts->positions.size(), 2);
        // Positions are numbered from 1, as in the image names.
        const RunFacts::Position &p1 = s.facts->positions[1];
        const RunFacts::Position &p2 = s.facts->positions[2];
        QCOMPARE(p1.newest[0].fileName, w.run.imageName(1, ZLog::Channel::Dia));
        QCOMPARE(p1.newest[0].z, std::optional<double>(1.0));
        QCOMPARE(p2.newest[0].z, std::optional<double>(1.5));
        // Equal Z in two passes is the sign that the search found no focus: position 1 went from
        // 1.0 to 1.0, position 2 from 1.0 to 1.5.
        QVERIFY(p1.diaZ == p1.previousDiaZ);
        QVERIFY(p2.diaZ != p2.previousDiaZ);
        QVERIFY(s.facts->autofocusOn);
        QVERIFY(s.neededBytes > 0);
    }

    // The watch's run is gone: the Z log made anew by another Start under its name, or
    // another experiment named in the home folder.
    void losesTheRun()
    {
        QTemporaryDir folder;
        {
            Watched w(folder.path());
            w.run.start();
            w.run.pass();
            w.look();
            QVERIFY(w.watch.lostRun().isEmpty());
            // The new log has the old name but holds just its header, so the name alone cannot
            // show that the run is another one.
            QFile::remove(ZLog::fileName(w.run.base));
            MadeRun::append(ZLog::fileName(w.run.base), {ZLog::headerLine()});
            w.look();
            QVERIFY(w.watch.lostRun().contains(QStringLiteral("made anew")));
        }
        QTemporaryDir home;
        ManualTimeSource time;
        MadeRun run(folder.path(), time);
        run.start();
        // This reader is given the home folder, so it also looks at which experiment the home
        // record names. While that is its own run, nothing is lost.
        QVERIFY(ExperimentRecord::writeHomeRecord(home.path(), run.base, nullptr));
        RunReader reader(run.base, home.path());
        RunWatch watch(time);
        watch.take(reader.look());
        QVERIFY(watch.lostRun().isEmpty());
        // No files are made for the second experiment: its name in the home record is enough.
        QVERIFY(ExperimentRecord::writeHomeRecord(home.path(), run.base + "2", nullptr));
        watch.take(reader.look());
        QCOMPARE(watch.lostRun(), QStringLiteral("another experiment was started: ") + run.base
                                      + "2");
    }

    // A first look at a resumed run tells only the errors since the resume: those before
    // it were told by the watch of the run before the program stopped.
    void firstLookAfterAResume()
    {
        QTemporaryDir folder;
        Watched w(folder.path());
        w.run.start();
        w.run.notes(QStringLiteral("Error: before"));
        w.run.notes(QStringLiteral("Resumed acquisition - 2011-03-07 15:00:00"));
        w.run.notes(QStringLiteral("Error: after"));
        // The three notes are in the file before this single look, so the watch must sort old from
        // new by where the resume stands among them.
        w.look();
        QCOMPARE(w.told, (QStringList{"watched again after a resume - 2011-03-07 15:00:00",
                                      "Error: after"}));
        QCOMPARE(w.watch.status().facts->notes.size(), size_t(2));
    }

    // Hostile files: a named pipe for a Z log, an endless notes file, a huge image. No
    // look blocks or reads them whole.
    void hostileFiles()
    {
        QTemporaryDir folder;
        Watched w(folder.path());
        w.run.start();
        QFile::remove(ZLog::fileName(w.run.base));
        // The log must be removed first, because mkfifo fails on a name that exists. Opening a
        // pipe for reading in the ordinary way blocks until someone opens it for writing, and
        // nobody does here.
        QCOMPARE(::mkfifo(QFile::encodeName(ZLog::fileName(w.run.base)).constData(), 0600), 0);
        // 64 MB of one line that never ends, sparse.
        QFile::remove(NotesFile::fileName(w.run.base));
        QFile notes(NotesFile::fileName(w.run.base));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QVERIFY(notes.resize(64 * 1024 * 1024));
        notes.close();
        // An image name over a file that is no image of a few pixels.
        const QString huge = QDir(folder.path()).filePath(w.run.imageName(1, ZLog::Channel::Dia));
        QFile big(huge);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 4 GiB, also sparse. The cast is needed because 1 << 32 does not fit an int.
        QVERIFY(big.resize(qint64(1) << 32));
        big.close();
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < 3; ++i)
            w.look();
        // Real time, unlike the watch's clock. The limit is wide so that a slow machine passes,
        // while reading the files whole on each of three looks would cost far more.
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        const RunFacts &f = *w.watch.status().facts;
        QVERIFY(!f.readErrors.filter(QStringLiteral("named pipe")).isEmpty()
                || f.zLines == 0);
        QCOMPARE(f.zLines, 0);
        // The image is found by its file name alone, as the Z log yields no line for it.
        QCOMPARE(f.positions[1].newest[0].fileName, w.run.imageName(1, ZLog::Channel::Dia));
        QCOMPARE(w.watch.state(), RunWatch::State::Running);
    }

    // The program on its simulated instruments and the manual clock makes the run; the
    // watch looks after every pass: start, passes, end.
    void followsARunOfTheSimulatedProgram()
    {
        QTemporaryDir home;
        ManualTimeSource time;
        ScriptedSaveDialog dialog;
        SimulatedWorkbench bench(time, dialog, WorkbenchFixture::options(home.path()), true);
        WorkbenchFixture::feedFreeSpace(bench, WorkbenchFixture::PlentyOfFreeSpace);
        QVERIFY(bench.stagePort().setPositions({{0, 0, 0}, {100, 50, 0}, {200, 0, 0}}));
        ExperimentSettings::Values values = bench.experimentSettings().values();
        values.dia = true;
        values.diaPeriod = QStringLiteral("30");
        values.iterations = QStringLiteral("4");
        values.experimentName = QStringLiteral("yeast");
        bench.experimentSettings().setValues(values);
        const QString base = QDir(home.path()).filePath(QStringLiteral("sim"));
        // The answer must be in place before startExperiment, whose first callback asks the dialog
        // for the file name.
        dialog.answer(base);
        bench.startExperiment([&dialog] { return dialog.getSaveFileName(nullptr, {}); },
                              [](const QString &) { return true; });
        QCOMPARE(bench.state().expRunning, 1);

        RunReader reader(base, home.path());
        RunWatch watch(time);
        QStringList told;
        // Keeps the messages whole, unlike Watched, because the run's name and the pass count are
        // checked here too.
        auto look = [&] {
            watch.take(reader.look());
            for (const QString &m : watch.takeMessages())
                told << m;
        };
        // Looks before the first pass, so that the start is told with "pass 0 of 4".
        look();
        QCOMPARE(watch.state(), RunWatch::State::Running);
        for (int pass = 1; pass <= 4; ++pass) {
            const auto due = bench.state().nextAcquTime;
            // Moves the clock just past the due time, and leaves it alone if it is already beyond.
            // One tick then makes one whole pass, as the checks below require.
            if (due && time.now() <= *due)
                time.setNow(due->addSecs(1));
            bench.clock().tick();
            look();
            const RunWatch::Status s = watch.status();
            QCOMPARE(s.passesDone, pass);
            QCOMPARE(s.facts->positions.size(), 3);
            QCOMPARE(s.facts->positions[3].newest[0].pass, pass);
        }
        // Nobody stops the run: the fourth of four passes ends it.
        QCOMPARE(bench.state().expRunning, 0);
        QCOMPARE(watch.state(), RunWatch::State::Ended);
        QCOMPARE(told.size(), 2);
        QVERIFY2(told[0].startsWith(QStringLiteral("yeast: started \u00b7 pass 0 of 4 \u00b7 ")),
                 qPrintable(told[0]));
        QVERIFY2(told[1].startsWith(
                     QStringLiteral("yeast: ended, all 4 passes made \u00b7 pass 4 of 4")),
                 qPrintable(told[1]));
    }
};

// The class with Q_OBJECT stands in this source file, so the moc output has to be included after
// it.
QTEST_MAIN(RunWatchTest)
#include "tst_runwatch.moc"
