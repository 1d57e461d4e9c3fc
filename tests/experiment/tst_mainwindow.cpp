/*
 * Drives the main window of a simulated workbench by clicking its controls, then compares the
 * message list and the shared experiment state with what the click should have caused. Controls
 * are found by object name, so renaming one in the window breaks the tests that look it up. Each
 * test builds a bench of its own, so nothing carries over from one to the next. Time moves by
 * explicit steps, and the save dialog and closing question take scripted answers, which have to be
 * set before the click or close that needs them.
 */
#include "experiment/MainWindow.h"
#include "camera/CameraWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here; a slot ending in _data feeds the slot of the same name and is not run as a test itself.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyControlWithItsDefault_data();
    void everyControlWithItsDefault();
    void loadGreetsAndStartsTheSchedulerTimer();
    void stopWithoutExperimentOnlyReportsAndEnablesChannels();
    void initialMediumButtonsExcludeEachOther();
    void instrumentButtonShowsOneWindowAndReportsEachClick();
    void idleTicksDoNothing();
    void messageListKeepsItsNewestLines();
    void programKeepsNoCallRecord();
    void closingDuringAnExperimentAsksFirst();
};

void MainWindowTest::everyControlWithItsDefault_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The first string is both the row's name and the object name to look up; the second is the
    // exact caption or content at start. Captions such as "Check1" and "Sub#3" are compared
    // literally, spacing included, so a changed label needs a changed row.
    const QList<std::pair<const char *, const char *>> rows{
        {"btnStartExp", "Start"},
        {"btnStopExp", "Stop"},
        {"btnMicroscope", "Microscope"},
        {"btnCamera", "Camera"},
        {"btnValveController1", "Valve #1"},
        {"tbExpName", ""},
        {"tbRemarks", ""},
        {"cbDia", "Dia [sec]"},
        {"tbTLIntervalDia", "60"},
        {"cbEpi", "Epi [sec]"},
        {"tbTLIntervalEpi", "60"},
        {"tbIterations", "1"},
        {"Text1", "12"},
        {"tbSubset", "1"},
        {"cbMedSwitch", "Check1"},
        {"tbMed1Name", "YPD"},
        {"tbMed1Period", "240"},
        {"obMed1", "Option1"},
        {"tbMed2Name", "SD +Leu+Met+Ura"},
        {"tbMed2Period", "240"},
        {"obMed2", "Option2"},
        {"cbSwitchSub1", "Sub #1"},
        {"cbSwitchSub2", "Sub #2"},
        {"cbSwitchSub3", "Sub#3"},
    };
    for (const auto &[name, text] : rows)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text);
}

void MainWindowTest::everyControlWithItsDefault()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // Runs once for each row, so every control is checked in a freshly built window.
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    QCOMPARE(w.windowTitle(), QStringLiteral("Time-lapse imaging"));
    QWidget *control = w.findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // Stays null for a control of none of the classes tried below; a null string equals an empty
    // expected text but no other.
    QString shown;
    if (auto *b = qobject_cast<QAbstractButton *>(control))
        shown = b->text();
    else if (auto *e = qobject_cast<QLineEdit *>(control))
        shown = e->text();
    else if (auto *p = qobject_cast<QPlainTextEdit *>(control))
        shown = p->toPlainText();
    QCOMPARE(shown, text);
    // Push buttons are not checkable and skip this; check boxes and radio buttons must start
    // cleared.
    if (auto *box = qobject_cast<QAbstractButton *>(control); box && box->isCheckable())
        QVERIFY(!box->isChecked());
}

void MainWindowTest::loadGreetsAndStartsTheSchedulerTimer()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    // Comparing the whole list also proves that nothing besides the greeting was reported while
    // loading.
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")), QStringList{QStringLiteral("Welcome ...")});
    // The scheduler's clock ticks from the start, whether or not a window is made.
    QVERIFY(f.bench.clock().timer().isActive());
    QCOMPARE(f.bench.state().expRunning, 0);
    // Only the main window exists at start.
    QVERIFY(!f.bench.hasMicroscopeWindow());
    QVERIFY(!f.bench.hasCameraWindow());
    QVERIFY(!f.bench.hasValveWindow());
}

void MainWindowTest::stopWithoutExperimentOnlyReportsAndEnablesChannels()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    // Both boxes are disabled by hand first, otherwise finding them enabled after Stop would prove
    // nothing.
    f.child<QCheckBox>(w, QStringLiteral("cbDia"))->setEnabled(false);
    f.child<QCheckBox>(w, QStringLiteral("cbEpi"))->setEnabled(false);
    // An arbitrary nonzero count, so that a Stop which reset it would show.
    f.bench.state().iteration = 4;
    f.click(w, QStringLiteral("btnStopExp"));
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")),
             (QStringList{QStringLiteral("Welcome ..."), QStringLiteral("Acquisition aborted!")}));
    QVERIFY(f.child<QCheckBox>(w, QStringLiteral("cbDia"))->isEnabled());
    QVERIFY(f.child<QCheckBox>(w, QStringLiteral("cbEpi"))->isEnabled());
    QCOMPARE(f.bench.state().iteration, 4);
    QCOMPARE(f.bench.state().expRunning, 0);
    // Stopping while idle must not create the valve window as a side effect.
    QVERIFY(!f.bench.hasValveWindow());
}

