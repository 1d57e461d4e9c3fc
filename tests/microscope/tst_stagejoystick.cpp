/*
 * Drives the stage joystick window by clicks, keys and typed text against a simulated stage, and
 * checks what moved and what the window told the operator. Each test makes its own Rig, which
 * joins a manual clock, a call log, the microscope and the joystick. Input goes through the real
 * widgets to the drives; results are read back from drive positions, from logged position writes
 * and from the lines of the message list. The last test opens the microscope window on the same
 * stage and follows a move by advancing the clock.
 */
#include "common/MessageList.h"
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"
#include "microscope/TextBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using Device = Scope::Device;

// Lets a drive be a column of test data, which QTest keeps by meta type. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Scope::Device)

namespace {

// The joystick on a simulated stage whose moves arrive at once unless a test gives
// the stage a rate.
struct Rig
{
    // The order of these members matters: the microscope is made from the clock and the log, and
    // the joystick from the microscope. They are made top to bottom and destroyed in reverse, so
    // none outlives what it was built on.
    ManualTimeSource time;
    CallLog log;
    // Shared, because the microscope window's controller takes the microscope as a shared pointer.
    std::shared_ptr<SimulatedMicroscope> scope = std::make_shared<SimulatedMicroscope>(time, log);
    StageJoystick joystick{*scope};

    template<typename T = QWidget>
    T *child(const QString &name)
    {
        // Ends the program on a wrong name or type, so callers can use the result without checking
        // for null.
        T *w = joystick.findChild<T *>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    // Sets the text directly and sends no key events; tests about typing use QTest's key functions
    // instead.
    void type(const char *box, const QString &text) { child<QLineEdit>(box)->setText(text); }
    // Asks the simulation itself rather than the instrument's interface, so looking adds no entry
    // to the log.
    double at(Device drive) const { return scope->drivePosition(drive); }
    QStringList messages()
    {
        QStringList out;
        auto *list = child<MessageListView>(QStringLiteral("lstJoystick"));
        for (int i = 0; i < list->count(); ++i)
            out << list->line(i);
        return out;
    }
    // Counts position commands to the three drives. The equals sign leaves plain reads out, so
    // zero means that nothing was sent, even where a drive would have ended up in the same place.
    int writes() const
    {
        int n = 0;
        for (const char *drive : {"XDrive", "YDrive", "ZDrive"})
            n += int(log.matching(QLatin1String(drive) + QStringLiteral(".position=")).size());
        return n;
    }
};

} // namespace

class StageJoystickTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buttonAndKeyStepTheirAxis_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<Device>("drive");
        QTest::addColumn<double>("step");

