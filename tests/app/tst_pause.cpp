#include "app/SimulatedInstruments.h"
#include "common/DateTimeText.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentClock.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/ZLog.h"
#include "microscope/GridCalculator.h"
#include "microscope/MicroscopeController.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveStation.h"
#include "../support/WindowlessRun.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// "pass ; position" of each Z log line.
QStringList zPasses(const QString &base)
{
    QStringList out;
    for (const QString &line : fileLines(ZLog::fileName(base)).mid(1))
        out << line.section(QStringLiteral(" ; "), 1, 2);
    return out;
}

// A run of three positions, Dia every 10 s, on the manual clock, no window made.
struct Run : WindowlessRun
{
    explicit Run(const QString &homePath, int passes = 3)
        : WindowlessRun(homePath)
        , base(QDir(homePath).filePath(QStringLiteral("p")))
    {
        bench.stagePort().setPositions({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});
        ExperimentSettings::Values v = bench.experimentSettings().values();
        v.dia = true;
        v.diaPeriod = QStringLiteral("10");
        v.iterations = QString::number(passes);
        bench.experimentSettings().setValues(v);
    }
    bool start() { return WindowlessRun::start(base); }
    // Asks for the pause once, from inside the pass, when the Z log first holds `line`.
    void pauseWhenLogged(const QString &line)
    {
        time.setOnSleep([this, line](std::chrono::milliseconds) {
            if (!asked && zPasses(base).contains(line)) {
                asked = true;
                bench.experiment().pause(hold);
            }
        });
    }
    QStringList notes() const { return fileLines(base + QStringLiteral("_info.txt")); }
    QStringList info() { return bench.experimentSettings().lines(); }

    QString base;
    bool asked = false;
    bool hold = false;
};

} // namespace

class PauseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pauseTakesEffectAtTheNextSafePoint_data()
    {
        QTest::addColumn<QString>("when");       // the Z log line after which it is asked
        QTest::addColumn<QStringList>("before"); // the Z log when the pause took effect
        QTest::addColumn<int>("pass");           // of the state file's pause
        QTest::addColumn<int>("position");
        QTest::newRow("between passes") << QString() << QStringList{"1 ; 1", "1 ; 2", "1 ; 3"}
                                        << 0 << 1;
        QTest::newRow("in the exposure of position 2")
            << "2 ; 2" << QStringList{"1 ; 1", "1 ; 2", "1 ; 3", "2 ; 1", "2 ; 2"} << 2 << 3;
        QTest::newRow("in the exposure of the last position")
            << "2 ; 3" << QStringList{"1 ; 1", "1 ; 2", "1 ; 3", "2 ; 1", "2 ; 2", "2 ; 3"} << 0
            << 1;
    }

    // A pause asked in the middle of an image waits for it to be saved and logged; while
    // paused nothing moves, no shutter opens, no image is taken; Continue finishes the
    // pass under way under its own number, and the passes due meanwhile are not made up.
    void pauseTakesEffectAtTheNextSafePoint()
    {
        QFETCH(QString, when);
        QFETCH(QStringList, before);
        QFETCH(int, pass);
        QFETCH(int, position);
        QTemporaryDir home;
        Run r(home.path(), 4);
        QVERIFY(r.start());
        r.nextPass();
        if (when.isEmpty())
            r.bench.experiment().pause(false);
        else
            r.pauseWhenLogged(when);
        r.nextPass();
        r.time.setOnSleep({});
        QVERIFY(r.bench.experiment().isPaused());
        QCOMPARE(zPasses(r.base), before);
        const std::optional<ExperimentRecord::Saved> saved = ExperimentRecord::fromJson(
            [&] {
                QFile f(ExperimentRecord::fileName(r.base));
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }(),
            nullptr);
        QVERIFY(saved && saved->pause);
        QCOMPARE(saved->pause->pass, pass);
        QCOMPARE(saved->pause->position, position);
        if (!when.isEmpty())
            QVERIFY(r.info().contains(QStringLiteral("Pausing after the current image...")));
        QCOMPARE(r.notes().filter(QStringLiteral("Paused - ")).size(), 1);

        // A minute paused: the clock ticks, nothing reaches the stage or the camera.
        r.bench.calls().clear();
        for (int i = 0; i < 60; ++i) {
            r.time.advance(1s);
            r.bench.clock().tick();
        }
        QCOMPARE(r.bench.calls().entries(), QStringList());
        QCOMPARE(zPasses(r.base), before);

        r.bench.experiment().continueRun();
        QVERIFY(!r.bench.experiment().isPaused());
        const QString continued = QStringLiteral("Continued - ")
                                  + DateTimeText::dateAndTime(r.time.now()) + QStringLiteral(" (paused ");
        QCOMPARE(r.notes().filter(continued).size(), 1);
        if (!when.isEmpty())
            QVERIFY(r.notes().contains(continued + QStringLiteral("00:01:00)")));
        // The pass under way is finished from the position it stopped before.
        QStringList expected = before;
        if (pass > 0) {
            for (int p = position; p <= 3; ++p)
                expected << QStringLiteral("%1 ; %2").arg(pass).arg(p);
        }
        QCOMPARE(zPasses(r.base), expected);
        QVERIFY(!r.notes().filter(QStringLiteral("Passes skipped while paused: ")).isEmpty());
        // The next pass is due at once, under the next number.
        const int next = r.bench.experiment().passesDone() + 1;
        r.bench.clock().tick();
        QVERIFY2(zPasses(r.base).contains(QStringLiteral("%1 ; 1").arg(next)),
                 qPrintable(zPasses(r.base).join(u',')));
        while (r.bench.state().expRunning == 1)
            r.nextPass();
        QCOMPARE(r.bench.experiment().passesDone(), 4);
        QCOMPARE(zPasses(r.base).size(), 4 * 3);
    }

    // Asked in the last image of the last pass, the run ends: nothing is left to pause.
    void pauseAtTheEndOfTheLastPassEndsTheRun()
    {
        QTemporaryDir home;
        Run r(home.path(), 1);
        QVERIFY(r.start());
        r.pauseWhenLogged(QStringLiteral("1 ; 3"));
        r.nextPass();
        QCOMPARE(r.bench.state().expRunning, 0);
        QVERIFY(!r.bench.experiment().isPaused());
        QVERIFY(r.notes().last().startsWith(QStringLiteral("Acquisition terminated. - ")));
    }

    void stopWhilePausedEndsTheRun()
    {
        QTemporaryDir home;
        Run r(home.path());
        QVERIFY(r.start());
        r.nextPass();
        r.bench.experiment().pause(false);
        QVERIFY(r.bench.experiment().isPaused());
        r.bench.experiment().stop();
        QCOMPARE(r.bench.state().expRunning, 0);
        QVERIFY(!r.bench.experiment().isPaused());
        QVERIFY(r.notes().last().startsWith(QStringLiteral("Acquisition stopped by the operator - ")));
        QVERIFY(!ExperimentRecord::readUnended(home.path(), nullptr));
    }

    // The medium's schedule goes on while paused unless held; held, its due switch
    // comes at Continue and the later times move by the pause's length.
    void mediumGoesOnOrIsHeldWhilePaused_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::newRow("goes on") << false;
        QTest::newRow("held") << true;
    }
    void mediumGoesOnOrIsHeldWhilePaused()
    {
        QFETCH(bool, hold);
        QTemporaryDir home;
        Run r(home.path(), 10);
        ExperimentSettings::Values v = r.bench.experimentSettings().values();
        v.mediumSwitch = true;
        v.medium1Period = QStringLiteral("2");
        v.medium2Period = QStringLiteral("2");
        v.switchSubset[0] = true;
        r.bench.experimentSettings().setValues(v);
        r.bench.state().initialMedium = 1;
        r.bench.setSerialLinkFactory([] { return std::make_unique<RecordingSerialLink>(); });
        QVERIFY(r.bench.valveStation().restore({QStringLiteral("3"), true}));
        QVERIFY(r.start());
        r.nextPass();
        QCOMPARE(r.bench.state().currentMedium, std::optional<int>(1));
        const QDateTime due = *r.bench.state().nextSwitchTime;
        auto pausedFor = [&](int seconds) {
            r.bench.experiment().pause(hold);
            for (int i = 0; i < seconds; ++i) {
                r.time.advance(1s);
                r.bench.clock().tick();
            }
            r.bench.experiment().continueRun();
        };
        if (hold) {
            // Not due within the pause: the switch moves on by the pause's length.
            pausedFor(30);
            QCOMPARE(*r.bench.state().nextSwitchTime, due.addSecs(30));
            QCOMPARE(r.bench.state().currentMedium, std::optional<int>(1));
            // Due within the pause: made at the first pass after Continue.
            pausedFor(150);
            QCOMPARE(r.bench.state().currentMedium, std::optional<int>(1));
            const QDateTime continued = r.time.now();
            r.nextPass();
            QCOMPARE(r.bench.state().currentMedium, std::optional<int>(2));
            QVERIFY(*r.bench.state().lastSwitchTime >= continued);
            QCOMPARE(r.notes().filter(QStringLiteral("Medium switches held while paused")).size(), 2);
        } else {
            pausedFor(150);
            QCOMPARE(r.bench.state().currentMedium, std::optional<int>(2));
            // Made while paused, when it fell due.
            QVERIFY(*r.bench.state().lastSwitchTime > due);
            QVERIFY(*r.bench.state().lastSwitchTime < due.addSecs(10));
            QCOMPARE(r.notes().filter(QStringLiteral("Medium switches go on while paused")).size(), 1);
        }
    }

    // The program killed while paused in a pass comes back paused, says so in its
    // question, and Continue finishes that pass under its number.
    void resumeAfterACrashWhilePausedComesBackPaused()
    {
        QTemporaryDir home;
        QString base;
        {
            Run r(home.path());
            base = r.base;
            QVERIFY(r.start());
            r.nextPass();
            r.pauseWhenLogged(QStringLiteral("2 ; 1"));
            r.nextPass();
            r.time.setOnSleep({});
            QVERIFY(r.bench.experiment().isPaused());
        }
        Run again(home.path());
        QString question;
        QVERIFY(again.bench.offerResume([&](const QString &q) {
            question = q;
            return true;
        }));
        QCOMPARE(question, QStringLiteral("The experiment ") + base
                               + QStringLiteral(" was paused at pass 2, position 2. Resume it, "
                                                "paused?"));
        QVERIFY(again.bench.experiment().isPaused());
        again.bench.clock().tick();
        QCOMPARE(zPasses(base), (QStringList{"1 ; 1", "1 ; 2", "1 ; 3", "2 ; 1"}));
        again.bench.experiment().continueRun();
        QCOMPARE(zPasses(base), (QStringList{"1 ; 1", "1 ; 2", "1 ; 3", "2 ; 1", "2 ; 2", "2 ; 3"}));
        while (again.bench.state().expRunning == 1)
            again.nextPass();
        QCOMPARE(zPasses(base).size(), 9);
    }

    // With the pause never used, the state file is as it was: no pause in it.
    void aRunNeverPausedWritesNoPause()
    {
        QTemporaryDir home;
        Run r(home.path());
        QVERIFY(r.start());
        r.nextPass();
        QFile f(ExperimentRecord::fileName(r.base));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("\"pause\""));
    }

    // While a run goes on, no change may give an existing position number another
    // place; adding at the end may, and updating while paused; each is written down.
    void positionListDuringARun_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("note"); // in the notes file when taken; empty: none
        for (const bool paused : {false, true}) {
            const QByteArray when = paused ? ", paused" : ", running";
            QTest::newRow("remove" + when) << "remove" << paused << false << "";
            QTest::newRow("clear" + when) << "clear" << paused << false << "";
            QTest::newRow("load" + when) << "load" << paused << false << "";
            QTest::newRow("calculate" + when) << "calculate" << paused << false << "";
            QTest::newRow("call subset" + when) << "call subset" << paused << false << "";
            QTest::newRow("add" + when) << "add" << paused << true
                                        << "Position 4 added: X 500 Y 60 Z 7";
        }
        QTest::newRow("update, running") << "update" << false << false << "";
        QTest::newRow("update, paused") << "update" << true << true
                                        << "Position 2 updated while paused: X 500 Y 60 Z 7";
    }
    void positionListDuringARun()
    {
        QFETCH(QString, change);
        QFETCH(bool, paused);
        QFETCH(bool, taken);
        QFETCH(QString, note);
        QTemporaryDir home;
        Run r(home.path());
        MicroscopeController &scope = r.bench.microscopeController();
        scope.saveSubset(1, {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                             QStringLiteral("1")});
        QVERIFY(r.start());
        r.nextPass();
        if (paused)
            r.bench.experiment().pause(false);
        r.bench.scope().setDrivePositionDirect(Scope::Device::XDrive, 500);
        r.bench.scope().setDrivePositionDirect(Scope::Device::YDrive, 60);
        r.bench.scope().setDrivePositionDirect(Scope::Device::ZDrive, 7);
        const QList<Position> before = scope.positions().records();
        if (change == QLatin1String("remove"))
            scope.removePosition(0);
        else if (change == QLatin1String("clear"))
            scope.clearPositions();
        else if (change == QLatin1String("load"))
            scope.loadPositions(QDir(home.path()).filePath(QStringLiteral("none.csv")));
        else if (change == QLatin1String("calculate"))
            scope.calculate(GridCounts{});
        else if (change == QLatin1String("call subset"))
            scope.callSubset(1);
        else if (change == QLatin1String("add"))
            scope.addPosition();
        else if (change == QLatin1String("update"))
            QVERIFY(scope.updatePosition(1) || !taken);
        if (!taken) {
            QCOMPARE(scope.positions().records(), before);
            QVERIFY(scope.statusLines().last().endsWith(
                QStringLiteral(" refused: an experiment is running, and its position numbers "
                               "keep their places. Stop it first; while it is paused, a "
                               "position may be updated or added at the end.")));
        } else {
            QVERIFY(scope.positions().records() != before);
            QVERIFY2(r.notes().contains(note), qPrintable(r.notes().join(u'\n')));
        }
        // Stopped, the list is the operator's again.
        r.bench.experiment().stop();
        scope.clearPositions();
        QCOMPARE(scope.positions().count(), 0);
    }

    void pauseButtonFollowsTheRun()
    {
        WorkbenchFixture f;
        QPushButton *pause = WorkbenchFixture::child<QPushButton>(f.bench.mainWindow(),
                                                                  QStringLiteral("btnPause"));
        QVERIFY(pause);
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        QVERIFY(!pause->isEnabled());
        f.bench.stagePort().setPositions({{0, 0, 0}});
        WorkbenchFixture::click(f.bench.mainWindow(), QStringLiteral("cbDia"));
        WorkbenchFixture::setText(f.bench.mainWindow(), QStringLiteral("tbIterations"),
                                  QStringLiteral("3"));
        f.dialog.answer(QDir(f.home.path()).filePath(QStringLiteral("b")));
        WorkbenchFixture::click(f.bench.mainWindow(), QStringLiteral("btnStartExp"));
        QVERIFY(pause->isEnabled());
        pause->click();
        QCOMPARE(pause->text(), QStringLiteral("Continue"));
        QVERIFY(WorkbenchFixture::child<QLabel>(f.bench.mainWindow(), QStringLiteral("lblProgress"))
                    ->text()
                    .startsWith(QStringLiteral("Paused since ")));
        pause->click();
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        WorkbenchFixture::click(f.bench.mainWindow(), QStringLiteral("btnStopExp"));
        QVERIFY(!pause->isEnabled());
    }
};

QTEST_MAIN(PauseTest)
#include "tst_pause.moc"