void MainWindowTest::initialMediumButtonsExcludeEachOther()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    auto *med1 = f.child<QRadioButton>(w, QStringLiteral("obMed1"));
    auto *med2 = f.child<QRadioButton>(w, QStringLiteral("obMed2"));
    // Neither medium is chosen until a button is clicked; the state then holds 1 or 2.
    QVERIFY(!f.bench.state().initialMedium);
    med2->click();
    QCOMPARE(f.bench.state().initialMedium, 2);
    QVERIFY(med2->isChecked() && !med1->isChecked());
    med1->click();
    QCOMPARE(f.bench.state().initialMedium, 1);
    QVERIFY(med1->isChecked() && !med2->isChecked());
    // A click on the button already chosen must neither clear it nor change the state.
    med1->click();
    QCOMPARE(f.bench.state().initialMedium, 1);
}

void MainWindowTest::instrumentButtonShowsOneWindowAndReportsEachClick()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    f.click(w, QStringLiteral("btnMicroscope"));
    QWidget *first = &f.bench.microscopeWindow();
    f.click(w, QStringLiteral("btnMicroscope"));
    // Compares addresses: the second click has to reuse the window, not replace it.
    QCOMPARE(&f.bench.microscopeWindow(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Microscope"));
    // Two clicks give two lines although there is one window.
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")).count(QStringLiteral("Microscope initialized ...")),
             2);
    f.click(w, QStringLiteral("btnCamera"));
    f.click(w, QStringLiteral("btnValveController1"));
    // Skips three lines, the greeting and the two microscope reports, leaving one each for camera
    // and valves.
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")).mid(3),
             (QStringList{QStringLiteral("Camera initialized ..."),
                          QStringLiteral("Valve controller initialized ...")}));
    QCOMPARE(f.bench.cameraWindow().windowTitle(), QStringLiteral("Camera"));
    QCOMPARE(f.bench.valveWindow().windowTitle(), QStringLiteral("Valve controller"));
}

void MainWindowTest::idleTicksDoNothing()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    // Calls the tick handler directly, 100 times 10 ms apart, which covers one second of simulated
    // time without waiting for it.
    for (int i = 0; i < 100; ++i) {
        w.TimerPositionTimeLapse_Timer();
        f.time.advance(std::chrono::milliseconds(10));
    }
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")), QStringList{QStringLiteral("Welcome ...")});
    // With no experiment running, a tick must not plan an acquisition.
    QVERIFY(!f.bench.state().nextAcquTime);
    QVERIFY(!f.bench.hasMicroscopeWindow());
}

void MainWindowTest::messageListKeepsItsNewestLines()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    // With the greeting, 5002 lines are added in all. The list holds 5000, so the greeting and "1"
    // drop out and "2" becomes the first.
    for (int i = 1; i <= 5001; ++i)
        w.addInfo(QString::number(i));
    const QStringList shown = f.lines(w, QStringLiteral("lstInfo"));
    QCOMPARE(shown.size(), 5000);
    QCOMPARE(shown.first(), QStringLiteral("2"));
    QCOMPARE(shown.last(), QStringLiteral("5001"));
}

// The program reads nothing of what its simulators were asked; a record of it would
// grow by thousands of entries a pass.
void MainWindowTest::programKeepsNoCallRecord()
{
    // The bench is built by hand here with just a home path in its options. It is declared last,
    // so it is destroyed before the clock, dialog and folder it was given.
    QTemporaryDir home;
    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    MicroscopeWindow &min = bench.microscopeWindow();
    WorkbenchFixture::click(min, QStringLiteral("btnAddPosition"));
    WorkbenchFixture::click(min, QStringLiteral("btnGoToPositions"));
    // Called for its effect alone, so that the camera window has also been requested before the
    // record is checked.
    bench.cameraWindow();
    QVERIFY(bench.calls().entries().isEmpty());
}

void MainWindowTest::closingDuringAnExperimentAsksFirst()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    w.show();
    // No experiment: closes without a question.
    QVERIFY(w.close());
    QVERIFY(f.question.asked().isEmpty());

    // The accepted close hid the window, so it is shown again before the second part.
    w.show();
    f.child<QCheckBox>(w, QStringLiteral("cbDia"))->setChecked(true);
    // Queued before the click, since starting an experiment asks for a save path.
    f.dialog.answer(QDir(f.home.path()).filePath(QStringLiteral("run")));
    f.click(w, QStringLiteral("btnStartExp"));
    QCOMPARE(f.bench.state().expRunning, 1);
    f.question.answer(false);
    // Answering no must leave both the window and the experiment as they were.
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(f.bench.state().expRunning, 1);
    f.question.answer(true);
    QVERIFY(w.close());
    QCOMPARE(f.bench.state().expRunning, 0);
    // Closing on a yes ends the run with the same message as the Stop button.
    QCOMPARE(f.lines(w, QStringLiteral("lstInfo")).last(), QStringLiteral("Acquisition aborted!"));
    // One question for the refused close and one for the accepted; the idle close added none.
    QCOMPARE(f.question.asked().size(), 2);
}

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
