/*
 * Checks which instrument an option text selects, and how the assembled windows behave when they
 * are closed, reopened or shut down together. The option test runs from a table of texts; the
 * window tests each build their own WorkbenchFixture and drive it through button clicks, show and
 * close. No state passes from one test to the next, so they may run in any order.
 */
#include "app/InstrumentChoice.h"
#include "camera/CameraWindow.h"
#include "experiment/MainWindow.h"
#include "experiment/RunMonitor.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"

#include <QPushButton>
#include <QtTest>

// How the program is put together: the instruments its options choose, windows that
// close and come back with their instrument as it was, and the main window that ends it.
class CompositionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row, so the column names and types must match its QFETCH lines.
    void cameraOptionChoosesTheCamera_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("id");
        // Whether the genicam texts are accepted depends on the build, so the expected value is
        // taken from it and the rows hold either way.
        const bool genicam = InstrumentChoice::genicamBuilt();
        QTest::newRow("simulated") << "simulated" << true << "";
        QTest::newRow("first genicam") << "genicam" << genicam << "";
        QTest::newRow("named genicam") << "genicam:Fake_1" << genicam << "Fake_1";
        QTest::newRow("unknown") << "webcam" << false << "";
        QTest::newRow("empty") << "" << false << "";
        // Starting with genicam is not enough: what follows must be nothing or a colon and an id.
        QTest::newRow("prefix only in part") << "genicamX" << false << "";
    }

    void cameraOptionChoosesTheCamera()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, id);
        QString error;
        const auto camera = InstrumentChoice::parseCamera(text, &error);
        QCOMPARE(camera.has_value(), accepted);
        if (camera) {
            // Both sides are compared as booleans: "simulated" gives false on each,
            // "genicam:Fake_1" gives true on each and must also yield the id "Fake_1".
            QCOMPARE(camera->kind == InstrumentChoice::Camera::Kind::GenICam,
                     text.startsWith(QLatin1String("genicam")));
            QCOMPARE(camera->id, id);
        } else {
            QVERIFY(!error.isEmpty());
        }
    }

    void simulatedChoiceHasAStageForTheJoystick()
    {
        ManualTimeSource time;
        InstrumentChoice chosen(time, {});
        QVERIFY(chosen.simulatedStage());
        const Instruments instruments = chosen.instruments();
        QVERIFY(instruments.camera && instruments.createMicroscope);
    }

    // Closed and opened again by the main window's buttons, each window shows its
    // instrument as it was: the position list, the camera's log, the valve port.
    void windowsComeBackWithTheirInstrument()
    {
        WorkbenchFixture f;
        MainWindow &main = f.bench.mainWindow();
        RecordingSerialLink *link = f.connectValves();
        QVERIFY(link && link->isOpen());
        WorkbenchFixture::click(f.bench.microscopeWindow(), QStringLiteral("btnAddPosition"));
        // Counted before the windows close, so that a line added by closing or reopening shows up
        // as a difference below.
        const int statusLines = int(f.bench.cameraControl().statusLog().lines().size());
        // The casts give the braced list one element type, without which the loop could not deduce
        // it.
        for (QWidget *w : {static_cast<QWidget *>(&f.bench.microscopeWindow()),
                           static_cast<QWidget *>(&f.bench.cameraWindow()),
                           static_cast<QWidget *>(&f.bench.valveWindow())}) {
            // Shown first, so that the invisibility checked below comes from close() and not from
            // a window that was never open.
            w->show();
            QVERIFY(w->close());
            QVERIFY(!w->isVisible());
        }
        for (const char *button : {"btnMicroscope", "btnCamera", "btnValveController1"})
            WorkbenchFixture::click(main, QString::fromLatin1(button));
        QVERIFY(f.bench.microscopeWindow().isVisible());
        QCOMPARE(WorkbenchFixture::lines(f.bench.microscopeWindow(),
                                         QStringLiteral("lstPositions")).size(), 1);
        QVERIFY(f.bench.cameraWindow().isVisible());
        QCOMPARE(int(f.bench.cameraControl().statusLog().lines().size()), statusLines);
        QVERIFY(f.bench.valveWindow().isVisible());
        QVERIFY(f.bench.valveWindow().isConnected());
        QVERIFY(link->isOpen());
        // One start-up each: the camera was not initialised again.
        QCOMPARE(f.bench.calls().matching(QStringLiteral("Initialize")).size(), 1);
    }

    void joystickButtonOnlyWithASimulatedStage()
    {
        WorkbenchFixture without;
        auto *none = without.bench.microscopeWindow().findChild<QPushButton *>(
            QStringLiteral("btnJoystick"));
        QVERIFY(none);
        // isHidden() gives the button's own state; isVisible() would also be false merely because
        // its window is not shown.
        QVERIFY(none->isHidden());

        WorkbenchFixture with;
        int shown = 0;
        with.bench.setStageJoystick([&shown] { ++shown; });
        auto *button = with.bench.microscopeWindow().findChild<QPushButton *>(
            QStringLiteral("btnJoystick"));
        QVERIFY(!button->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Stage joystick"));
        button->click();
        QCOMPARE(shown, 1);
    }

    // Closing the main window ends the program, whatever else is open; while an
    // experiment runs only after its question.
    void closingTheMainWindowEndsTheProgram()
    {
        WorkbenchFixture f;
        int ended = 0;
        f.bench.setOnMainWindowClosed([&ended] { ++ended; });
        MainWindow &main = f.bench.mainWindow();
        main.show();
        f.bench.cameraWindow().show();
        f.bench.runMonitor().show();
        // No experiment has been started here, so the close must be accepted at once.
        QVERIFY(main.close());
        // Exactly one: the callback must not run again as the other windows close.
        QCOMPARE(ended, 1);
        QVERIFY(!f.bench.cameraWindow().isVisible());
        QVERIFY(!f.bench.runMonitor().isVisible());
    }
};

QTEST_MAIN(CompositionTest)
#include "tst_composition.moc"