        // Default steps: 100 for X and Y, 10 for focus.
        QTest::newRow("left") << "btnJoyLeft" << int(Qt::Key_Left) << Device::XDrive << -100.0;
        QTest::newRow("right") << "btnJoyRight" << int(Qt::Key_Right) << Device::XDrive << 100.0;
        QTest::newRow("up") << "btnJoyUp" << int(Qt::Key_Up) << Device::YDrive << 100.0;
        QTest::newRow("down") << "btnJoyDown" << int(Qt::Key_Down) << Device::YDrive << -100.0;
        QTest::newRow("focus up") << "btnFocusUp" << int(Qt::Key_PageUp) << Device::ZDrive
                                  << 10.0;
        QTest::newRow("focus down") << "btnFocusDown" << int(Qt::Key_PageDown)
                                    << Device::ZDrive << -10.0;
    }

    // Each accepted input adds one step, so the position counts them: for the left row -100, -200,
    // -300 and -400. With no move rate the drive is there as soon as the event returns.
    void buttonAndKeyStepTheirAxis()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(Device, drive);
        QFETCH(double, step);

        Rig r;
        QCOMPARE(r.joystick.windowTitle(), QStringLiteral("Stage joystick"));
        r.child<QPushButton>(button)->click();
        QCOMPARE(r.at(drive), step);
        // The key on the window, and on a button that has the focus (which would take an
        // arrow key to move the focus on).
        QTest::keyClick(&r.joystick, Qt::Key(key));
        QCOMPARE(r.at(drive), 2 * step);
        QTest::keyClick(r.child(QStringLiteral("btnGoToTarget")), Qt::Key(key));
        QCOMPARE(r.at(drive), 3 * step);
        // The message list must let the key through as well, although such lists commonly use
        // arrow and page keys to move through their lines.
        QTest::keyClick(r.child(QStringLiteral("lstJoystick")), Qt::Key(key));
        QCOMPARE(r.at(drive), 4 * step);
        QCOMPARE(r.writes(), 4);
        // Typed into a box, the key is the text's: the stage stays.
        for (const char *box : {"tbJoyStep", "tbTargetX"})
            QTest::keyClick(r.child(QString::fromLatin1(box)), Qt::Key(key));
        QCOMPARE(r.writes(), 4);
        // With a modifier the key means something else.
        QTest::keyClick(&r.joystick, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(r.writes(), 4);
        // Catches a button or key that also moves a wrong axis.
        for (Device other : {Device::XDrive, Device::YDrive, Device::ZDrive}) {
            if (other != drive)
                QCOMPARE(r.at(other), 0.0);
        }
    }

    // A step is read from its box when the key is pressed. Each message names the target the drive
    // is sent to, here the same as the step because both drives start at 0.
    void stepBoxesSetTheSteps()
    {
        Rig r;
        r.type("tbJoyStep", "2.5");
        r.type("tbFocusStep", "0.25");
        QTest::keyClick(&r.joystick, Qt::Key_Right);
        QTest::keyClick(&r.joystick, Qt::Key_PageDown);
        QCOMPARE(r.at(Device::XDrive), 2.5);
        QCOMPARE(r.at(Device::ZDrive), -0.25);
        QCOMPARE(r.messages(), (QStringList{"X drive to 2.5", "Z drive to -0.25"}));
    }

    void textBoxKeepsLeftAndRightForTheCursor()
    {
        Rig r;
        auto *box = r.child<QLineEdit>(QStringLiteral("tbTargetX"));
        box->setText("123");
        // setText leaves the cursor at the end. Left and Right bring it back there, the next Left
        // puts it before the 3, and the 4 typed then gives 1243, which proves that the box itself
        // got the keys.
        QTest::keyClick(box, Qt::Key_Left);
        QTest::keyClick(box, Qt::Key_Right);
        QCOMPARE(r.writes(), 0);
        QTest::keyClick(box, Qt::Key_Left);
        QTest::keyClicks(box, "4");
        QCOMPARE(box->text(), QStringLiteral("1243"));
        // Up and Down mean nothing to the box, and still the stage stays while the
        // operator types.
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_PageDown);
        QCOMPARE(r.writes(), 0);
        QCOMPARE(box->text(), QStringLiteral("1243"));
    }

    void typedTargetIsGoneToByButtonOrEnter()
    {
        Rig r;
        r.type("tbTargetX", "1520.5");
        r.type("tbTargetY", "-310");
        r.child<QPushButton>(QStringLiteral("btnGoToTarget"))->click();
        QCOMPARE(r.at(Device::XDrive), 1520.5);
        QCOMPARE(r.at(Device::YDrive), -310.0);
        // Z gets no write, as nothing was typed into its box.
        QCOMPARE(r.writes(), 2);

        r.type("tbTargetZ", "3702.25");
        // Enter in one box goes to the whole target, not just that box's axis: X and Y are sent
        // again although they already stand there, which makes five messages in all.
        QTest::keyClick(r.child(QStringLiteral("tbTargetZ")), Qt::Key_Return);
        QCOMPARE(r.at(Device::ZDrive), 3702.25);
        QCOMPARE(r.messages(), (QStringList{"X drive to 1520.5", "Y drive to -310",
                                            "X drive to 1520.5", "Y drive to -310",
                                            "Z drive to 3702.25"}));
    }

    // The button and the key share the same check and give the same error. Nothing is sent to the
    // stage, and each refused input leaves one line.
    void refusedInputIsToldInTheWindowAndMovesNothing()
    {
        Rig r;
        r.type("tbJoyStep", "fast");
        QTest::keyClick(&r.joystick, Qt::Key_Left);
        r.child<QPushButton>(QStringLiteral("btnJoyUp"))->click();
        r.type("tbFocusStep", "2e9");
        QTest::keyClick(&r.joystick, Qt::Key_PageUp);
        // X is a valid target, yet it must not move when Y is refused: all targets are checked
        // before the first drive is written, or the stage would stop at half a target.
        r.type("tbTargetX", "5");
        r.type("tbTargetY", "1e10");
        r.child<QPushButton>(QStringLiteral("btnGoToTarget"))->click();
        QCOMPARE(r.writes(), 0);
        const QString notMoved = QStringLiteral("; the stage did not move");
        QCOMPARE(r.messages(),
                 (QStringList{"Error: XY step \"fast\" is not a finite number" + notMoved,
                              "Error: XY step \"fast\" is not a finite number" + notMoved,
                              "Error: Focus step \"2e9\" must be more than 0 and at most 1e9 units"
                                  + notMoved,
                              "Error: target Y \"1e10\" is outside -1e9 to 1e9 units"
                                  + notMoved}));
    }

    // The microscope window's 100 ms display shows the stage on its way, at the speed
    // set there.
    void microscopeWindowFollowsTheMove()
    {
        Rig r;
        r.scope->setMoveRate(1000);
        // The controller is handed the joystick's own microscope instead of a second one, so the
        // window shows the very drives the joystick moves.
        MicroscopeController microscope(
            [&r](QString *) { return std::shared_ptr<Microscope>(r.scope); });
        microscope.startUp();
        MicroscopeWindow window(microscope, r.time);
        window.findChild<QLineEdit *>(QStringLiteral("tbXspeed"))->setText("2");
        window.setXspeed();
        auto shown = [&window] {
            // The display's tick is called by hand, as advancing the manual clock does not fire Qt
            // timers.
            window.timerPosition_Timer();
            return window.findChild<TextBox *>(QStringLiteral("tbCurrentXYZ"))->text();
        };

        r.child<QPushButton>(QStringLiteral("btnJoyRight"))->click();
        QTest::keyClick(&r.joystick, Qt::Key_PageUp);
        QCOMPARE(shown(), QStringLiteral("X:0\r\nY:0\r\nZ:0\r\n"));
        // Speed 2 is 2000 units per second: 100 units in 50 ms; Z at speed 1, 10 in 10 ms.
        r.time.advance(25ms);
        // X is at 2000 * 0.025 = 50 while Z has already arrived, so the two moves run side by
        // side; if Z waited for X, it would still be at 0.
        QCOMPARE(shown(), QStringLiteral("X:50\r\nY:0\r\nZ:10\r\n"));
        r.time.advance(25ms);
        QCOMPARE(shown(), QStringLiteral("X:100\r\nY:0\r\nZ:10\r\n"));
    }
};

// The tests make widgets, so this needs a full QApplication.
QTEST_MAIN(StageJoystickTest)
#include "tst_stagejoystick.moc"
