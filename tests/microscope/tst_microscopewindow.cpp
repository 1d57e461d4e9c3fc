/*
 * Drives the microscope window through its named controls, over a real controller and a simulated
 * microscope. Each test sets up the simulator, opens the window through a bench, clicks or types,
 * and then compares three things: the text in the controls, what the controller holds, and the
 * calls in the microscope's log. File dialogs are scripted, so their answer is set before the
 * button is clicked. Timer handlers are called by hand. Whatever the simulator should show at
 * start-up has to be set before the controller is first asked for.
 */
#include "common/CallLog.h"
#include "common/CurrentFolder.h"
#include "common/MessageList.h"
#include "common/OpenDialog.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/TextBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QTimer>

#include <memory>

using Device = Scope::Device;

namespace {

// Line end of the multi-line text boxes, used where an expected text is joined from several lines.
const QString CrLf = QStringLiteral("\r\n");

// One window on a simulated microscope with every device mounted, over a controller
// started up just before.
struct Bench
{
    // Destruction runs from the bottom up: the window goes first, then the controller it shows,
    // then the dialogs and the microscope. Keep the window last, since it is built from nearly
    // everything above it.
    ManualTimeSource time;
    CallLog log;
    std::shared_ptr<SimulatedMicroscope> scope = std::make_shared<SimulatedMicroscope>(time, log);
    // An empty folder of this test's own, given to the window as the folder its dialogs start in,
    // and removed with its content afterwards.
    QTemporaryDir home;
    ScriptedSaveDialog saveDialog;
    ScriptedOpenDialog openDialog;
    std::unique_ptr<MicroscopeController> controller;
    std::unique_ptr<MicroscopeWindow> window;

    // The controller alone, started up; the window comes with open().
    MicroscopeController &c()
    {
        // Made at the first call, so a test can still mount, fail or place devices before start-up
        // reads them. Later calls return the same controller without starting it up again.
        if (!controller) {
            controller = std::make_unique<MicroscopeController>(
                [this](QString *) { return std::shared_ptr<Microscope>(scope); });
            controller->startUp();
        }
        return *controller;
    }

    // Uses a controller the test may already have worked with, or makes and starts one. Calling it
    // again replaces the window and keeps the controller.
    MicroscopeWindow &open()
    {
        window = std::make_unique<MicroscopeWindow>(c(), time, saveDialog, openDialog,
                                                    home.path());
        return *window;
    }

    template<typename T = QWidget>
    T *child(const char *name)
    {
        // A misspelt control name ends the whole run with that name, instead of going on with a
        // null pointer.
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    void click(const char *name) { child<QAbstractButton>(name)->click(); }
    // setText sends textChanged but not textEdited, and leaves the box unmarked as edited. Where
    // that mark matters, typeName below is used instead.
    void type(const char *name, const QString &text) { child<QLineEdit>(name)->setText(text); }
    QString text(const char *name) { return child<QLineEdit>(name)->text(); }
    QString boxText(const char *name) { return child<TextBox>(name)->text(); }
    QString shown(const char *selector) { return child<QComboBox>(selector)->currentText(); }

    // Any list box, read through its model.
    QStringList lines(const char *name)
    {
        QStringList out;
        // Goes through the abstract view, so the position list and both message lists can be read
        // alike.
        const QAbstractItemModel *model = child<QAbstractItemView>(name)->model();
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data().toString();
        return out;
    }
    QStringList status() { return lines("lstStatus"); }

    // The list and its display must agree at all times.
    void verifyDisplay()
    {
        // A difference marks the test as failed and returns from this helper alone; the calling
        // test carries on.
        QCOMPARE(lines("lstPositions"), c().positions().lines());
    }

    // Places the stage without logging, so a test can move it between two checks of the log.
    void stageAt(double x, double y, double z)
    {
        scope->setDrivePositionDirect(Device::XDrive, x);
        scope->setDrivePositionDirect(Device::YDrive, y);
        scope->setDrivePositionDirect(Device::ZDrive, z);
    }

    // Adds through the button and not the controller, so the name box and the text box take part
    // as they do for an operator.
    void addAt(double x, double y, double z)
    {
        stageAt(x, y, z);
        click("btnAddPosition");
    }

    // Setting the index in code does not send activated, which Qt keeps for a choice by the user.
    // It is sent by hand here, because that is the signal that moves a device.
    void choose(const char *selector, int index)
    {
        auto *box = child<QComboBox>(selector);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Making a row current also selects it, so with a valid row this moves the stage as a click
    // would.
    void selectRow(int row)
    {
        auto *list = child<QListView>("lstPositions");
        list->setCurrentIndex(list->model()->index(row, 0));
    }

    // Finds property writes such as "XDrive.position=7" by their equals sign. Method calls like
    // "DiaShutter.Open" carry none and are not found by it.
    QStringList writes() { return log.matching(QString()).filter(QStringLiteral("=")); }
};

// The status lines of a fully mounted microscope, in the order its devices are asked. X and Y
// share one line, and the light path has none.
const QStringList AllDeviceLines = {
    QStringLiteral("XY drive"),      QStringLiteral("Z drive"),
    QStringLiteral("Nosepiece"),     QStringLiteral("Piezo Z Drive"),
    QStringLiteral("Excitation FW"), QStringLiteral("Filter Block Cassette1"),
    QStringLiteral("Aux Shutter"),   QStringLiteral("Dia Shutter"),
    QStringLiteral("Epi Shutter"),   QStringLiteral("Dia Lamp"),
    QStringLiteral("Auto focus"),    QStringLiteral("Fiber Light"),
};

} // namespace

class tst_MicroscopeWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // start-up
    void startUpReportsThePresentDevices_data();
    void startUpReportsThePresentDevices();
    void startUpAsksTheDevicesInOrderAndSendsNothing();
    void selectorsShowTheTurretSlots();
    void selectorsAndTimingListCarryCaptions();
    void unknownTurretSlotIsShownAndWarned();
    void windowOpensWithoutMicroscope();
    void failingCallsAreReported();
    void failureIsReportedWithItsReasonWhenLaterCallsSucceed();
    void messageListsKeepTheNewestLines_data();
    void messageListsKeepTheNewestLines();
    void windowMadeLaterShowsTheController();
    void boxesWriteIntoTheController_data();
    void boxesWriteIntoTheController();
    void restoreShowsInTheBoxes();

    // device controls
    void choosingAnEntryMovesItsDevice_data();
    void choosingAnEntryMovesItsDevice();
    void typedSelectorTextMovesNothing();
    void shutterButtonsDriveAndFollowTheShutters();
    void lampBoxFollowsTheLamp();
    void speeds_data();
    void speeds();

    // position list
    void addThreeAndShowThem();
    void removeRowThenSelectTheRowThatMovedUp();
    void selectingRowMovesZOnlyWithZDriveOn_data();
    void selectingRowMovesZOnlyWithZDriveOn();
    void focusingTheListMovesNothing();
    void updateAndRemoveNeedASelectedRow();
    void updateReplacesTheSelectedRecord();
    void driveWithoutNumberStoresZero();
    void failedReadAddsNoPosition_data();
    void failedReadAddsNoPosition();
    void fullListRefusesAnotherPosition();
    void clearAll();
    void replacedListLeavesNoRowSelected_data();
    void replacedListLeavesNoRowSelected();
    void currentPositionShowsTheDriveTexts();
    void nameBoxNamesTheSelectedPosition();
    void nameBoxNamesTheNextPositionWithNoneSelected();

    // position list files
    void saveThenLoadThroughTheButtons();
    void refusedFileKeepsTheList_data();
    void refusedFileKeepsTheList();
    void cancelledDialogsChangeNothing();
    void savingLeavesTheCurrentFolder();
    void savedNameGetsCsvWithoutASuffix_data();
    void savedNameGetsCsvWithoutASuffix();
    void emptyListIsNotSaved();
    void posFileSavedAndLoadedThroughTheButtons();

    // calculator
    void captureShowsAndStoresThePoint();
    void calculateReplacesTheListAndDisplay();
    void refusedCountKeepsTheOldList_data();
    void refusedCountKeepsTheOldList();
    void countsWithoutNumberGiveAnEmptyList();
    void plateSizeFillsTheCountsAndWellsNameThePositions();

    // subsets
    void subsetSaveChangeRecallTwice();
    void subsetSavedTwiceKeepsTheSecond();
    void emptySubsetRecallsEmpty();
    void subsetWithNothingChosenChangesNothing();
    void subsetRangesAreBounded_data();
    void subsetRangesAreBounded();

    void goToPositionsRunsTheHandler();
};

// --- start-up ---

void tst_MicroscopeWindow::startUpReportsThePresentDevices_data()
{
    QTest::addColumn<QList<Device>>("absent");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<bool>("noneMounted");
    QTest::newRow("all") << QList<Device>{} << AllDeviceLines << false;
    // X and Y drive are reported together, so one of the two alone gives no line; both rows
    // therefore expect the same shortened list.
    QStringList noXY = AllDeviceLines;
    noXY.removeFirst();
    QTest::newRow("X without Y") << QList<Device>{Device::YDrive} << noXY << false;
    QTest::newRow("Y without X") << QList<Device>{Device::XDrive} << noXY << false;
    QStringList some = {QStringLiteral("Z drive"), QStringLiteral("Dia Lamp")};
    QList<Device> absent;
    // Walks the devices by number, which relies on the enumerators from XDrive to LightPathDrive
    // having no gaps.
    for (int d = int(Device::XDrive); d <= int(Device::LightPathDrive); ++d) {
        if (Device(d) != Device::ZDrive && Device(d) != Device::DiaLamp)
            absent << Device(d);
    }
    QTest::newRow("Z and lamp only") << absent << some << false;
    // This row leaves its absent list empty: the flag takes every device off at once.
    QTest::newRow("none") << QList<Device>{} << QStringList{} << true;
}

void tst_MicroscopeWindow::startUpReportsThePresentDevices()
{
    QFETCH(QList<Device>, absent);
    QFETCH(QStringList, devices);
    QFETCH(bool, noneMounted);
    Bench b;
    // Sets the state of all devices first; the absent ones are taken off after it and would be
    // mounted again in the reverse order.
    b.scope->setAllMounted(!noneMounted);
    for (Device d : absent)
        b.scope->setMounted(d, false);
    MicroscopeWindow &w = b.open();
    QCOMPARE(w.objectName(), QStringLiteral("min"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Microscope"));
    QVERIFY(w.isWindow());
    // The first and last line appear whatever is mounted, even when no device line stands between
    // them.
    QCOMPARE(b.status(), QStringList{QStringLiteral("Initializing ...")} + devices
                             + QStringList{QStringLiteral("Scope Initialized.")});
}

// Compares the complete log of start-up, so an extra read, a write or a changed order fails it.
void tst_MicroscopeWindow::startUpAsksTheDevicesInOrderAndSendsNothing()
{
    Bench b;
    b.open();
    // Each device is asked for itself, X and Y included, which gives thirteen questions for twelve
    // status lines. The light path is not asked whether it is mounted, although its slot is read
    // below.
    const QStringList probes = {"XDrive",     "YDrive",     "ZDrive",
                                "Nosepiece",  "PiezoZDrive", "ExcitationFilterWheel",
                                "FilterBlockCassette1",      "AuxShutter",
                                "DiaShutter", "EpiShutter",  "DiaLamp",
                                "AutoFocus",  "FiberIlluminator"};
    QStringList expected;
    for (const QString &d : probes)
        expected << d + QStringLiteral(".IsMounted");
    // The turrets are read after the last mounting question, the filter block before the
    // nosepiece.
    expected << QStringLiteral("FilterBlockCassette1.position")
             << QStringLiteral("Nosepiece.position") << QStringLiteral("LightPathDrive.position");
    QCOMPARE(b.log.entries(), expected);

    // The timers are running, but no event loop turns in this test, so their reads do not get into
    // the log compared above.
    for (const char *name : {"shutterTimer", "TimerDiaLamp", "timerPosition"}) {
        auto *timer = b.child<QTimer>(name);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 100);
    }
    QVERIFY(b.c().positions().isEmpty());
    QVERIFY(!b.c().settings().zDrive);
    // Neither button is checked at first although the setting is off. Until one is chosen, Z stays
    // put as it does with OFF.
    QVERIFY(!b.child<QRadioButton>("obZdriveON")->isChecked());
    QVERIFY(!b.child<QRadioButton>("obZdriveOFF")->isChecked());
}

// Checks that the selectors open on the slots where the turrets stand, without sending the turrets
// anywhere.
void tst_MicroscopeWindow::selectorsShowTheTurretSlots()
{
    Bench b;
    b.scope->setSlotDirect(Device::FilterBlockCassette1, 3);
    b.scope->setSlotDirect(Device::Nosepiece, 4);
    b.scope->setSlotDirect(Device::LightPathDrive, 2);
    b.open();
    QCOMPARE(b.shown("cbFBC"), QStringLiteral("Cy3"));
    QCOMPARE(b.shown("cbNosepiece"), QStringLiteral("60x oil"));
    QCOMPARE(b.shown("cbLightPath"), QStringLiteral("L100"));
    QCOMPARE(b.shown("cbLens"), QStringLiteral("1.5x Lens"));
    // Slots count from 1 and entries from 0, so slot 3 is entry 2.
    QCOMPARE(b.child<QComboBox>("cbFBC")->currentIndex(), 2);
    QCOMPARE(b.child<QComboBox>("cbLens")->count(), 2);
    auto *subset = b.child<QComboBox>("cbSubset");
    QCOMPARE(subset->count(), 3);
    QCOMPARE(subset->itemText(2), QStringLiteral("subset 3"));
    // No subset is chosen at first, so the save and call buttons have no slot to work on.
    QCOMPARE(subset->currentIndex(), -1);
    QCOMPARE(subset->placeholderText(), QStringLiteral("choose"));
    QVERIFY(b.writes().isEmpty());
}

void tst_MicroscopeWindow::selectorsAndTimingListCarryCaptions()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    // Shown, so that every frame lays out its controls.
    w.show();
    // Gives a control's rectangle in window coordinates, so that controls lying in different
    // frames can be compared.
    auto at = [&w](const QWidget *c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    // Finds a caption by its buddy, the control a label belongs to, and not by its text; a label
    // placed beside a box but not tied to it is not found.
    auto captionOf = [&w](const QWidget *box) -> QLabel * {
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (label->buddy() == box)
                return label;
        }
        return nullptr;
    };
    const std::pair<const char *, QString> selectors[] = {
        {"cbFBC", QStringLiteral("Filter block")},
        {"cbNosepiece", QStringLiteral("Nosepiece")},
        {"cbLightPath", QStringLiteral("Light path")},
        {"cbLens", QStringLiteral("Intermediate lens")},
    };
    for (const auto &[name, caption] : selectors) {
        auto *box = b.child<QComboBox>(name);
        const QLabel *label = captionOf(box);
        QVERIFY2(label, name);
        QCOMPARE(label->text(), caption);
        // The caption ends before its box begins.
        QVERIFY(at(label).right() < at(box).left());
        // The strip is as high as the box and as wide as the window, so the caption has to stand
        // in the same row as its box.
        QVERIFY(at(label).intersects(QRect(0, at(box).top(), w.width(), at(box).height())));
    }
    // The selectors' own texts stay what the notes file reads.
    QCOMPARE(b.shown("cbLens"), QStringLiteral("1.5x Lens"));
    QCOMPARE(b.c().settings().lens, QStringLiteral("1.5x Lens"));

    const QWidget *timing = b.child("lstAcquTiming");
    const QLabel *timingCaption = nullptr;
    // This caption is looked up by its text, and its place above the list is then checked by
    // position alone.
    for (const QLabel *label : w.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Acquisition timing"))
            timingCaption = label;
    }
    QVERIFY(timingCaption);
    QVERIFY(at(timingCaption).bottom() < at(timing).top());
    // Less than 20 pixels between them, so the caption reads as belonging to this list and not to
    // something higher up.
    QVERIFY(at(timing).top() - at(timingCaption).bottom() < 20);
    // Allows one pixel to the left, as a frame may shift the edge by that much.
    QVERIFY(at(timingCaption).left() >= at(timing).left() - 1);
    QVERIFY(at(timingCaption).left() < at(timing).right());
}

void tst_MicroscopeWindow::unknownTurretSlotIsShownAndWarned()
{
    Bench b;
    // Slot 9 lies outside the nosepiece's entries, and the light path's "none" is no number and
    // counts as slot 0. Each gets a text and a warning of its own.
    b.scope->setSlotDirect(Device::Nosepiece, 9);
    b.scope->setPositionText(Device::LightPathDrive, QStringLiteral("none"));
    b.open();
    QCOMPARE(b.shown("cbNosepiece"), QStringLiteral("slot 9"));
    QCOMPARE(b.shown("cbLightPath"), QStringLiteral("slot 0"));
    const QStringList status = b.status();
    QVERIFY(status.contains(QStringLiteral("Warning: unknown slot 9")));
    QVERIFY(status.contains(QStringLiteral("Warning: unknown slot 0")));
    // The filter block was left alone and still shows the entry of its slot, so the two unknown
    // slots did not disturb it.
    QCOMPARE(b.shown("cbFBC"), QStringLiteral("DAPI"));
    QVERIFY(b.writes().isEmpty());
}

void tst_MicroscopeWindow::windowOpensWithoutMicroscope()
{
    ManualTimeSource time;
    // Stands in for a microscope that cannot be reached: the factory returns null and gives the
    // reason, which start-up puts behind "Error: no microscope: ". A Bench is no use here, since
    // its factory hands out a microscope.
    MicroscopeController controller([](QString *error) {
        *error = QStringLiteral("the microscope automation object is not available");
        return nullptr;
    });
    controller.startUp();
    MicroscopeWindow w(controller, time);
    auto *status = w.findChild<MessageListView *>(QStringLiteral("lstStatus"));
    auto lines = [&] {
        QStringList out;
        for (int i = 0; i < status->count(); ++i)
            out << status->line(i);
        return out;
    };
    QCOMPARE(lines(), (QStringList{QStringLiteral("Initializing ..."),
                                   QStringLiteral("Error: no microscope: the microscope "
                                                  "automation object is not available")}));
    QCOMPARE(controller.microscope(), nullptr);
    auto shown = [&w](const char *selector) {
        return w.findChild<QComboBox *>(QString::fromLatin1(selector))->currentText();
    };
    QCOMPARE(shown("cbFBC"), QStringLiteral("Filter block"));
    // This caption has two words, unlike the nosepiece's label in the window.
    QCOMPARE(shown("cbNosepiece"), QStringLiteral("Nose piece"));

    // The timers go on ticking without a microscope, so they have to stay silent; otherwise the
    // status list would fill with the same line.
    w.shutterTimer_Timer();
    w.TimerDiaLamp_Timer();
    w.timerPosition_Timer();
    QCOMPARE(status->count(), 2);

    // Three commands that need the device: adding a position, setting the X speed and turning the
    // filter block. Unlike the timers, each of them answers with an error.
    w.findChild<QPushButton *>(QStringLiteral("btnAddPosition"))->click();
    w.setXspeed();
    w.FBCPosition(2);
    QVERIFY(controller.positions().isEmpty());
    // Skips the two start-up lines, leaving one line for each command.
    QCOMPARE(lines().mid(2), QStringList(3, QStringLiteral("Error: no microscope")));
}

void tst_MicroscopeWindow::failingCallsAreReported()
{
    Bench b;
    // Both failures are set before the window opens, so they strike the mounting question and the
    // turret read of start-up.
    b.scope->setFailing(QStringLiteral("ZDrive.IsMounted"));
    b.scope->setFailing(QStringLiteral("FilterBlockCassette1.position"));
    MicroscopeWindow &w = b.open();
    const QStringList status = b.status();
    // A device whose mounting question fails is left out of the list as if absent, and the error
    // below tells the difference.
    QVERIFY(!status.contains(QStringLiteral("Z drive")));
    const QString failed = QStringLiteral("Error: microscope call failed: ");
    const QString silent = QStringLiteral(": the device did not answer");
    QVERIFY(status.contains(failed + QStringLiteral("ZDrive.IsMounted") + silent));
    QVERIFY(status.contains(failed + QStringLiteral("FilterBlockCassette1.position") + silent));
    // With the slot unknown the selector shows its caption and not an entry that may be wrong.
    QCOMPARE(b.shown("cbFBC"), QStringLiteral("Filter block"));

    // A timer reports a failure once when it begins, not on every tick, and again
    // after the device has come back and failed anew.
    const int before = int(b.status().size());
    b.scope->setFailing(QStringLiteral("DiaLamp.value"));
    // Five failing ticks add one line.
    for (int i = 0; i < 5; ++i)
        w.TimerDiaLamp_Timer();
    QCOMPARE(b.status().size(), before + 1);
    b.scope->setFailing(QStringLiteral("DiaLamp.value"), false);
    // The tick that works in between makes the next failure count as a new one.
    w.TimerDiaLamp_Timer();
    b.scope->setFailing(QStringLiteral("DiaLamp.value"));
    w.TimerDiaLamp_Timer();
    QCOMPARE(b.status().size(), before + 2);

    // The trailing equals sign names the write, so moving the turret fails while reading its slot
    // is a separate member.
    b.scope->setFailing(QStringLiteral("FilterBlockCassette1.position="));
    b.choose("cbFBC", 1);
    QCOMPARE(b.status().last(), QStringLiteral("Error: microscope call failed: "
                                               "FilterBlockCassette1.position=: the device "
                                               "did not answer"));
}

// Checks that an error is told with the member that failed, for a move and for a read, when the
// calls after it went well.
void tst_MicroscopeWindow::failureIsReportedWithItsReasonWhenLaterCallsSucceed()
{
    // The calls after the failing one succeed and leave the object with no error.
    Bench b;
    MicroscopeWindow &w = b.open();
    // Has to come before the failures are set, since adding reads the X drive.
    b.addAt(1, 2, 3);
    // With Z on, choosing a row makes three moves, so two good ones follow the failing one.
    b.click("obZdriveON");
    const QString failed = QStringLiteral("Error: microscope call failed: ");
    const QString silent = QStringLiteral(": the device did not answer");

    b.scope->setFailing(QStringLiteral("XDrive.position="));
    b.selectRow(0);
    QCOMPARE(b.status().last(), failed + QStringLiteral("XDrive.position=") + silent);
    // The moves to Y and Z are still sent after X has failed, and each attempt is logged, the
    // failed one too.
    QCOMPARE(b.log.entries().mid(b.log.entries().size() - 3),
             (QStringList{"XDrive.position=1", "YDrive.position=2", "ZDrive.position=3"}));

    b.scope->setFailing(QStringLiteral("XDrive.position"));
    w.timerPosition_Timer();
    QCOMPARE(b.status().last(), failed + QStringLiteral("XDrive.position") + silent);
    // X is blank because its read failed. Y and Z show 2 and 3, where the stage stood and where
    // the moves sent it.
    QCOMPARE(b.boxText("tbCurrentXYZ"), QStringLiteral("X:\r\nY:2\r\nZ:3\r\n"));
}

void tst_MicroscopeWindow::messageListsKeepTheNewestLines_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("status") << "lstStatus";
    QTest::newRow("acquisition timing") << "lstAcquTiming";
}

void tst_MicroscopeWindow::messageListsKeepTheNewestLines()
{
    QFETCH(QString, list);
    Bench b;
    b.open();
    auto *box = b.child<MessageListView>(qPrintable(list));
    for (int i = 0; i <= MessageList::keptLines; ++i) {
        const QString line = QStringLiteral("line ") + QString::number(i);
        list == QStringLiteral("lstStatus") ? b.c().addStatus(line)
                                            : b.c().addAcquTiming(line);
    }
    QCOMPARE(box->count(), MessageList::keptLines);
    QCOMPARE(box->line(0), QStringLiteral("line 1"));
    QCOMPARE(box->line(box->count() - 1),
             QStringLiteral("line ") + QString::number(MessageList::keptLines));
}

// What the controller said and holds before its window is made, the window shows.
void tst_MicroscopeWindow::windowMadeLaterShowsTheController()
{
    // The controller is started and changed before the window exists. None of the signals sent so
    // far can have reached it, so what it shows has to come from reading the controller.
    Bench b;
    b.scope->setSlotDirect(Device::FilterBlockCassette1, 6);
    b.scope->setSlotDirect(Device::Nosepiece, 2);
    MicroscopeController &c = b.c();
    c.setZDrive(true);
    c.setXSpeedText(QStringLiteral("3"));
    // Sends the speed to the drive, whereas the call before it stores the text. That is why the X
    // speed shown below has a number and the one for Y has none.
    c.setXspeed();
    c.setAutofocusOn(true);
    c.setAutofocusRange(QStringLiteral("35"));
    c.setLensText(QStringLiteral("1.5x OFF"));
    QVERIFY(c.setPositions({{1, 2, 3}, {4, 5, 6}}));
    c.addAcquTiming(QStringLiteral("Iteration # : 1"));
    // Taken before the window is made; the window is then compared with this copy.
    const QStringList status = c.statusLines();
    QCOMPARE(status.first(), QStringLiteral("Initializing ..."));

    b.open();
    QCOMPARE(b.status(), status);
    QCOMPARE(b.lines("lstAcquTiming"), QStringList{"Iteration # : 1"});
    QCOMPARE(b.lines("lstPositions"), (QStringList{"X:1  Y:2  Z:3", "X:4  Y:5  Z:6"}));
    QVERIFY(b.child<QRadioButton>("obZdriveON")->isChecked());
    QCOMPARE(b.text("tbXspeed"), QStringLiteral("3"));
    // Not set above, so this is the default, as are the 7 images and the drift of 50 further down.
    QCOMPARE(b.text("tbYspeed"), QStringLiteral("1"));
    QCOMPARE(b.text("tbShowXspeed"), QStringLiteral("X drive speed :3"));
    QCOMPARE(b.text("tbShowYspeed"), QStringLiteral("Y drive speed :"));
    QVERIFY(b.child<QCheckBox>("cbAutofocus")->isChecked());
    QCOMPARE(b.text("tbAFRange"), QStringLiteral("35"));
    QCOMPARE(b.text("tbAFImages"), QStringLiteral("7"));
    QCOMPARE(b.text("tbAFMaxDrift"), QStringLiteral("50"));
    QCOMPARE(b.shown("cbLens"), QStringLiteral("1.5x OFF"));
    // The second of two lens entries, found from the text that was set, as the lens gives no slot.
    QCOMPARE(b.child<QComboBox>("cbLens")->currentIndex(), 1);
    // The turret's own slot, of the two entries "empty".
    QCOMPARE(b.child<QComboBox>("cbFBC")->currentIndex(), 5);
    // Slot 2 from the start-up read, shown as its entry.
    QCOMPARE(b.shown("cbNosepiece"), QStringLiteral("20x"));
    // Made, the window shows what is said from then on.
    c.addStatus(QStringLiteral("later"));
    QCOMPARE(b.status().last(), QStringLiteral("later"));
    // Showing moves no turret and changes no setting.
    QVERIFY(b.writes().filter(QStringLiteral(".position=")).isEmpty());
    QCOMPARE(c.settings().filterBlock, QStringLiteral("empty"));
    QCOMPARE(c.settings().nosepiece, QStringLiteral("20x"));
}

// An empty typed text means that the control is clicked instead of typed into.
void tst_MicroscopeWindow::boxesWriteIntoTheController_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::newRow("X speed") << "tbXspeed" << "4";
    QTest::newRow("Y speed") << "tbYspeed" << "-1";
    QTest::newRow("autofocus range") << "tbAFRange" << "12.5";
    QTest::newRow("autofocus images") << "tbAFImages" << "9";
    QTest::newRow("autofocus drift") << "tbAFMaxDrift" << "120";
    QTest::newRow("filter block typed") << "cbFBC" << "GFP new";
    QTest::newRow("nosepiece typed") << "cbNosepiece" << "40x";
    QTest::newRow("lens typed") << "cbLens" << "2x";
    QTest::newRow("Z drive on") << "obZdriveON" << QString();
    QTest::newRow("autofocus on") << "cbAutofocus" << QString();
}

// A box edited counts from the next read of the settings: what the pass and Start read.
void tst_MicroscopeWindow::boxesWriteIntoTheController()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    Bench b;
    b.open();
    // The settings before the edit serve as the base, so the comparison at the end covers every
    // field and not just the edited one.
    const StageSettings before = b.c().settings();
    const QByteArray name = box.toLatin1();
    // Picks the way to edit from the control itself: a click where nothing is typed, the edit text
    // for a selector, and plain text for a line box. Looking for a selector gives null for a line
    // box, which leads to the last branch.
    if (typed.isEmpty())
        b.click(name.constData());
    else if (auto *selector = b.window->findChild<QComboBox *>(box))
        selector->setEditText(typed);
    else
        b.type(name.constData(), typed);

    StageSettings expected = before;
    // Ties each box to the field it must change in the expected settings. A new box in the table
    // above needs its line here, or the test expects no change.
    const std::pair<const char *, QString *> texts[] = {
        {"tbXspeed", &expected.xSpeed},         {"tbYspeed", &expected.ySpeed},
        {"tbAFRange", &expected.autofocus.range}, {"tbAFImages", &expected.autofocus.images},
        {"tbAFMaxDrift", &expected.autofocus.maxDrift},
        {"cbFBC", &expected.filterBlock},       {"cbNosepiece", &expected.nosepiece},
        {"cbLens", &expected.lens},
    };
    for (const auto &[boxName, text] : texts) {
        if (box == QLatin1String(boxName))
            *text = typed;
    }
    if (box == QLatin1String("obZdriveON"))
        expected.zDrive = true;
    if (box == QLatin1String("cbAutofocus"))
        expected.autofocus.on = true;
    // Equality of the whole settings also shows that editing one box left the other fields alone.
    QCOMPARE(b.c().settings(), expected);
}

void tst_MicroscopeWindow::restoreShowsInTheBoxes()
{
    Bench b;
    b.open();
    // Switches Z on first, so the restored OFF is a change that can be seen in both buttons.
    b.click("obZdriveON");
    StageSettings restored = b.c().settings();
    restored.zDrive = false;
    restored.xSpeed = QStringLiteral("5");
    restored.autofocus.images = QStringLiteral("11");
    restored.autofocus.maxDrift = QStringLiteral("75");
    restored.nosepiece = QStringLiteral("60x oil");
    restored.subsets = {{3, {{7, 8, 9}}, 1, 8, 1, 48}};
    // Clears what start-up read; the log must still be empty after the restore.
    b.log.clear();
    b.c().restore(restored);
    QVERIFY(b.child<QRadioButton>("obZdriveOFF")->isChecked());
    QVERIFY(!b.child<QRadioButton>("obZdriveON")->isChecked());
    QCOMPARE(b.text("tbXspeed"), QStringLiteral("5"));
    QCOMPARE(b.text("tbAFImages"), QStringLiteral("11"));
    QCOMPARE(b.text("tbAFMaxDrift"), QStringLiteral("75"));
    QCOMPARE(b.shown("cbNosepiece"), QStringLiteral("60x oil"));
    // The text alone was restored, and the selector finds the entry that goes with it.
    QCOMPARE(b.child<QComboBox>("cbNosepiece")->currentIndex(), 3);
    // Filling the boxes sends change signals of its own. The settings being equal shows that none
    // of them wrote something else back.
    QCOMPARE(b.c().settings(), restored);
    // A restored nosepiece text or speed is shown but not sent: restoring moves no turret and no
    // drive.
    QVERIFY(b.log.entries().isEmpty());
    // The restored slot is called from the window.
    b.child<QComboBox>("cbSubset")->setCurrentIndex(2);
    b.click("btnCallSubset");
    QCOMPARE(b.lines("lstPositions"), QStringList{"X:7  Y:8  Z:9"});
}

// --- device controls ---

void tst_MicroscopeWindow::choosingAnEntryMovesItsDevice_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("sent");
    // The row counts from 0 and the slot sent counts from 1, so row 2 sends 3.
    QTest::newRow("Cy3") << "cbFBC" << 2 << "Filter block: Cy3"
                         << "FilterBlockCassette1.position=3";
    // The fourth and the sixth filter both would fit a search for an empty place poorly: this row
    // sends 6, so the chosen entry's place decides and not its text.
    QTest::newRow("second empty") << "cbFBC" << 5 << "Filter block: empty"
                                  << "FilterBlockCassette1.position=6";
    QTest::newRow("60x oil") << "cbNosepiece" << 3 << "Nose piece:60x oil"
                             << "Nosepiece.position=4";
    QTest::newRow("4x") << "cbNosepiece" << 0 << "Nose piece:4x" << "Nosepiece.position=1";
    QTest::newRow("B100") << "cbLightPath" << 3 << "Light path: B100"
                          << "LightPathDrive.position=4";
    // The lens has an empty sent column: choosing it gives a status line and no call to the
    // microscope.
    QTest::newRow("1.5x OFF") << "cbLens" << 1 << "Lens:1.5x OFF" << QString();
}

void tst_MicroscopeWindow::choosingAnEntryMovesItsDevice()
{
    QFETCH(QString, selector);
    QFETCH(int, row);
    QFETCH(QString, status);
    QFETCH(QString, sent);
    Bench b;
    b.open();
    // Drops the start-up reads, so the log compared below holds what the choice alone has sent.
    b.log.clear();
    b.choose(qPrintable(selector), row);
    QCOMPARE(b.status().last(), status);
    // The move is the single call; the slot is not read back after it.
    QCOMPARE(b.log.entries(), sent.isEmpty() ? QStringList{} : QStringList{sent});
}

void tst_MicroscopeWindow::typedSelectorTextMovesNothing()
{
    Bench b;
    b.open();
    b.log.clear();
    QLineEdit *edit = b.child<QComboBox>("cbFBC")->lineEdit();
    // The box is emptied first, since the typed keys would otherwise join the text it shows.
    edit->clear();
    // The typed text equals an entry, the case in which an editable selector could take it for a
    // choice.
    QTest::keyClicks(edit, QStringLiteral("Cy3"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Sent once more by hand, as happens when the box loses its focus, so the text is seen to move
    // nothing by this way either.
    Q_EMIT edit->editingFinished();
    // The typed text is what Start reads for the notes file.
    QCOMPARE(b.c().settings().filterBlock, QStringLiteral("Cy3"));
    // Enter in an editable selector can add the text as a new entry; the six entries show that it
    // did not.
    QCOMPARE(b.child<QComboBox>("cbFBC")->count(), 6);
    QVERIFY(b.log.entries().isEmpty());

    // Nor does a wheel turned over a selector.
    auto *nosepiece = b.child<QComboBox>("cbNosepiece");
    const QPointF at(nosepiece->width() / 2.0, nosepiece->height() / 2.0);
    // A turn of -120 is one notch downwards, which on a plain selector would go to the next entry.
    QWheelEvent wheel(at, nosepiece->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(nosepiece, &wheel);
    // Still the first entry, so the wheel was ignored and not just kept from the device.
    QCOMPARE(nosepiece->currentText(), QStringLiteral("4x"));
    QVERIFY(b.log.entries().isEmpty());
}

void tst_MicroscopeWindow::shutterButtonsDriveAndFollowTheShutters()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    b.log.clear();
    b.click("cbDiaOpen");
    b.click("cbEpiOpen");
    b.click("cbEpiClose");
    // Each click sends one command, with no read of the shutter after it.
    QCOMPARE(b.log.entries(), (QStringList{"DiaShutter.Open", "EpiShutter.Open",
                                           "EpiShutter.Close"}));
    QVERIFY(b.scope->shutterOpen(Device::DiaShutter));
    QVERIFY(b.child<QRadioButton>("cbDiaOpen")->isChecked());

    // Changes made elsewhere show at the next tick; the tick only reads.
    b.scope->setShutterOpen(Device::DiaShutter, false);
    // Both states are now the opposite of what the buttons last set, so every button has to change
    // at the tick.
    b.scope->setShutterOpen(Device::EpiShutter, true);
    b.log.clear();
    w.shutterTimer_Timer();
    // Two reads and no command: showing a state in the buttons must not work the shutter, or the
    // window would act on its own display.
    QCOMPARE(b.log.entries(), (QStringList{"DiaShutter.IsOpened", "EpiShutter.IsOpened"}));
    QVERIFY(b.child<QRadioButton>("cbDiaClose")->isChecked());
    QVERIFY(!b.child<QRadioButton>("cbDiaOpen")->isChecked());
    QVERIFY(b.child<QRadioButton>("cbEpiOpen")->isChecked());
    QVERIFY(!b.child<QRadioButton>("cbEpiClose")->isChecked());
}

void tst_MicroscopeWindow::lampBoxFollowsTheLamp()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    // Shown before any timer has ticked. Start-up does not read the lamp, as
    // startUpAsksTheDevicesInOrderAndSendsNothing shows.
    QCOMPARE(b.text("tbDiaLampVolts"), QStringLiteral("2"));
    b.scope->setLampVolts(3.25);
    // A text typed here reaches no lamp; the next tick writes the voltage read over it.
    b.type("tbDiaLampVolts", QStringLiteral("7"));
    b.log.clear();
    w.TimerDiaLamp_Timer();
    QCOMPARE(b.text("tbDiaLampVolts"), QStringLiteral("3.25"));
    QCOMPARE(b.log.entries(), QStringList{"DiaLamp.value"});
}

void tst_MicroscopeWindow::speeds_data()
{
    QTest::addColumn<bool>("x");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    // A long text is cut in the warning: the minus and 39 nines make the 40 characters that are
    // quoted before the dots.
    QTest::addColumn<QString>("warning");
    QTest::newRow("X 3") << true << "3" << "XDrive.speed=3" << "X drive speed :3" << QString();
    // Read as 0, as the window reads a box, and told.
    QTest::newRow("X no number") << true << "fast" << "XDrive.speed=0" << "X drive speed :0"
                                 << "Warning: X drive speed \"fast\" is not a number; 0 used";
    // 12.5 lies outside the [-1:9] written on the button but within 32767 either way, so it is
    // sent as typed and without a warning.
    QTest::newRow("X out of range") << true << "12.5" << "XDrive.speed=12.5"
                                    << "X drive speed :12.5" << QString();
    QTest::newRow("Y -1") << false << "-1" << "YDrive.speed=-1" << "Y drive speed :-1"
                          << QString();
    // The limit itself is allowed, so it is sent without a warning; the row after it goes half a
    // unit over.
    QTest::newRow("X at the bound") << true << "32767" << "XDrive.speed=32767"
                                    << "X drive speed :32767" << QString();
    QTest::newRow("X beyond the bound")
        << true << "32767.5" << "XDrive.speed=32767" << "X drive speed :32767"
        << "Warning: X drive speed \"32767.5\" is over 32767; 32767 used";
    // So many digits that the number reads as infinite.
    QTest::newRow("Y endless digits")
        << false << QStringLiteral("-") + QString(400, u'9') << "YDrive.speed=-32767"
        << "Y drive speed :-32767"
        << "Warning: Y drive speed \"-" + QString(39, u'9') + "...\" is under -32767; -32767 used";
}

// Types a speed, sets it twice and follows it to the drive, the display and the status list.
void tst_MicroscopeWindow::speeds()
{
    QFETCH(bool, x);
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QFETCH(QString, warning);
    Bench b;
    b.open();
    // Counted before the speed is typed, so the comparison at the end leaves out the lines of
    // start-up.
    const int statusLines = int(b.status().size());
    // No speed has been set yet, so nothing follows the colon, although the box to type in already
    // holds 1.
    QCOMPARE(b.text("tbShowXspeed"), QStringLiteral("X drive speed :"));
    QCOMPARE(b.text("tbXspeed"), QStringLiteral("1"));
    QCOMPARE(b.child<QPushButton>("tbnSetXspeed")->text(),
             QStringLiteral("Set X drive speed   [-1:9]"));
    b.type(x ? "tbXspeed" : "tbYspeed", typed);
    b.log.clear();
    b.click(x ? "tbnSetXspeed" : "tbnSetYspeed");
    const QString drive = x ? QStringLiteral("XDrive") : QStringLiteral("YDrive");
    // The write is followed by a read, so the log also shows the speed being asked back from the
    // drive.
    QCOMPARE(b.log.entries(), (QStringList{sent, drive + QStringLiteral(".speed")}));
    QCOMPARE(b.text(x ? "tbShowXspeed" : "tbShowYspeed"), shown);
    // The pass sets the speeds on every pass: a bound is told once for the same text.
    b.click(x ? "tbnSetXspeed" : "tbnSetYspeed");
    QCOMPARE(b.status().mid(statusLines),
             warning.isEmpty() ? QStringList{} : QStringList{warning});
}

// --- position list ---

void tst_MicroscopeWindow::addThreeAndShowThem()
{
    // Follows three positions from the stage into the list, its display and the text box.
    Bench b;
    b.open();
    b.addAt(1520.5, -310, 3702.25);
    b.addAt(0, 0.125, -7);
    // A million must be written as 1000000 and not as 1e+06, in the box as in the list.
    b.addAt(1e6, 2, 3);
    // The box has the last position added, one drive on each line, whereas the list has one
    // position on each line.
    QCOMPARE(b.boxText("tbXYZPosition"),
             QStringLiteral("X:1000000\r\nY:2\r\nZ:3\r\nAdded Position"));
    const QStringList lines = {QStringLiteral("X:1520.5  Y:-310  Z:3702.25"),
                               QStringLiteral("X:0  Y:0.125  Z:-7"),
                               QStringLiteral("X:1000000  Y:2  Z:3")};
    QCOMPARE(b.lines("lstPositions"), lines);
    QCOMPARE(b.c().positions().count(), 3);
    // Positions count from 1 in at(), so this is the first one added.
    QCOMPARE(b.c().positions().at(1), (Position{1520.5, -310, 3702.25}));

    b.click("btnPrintPositions");
    // The printed text ends with a line end after its last position too.
    QCOMPARE(b.boxText("tbXYZPosition"), lines.join(CrLf) + CrLf);
    // Adding reads and never moves.
    QVERIFY(b.writes().isEmpty());
}

void tst_MicroscopeWindow::removeRowThenSelectTheRowThatMovedUp()
{
    Bench b;
    b.open();
    b.addAt(1, 10, 100);
    b.addAt(2, 20, 200);
    b.addAt(3, 30, 300);
    b.selectRow(1);
    b.click("btnRemovePosition");
    QCOMPARE(b.c().positions().count(), 2);
    // The removed position was the second, so what was third is now at number 2.
    QCOMPARE(b.c().positions().at(1).x, 1.0);
    QCOMPARE(b.c().positions().at(2).x, 3.0);
    b.verifyDisplay();
    // No row may stay selected after the removal: the third record has moved into the row of the
    // removed one, and choosing that row must count as a new choice.
    QVERIFY(b.child<QListView>("lstPositions")->selectionModel()->selectedIndexes().isEmpty());

    b.log.clear();
    // The same row number as before the removal, but it now leads to X 3 and Y 30.
    b.selectRow(1);
    // Choosing a row writes its number, counted from 0, into the status list.
    QCOMPARE(b.status().last(), QStringLiteral("1"));
    QCOMPARE(b.log.entries(), (QStringList{"XDrive.position=3", "YDrive.position=30"}));
}

void tst_MicroscopeWindow::selectingRowMovesZOnlyWithZDriveOn_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("zMoves");
    // With no button pressed Z stays where it is, the same as with OFF.
    QTest::newRow("neither chosen") << QString() << false;
    QTest::newRow("OFF") << "obZdriveOFF" << false;
    QTest::newRow("ON") << "obZdriveON" << true;
}

void tst_MicroscopeWindow::selectingRowMovesZOnlyWithZDriveOn()
{
    QFETCH(QString, option);
    QFETCH(bool, zMoves);
    Bench b;
    b.open();
    b.addAt(5, 6, 7);
    b.addAt(8, 9, 10);
    if (!option.isEmpty())
        b.click(qPrintable(option));
    QCOMPARE(b.c().settings().zDrive, zMoves);
    // Adding the two positions has read the drives; clearing leaves the moves of the choice alone
    // in the log.
    b.log.clear();
    b.selectRow(1);
    // X goes before Y, and Z last when it moves at all.
    QStringList expected = {"XDrive.position=8", "YDrive.position=9"};
    if (zMoves)
        expected << QStringLiteral("ZDrive.position=10");
    QCOMPARE(b.log.entries(), expected);
    QCOMPARE(b.status().last(), QStringLiteral("1"));

    // The arrow keys move the selection, and the stage with it.
    b.log.clear();
    // Row 1 is current, so one step up reaches row 0. This choice comes from the list and not from
    // the helper.
    QTest::keyClick(b.child<QListView>("lstPositions"), Qt::Key_Up);
    QCOMPARE(b.status().last(), QStringLiteral("0"));
    QCOMPARE(b.log.entries().first(), QStringLiteral("XDrive.position=5"));
}

void tst_MicroscopeWindow::focusingTheListMovesNothing()
{
    Bench b;
    b.open();
    // There must be rows, or the list would have none to make current when it gets the focus.
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    auto *list = b.child<QListView>("lstPositions");
    // Besides the writes, the status list is watched, since a choice of a row would add its number
    // there.
    const int statusLines = int(b.status().size());
    b.log.clear();
    // Focus makes a row current without selecting it.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    // Sent straight to the list, so the window need not be shown or active for it.
    QApplication::sendEvent(list, &focus);
    QVERIFY(b.writes().isEmpty());
    QCOMPARE(b.status().size(), statusLines);
}

void tst_MicroscopeWindow::updateAndRemoveNeedASelectedRow()
{
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    // The text of the last addition; it must still be there, as neither button may report
    // something done.
    const QString shown = b.boxText("tbXYZPosition");
    // Moves the stage away from both stored positions, so an update made by mistake would show.
    b.stageAt(7, 8, 9);
    b.log.clear();
    b.click("btnUpdatePosition");
    b.click("btnRemovePosition");
    // With no row selected, the update stops before it reads the stage.
    QVERIFY(b.log.entries().isEmpty());
    QCOMPARE(b.c().positions().count(), 2);
    QCOMPARE(b.c().positions().at(1), (Position{1, 2, 3}));
    QCOMPARE(b.boxText("tbXYZPosition"), shown);
    b.verifyDisplay();
}

void tst_MicroscopeWindow::updateReplacesTheSelectedRecord()
{
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    b.selectRow(0);
    // Placed after the row is selected, because selecting drives the stage to the stored X and Y
    // and would undo an earlier placing.
    b.stageAt(7.5, -8, 9);
    b.click("btnUpdatePosition");
    QCOMPARE(b.boxText("tbXYZPosition"),
             QStringLiteral("X:7.5\r\nY:-8\r\nZ:9\r\nupdated position"));
    QCOMPARE(b.c().positions().at(1), (Position{7.5, -8, 9}));
    // The neighbour is compared as well, so a replacement in the wrong row is noticed.
    QCOMPARE(b.c().positions().at(2), (Position{4, 5, 6}));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::driveWithoutNumberStoresZero()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    b.stageAt(11, 12, 13);
    // The drive answers, but with a word. That is not a failed read, so the position is accepted.
    b.scope->setPositionText(Device::YDrive, QStringLiteral("moving"));
    b.click("btnAddPosition");
    // Only Y, the drive without a number, becomes 0; the two others keep their values.
    QCOMPARE(b.c().positions().at(1), (Position{11, 0, 13}));
    QCOMPARE(b.lines("lstPositions"), QStringList{"X:11  Y:0  Z:13"});
    w.timerPosition_Timer();
    // The current position shows the drive's own text, so the operator sees "moving" where the
    // list holds 0.
    QCOMPARE(b.boxText("tbCurrentXYZ"), QStringLiteral("X:11\r\nY:moving\r\nZ:13\r\n"));
}

void tst_MicroscopeWindow::failedReadAddsNoPosition_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("status");
    QTest::newRow("read fails") << true
                                << "Error: microscope call failed: YDrive.position: the "
                                   "device did not answer";
    // A text of so many digits reads as infinite; the pass would drive the stage there.
    QTest::newRow("read not finite")
        << false << "Error: the stage position read is not a finite number";
}

// Tries both a failed and an infinite read on the add button and on a capture button of the
// calculator.
void tst_MicroscopeWindow::failedReadAddsNoPosition()
{
    QFETCH(bool, fails);
    QFETCH(QString, status);
    Bench b;
    b.open();
    if (fails)
        b.scope->setFailing(QStringLiteral("YDrive.position"));
    else
        b.scope->setPositionText(Device::YDrive, QString(400, u'9'));
    b.click("btnAddPosition");
    b.click("btnGetA1");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
    QVERIFY(b.text("tbA1").isEmpty());
    // The refused capture leaves the reference point at its starting value.
    QCOMPARE(b.c().references()[GridPoint::A1], Position{});
    QCOMPARE(b.status().last(), status);
}

void tst_MicroscopeWindow::fullListRefusesAnotherPosition()
{
    Bench b;
    b.open();
    // With A1 left at zero, A2 gives the column direction and B1 the row direction, enough for a
    // grid of one block.
    b.stageAt(100, 0, 0);
    b.click("btnGetA2");
    b.stageAt(0, 100, 0);
    b.click("btnGetB1");
    // 217 rows of 151 columns fill the list to its last entry number.
    b.type("tbrAB", QStringLiteral("217"));
    b.type("tbc12", QStringLiteral("151"));
    b.click("tbnGetArrayPositions");
    // 217 x 151 = 32767, the most the list takes, so the next addition is the first to be refused.
    QCOMPARE(b.c().positions().count(), 32767);
    // Kept to be compared after the refusal, when the box must not have changed to an "Added
    // Position".
    const QString shown = b.boxText("tbXYZPosition");
    b.addAt(1, 2, 3);
    // The refused position has neither grown the list nor pushed an older one out.
    QCOMPARE(b.c().positions().count(), 32767);
    QCOMPARE(b.status().last(),
             QStringLiteral("Error: the position list holds at most 32767 positions"));
    // A refused position is not reported as added.
    QCOMPARE(b.boxText("tbXYZPosition"), shown);
    b.verifyDisplay();
}

void tst_MicroscopeWindow::clearAll()
{
    Bench b;
    b.open();
    // Clearing an empty list is allowed and changes nothing.
    b.click("btnClearArray");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    // A selected row is the harder case: as the rows vanish the selection changes, and that must
    // not be taken for a choice.
    b.selectRow(1);
    b.log.clear();
    b.click("btnClearArray");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
    // Clearing neither reads nor moves the stage.
    QVERIFY(b.log.entries().isEmpty());
}

// Three buttons that replace the list as a whole, run through the same steps.
void tst_MicroscopeWindow::replacedListLeavesNoRowSelected_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Calculate positions") << "tbnGetArrayPositions";
    QTest::newRow("Call subset") << "btnCallSubset";
    QTest::newRow("Clear All") << "btnClearArray";
}

void tst_MicroscopeWindow::replacedListLeavesNoRowSelected()
{
    QFETCH(QString, button);
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    // Saves the one position in the first slot, so that the row for calling a subset has a list to
    // bring back.
    b.child<QComboBox>("cbSubset")->setCurrentIndex(0);
    b.click("btnSaveSubset");
    // The row selected here belongs to the old list and must be forgotten when the list is
    // replaced.
    b.selectRow(0);
    // The window's own change of the list is no choice of a row: nothing moves.
    b.log.clear();
    b.click(qPrintable(button));
    QVERIFY(b.writes().isEmpty());
    QVERIFY(b.child<QListView>("lstPositions")->selectionModel()->selectedIndexes().isEmpty());
    b.verifyDisplay();

    // So choosing the first row again goes to the first record of the new list.
    if (b.c().positions().isEmpty())
        b.addAt(4, 5, 6);
    // The list may just have been filled through the add button, whose reads are dropped here.
    b.log.clear();
    // Were the old row still selected, this would be no change of selection and the stage would
    // stay.
    b.selectRow(0);
    QCOMPARE(b.status().last(), QStringLiteral("0"));
    // The expected X is taken from the list itself, as each of the three buttons leaves a
    // different first position.
    QCOMPARE(b.writes().first(),
             QStringLiteral("XDrive.position=") + QString::number(b.c().positions().at(1).x));
}

void tst_MicroscopeWindow::currentPositionShowsTheDriveTexts()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    b.stageAt(1520.5, -310, 3702.25);
    b.log.clear();
    w.timerPosition_Timer();
    QCOMPARE(b.boxText("tbCurrentXYZ"), QStringLiteral("X:1520.5\r\nY:-310\r\nZ:3702.25\r\n"));
    // One tick reads each drive once, in the order X, Y, Z.
    QCOMPARE(b.log.entries(), (QStringList{"XDrive.position", "YDrive.position",
                                           "ZDrive.position"}));
}

// --- position list files ---

namespace {

// Pasted in as the operator pastes, then Enter: the box marks its text as edited.
void typeName(QLineEdit *box, const QString &text)
{
    // insert replaces the selected text and marks the box as edited, which setText would not do.
    box->selectAll();
    box->insert(text);
    // With an empty name there are no characters to insert. Delete takes away anything still
    // selected and does nothing in an empty box.
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    // Enter finishes the edit, which is when the name is taken over.
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

// Follows the name box while a row is selected: it shows that row's name, and a finished edit
// renames that position.
void tst_MicroscopeWindow::nameBoxNamesTheSelectedPosition()
{
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    auto *box = b.child<QLineEdit>("tbPositionName");
    b.selectRow(1);
    QCOMPARE(box->text(), QString());
    // The placeholder is made from the position's number, so row 1 offers "pos2". It is a hint and
    // not stored: the name itself is empty.
    QCOMPARE(box->placeholderText(), QStringLiteral("pos2"));
    typeName(box, QStringLiteral("chip B ch 3"));
    QCOMPARE(b.c().positions().at(2).name, QStringLiteral("chip B ch 3"));
    QCOMPARE(b.lines("lstPositions"), (QStringList{QStringLiteral("X:1  Y:2  Z:3"),
                                                   QStringLiteral("X:4  Y:5  Z:6  Name:chip B "
                                                                  "ch 3")}));
    b.click("btnPrintPositions");
    QCOMPARE(b.boxText("tbXYZPosition"),
             QStringLiteral("X:1  Y:2  Z:3\r\nX:4  Y:5  Z:6  Name:chip B ch 3\r\n"));

    // Each row shows its own name; a name refused leaves the one kept in the box.
    b.selectRow(0);
    // The box follows the selection, so the name just given to row 1 must not remain in it for row
    // 0.
    QCOMPARE(box->text(), QString());
    QCOMPARE(box->placeholderText(), QStringLiteral("pos1"));
    b.selectRow(1);
    QCOMPARE(box->text(), QStringLiteral("chip B ch 3"));
    // One character over the limit of 64.
    typeName(box, QString(65, u'w'));
    QVERIFY2(b.status().last().endsWith(QStringLiteral(" is longer than 64 characters; the "
                                                        "position keeps its name")),
             qPrintable(b.status().last()));
    // The refused text is taken out again, which differs from a name waiting for the next
    // position: that one stays to be corrected.
    QCOMPARE(box->text(), QStringLiteral("chip B ch 3"));
    QCOMPARE(b.c().positions().at(2).name, QStringLiteral("chip B ch 3"));
    // Emptied, the position has no name again.
    typeName(box, QString());
    // An empty name is accepted and removes the old one.
    QCOMPARE(b.c().positions().at(2).name, QString());
    b.verifyDisplay();
}

// Follows the name box while no row is selected: the name typed waits there and goes to the next
// position added.
void tst_MicroscopeWindow::nameBoxNamesTheNextPositionWithNoneSelected()
{
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    auto *box = b.child<QLineEdit>("tbPositionName");
    // One position is stored, so the next one would be the second.
    QCOMPARE(box->placeholderText(), QStringLiteral("pos2"));
    typeName(box, QStringLiteral("C7"));
    // The position already in the list is not renamed, since it is not selected.
    QCOMPARE(b.c().positions().at(1).name, QString());
    // A change of the list while the name waits leaves it there.
    b.c().setStoredZ(1, 4);
    // Changing a stored position refreshes the list, and this must not clear the name still
    // waiting.
    QCOMPARE(box->text(), QStringLiteral("C7"));
    b.addAt(7, 8, 9);
    QCOMPARE(b.c().positions().at(2), (Position{7, 8, 9, QStringLiteral("C7")}));
    // The name is used up by the addition, so the position after it does not get the same one.
    QCOMPARE(box->text(), QString());
    QCOMPARE(box->placeholderText(), QStringLiteral("pos3"));
    // A name that cannot be one adds nothing, and waits to be put right.
    typeName(box, QStringLiteral("C8\tC9"));
    // The tab is a control character, which a name may not hold, so the position is refused along
    // with it.
    b.addAt(1, 1, 1);
    QCOMPARE(b.c().positions().count(), 2);
    QVERIFY(b.status().last().endsWith(QStringLiteral("; no position added")));
    // The box keeps the text after the refusal, tab included, so it can be corrected and not typed
    // again.
    QCOMPARE(box->text(), QStringLiteral("C8\tC9"));
    b.verifyDisplay();
}

// Saves a list through the dialog, checks the file byte by byte, then loads it over a different
// list.
void tst_MicroscopeWindow::saveThenLoadThroughTheButtons()
{
    Bench b;
    b.open();
    QCOMPARE(b.child<QPushButton>("btnSavePositions")->text(),
             QStringLiteral("Save positions…"));
    QCOMPARE(b.child<QPushButton>("btnLoadPositions")->text(),
             QStringLiteral("Load positions…"));
    b.addAt(1520.5, -310, 3702.25);
    b.addAt(0, 0.125, -7);
    b.addAt(1e6, 2, 3);
    const QList<Position> saved = b.c().positions().records();
    const QString path = QDir(b.home.path()).filePath(QStringLiteral("plate.csv"));

    // The scripted dialog must have its answer before the click, because the button opens it at
    // once.
    b.saveDialog.answer(path);
    b.click("btnSavePositions");
    // The dialog opens in the folder the window was given when it was made.
    QCOMPARE(b.saveDialog.lastStartFolder(), b.home.path());
    QCOMPARE(b.status().last(),
             QStringLiteral("Positions saved: ") + QDir::toNativeSeparators(path)
                 + QStringLiteral(" (3)"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A heading line, CR LF line ends and whole values, so 1000000 and 3702.25 come back as they
    // were. Positions without names have no fourth column here.
    QCOMPARE(file.readAll(), QByteArray("X,Y,Z\r\n1520.5,-310,3702.25\r\n0,0.125,-7\r\n"
                                        "1000000,2,3\r\n"));

    // A different list, a row of it selected: loading replaces it, moves nothing and
    // leaves no row selected.
    b.click("btnClearArray");
    b.addAt(9, 9, 9);
    b.selectRow(0);
    b.log.clear();
    // Loading has a dialog of its own, so the answer given for saving does not serve here.
    b.openDialog.answer(path);
    b.click("btnLoadPositions");
    QCOMPARE(b.openDialog.lastStartFolder(), b.home.path());
    // Equal as numbers to the list before saving, not just equal in what is shown.
    QCOMPARE(b.c().positions().records(), saved);
    b.verifyDisplay();
    QVERIFY(b.child<QListView>("lstPositions")->selectionModel()->selectedIndexes().isEmpty());
    // Removing a selected row by loading must not count as a choice, nor must the new rows that
    // take its place.
    QVERIFY(b.writes().isEmpty());
    QCOMPARE(b.status().last(),
             QStringLiteral("Positions loaded: ") + QDir::toNativeSeparators(path)
                 + QStringLiteral(" (3)"));
    // Shown as Show Positions shows it.
    const QString loadedText = b.boxText("tbXYZPosition");
    b.click("btnPrintPositions");
    QCOMPARE(loadedText, b.boxText("tbXYZPosition"));
    // One line for each position, with a line end after the last one as well.
    QCOMPARE(loadedText, b.c().positions().lines().join(CrLf) + CrLf);
}

void tst_MicroscopeWindow::refusedFileKeepsTheList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");
    QTest::newRow("not a list") << QByteArray("X,Y,Z\n1,2,3\n1;2;3\n")
                                << QStringLiteral(" line 3 is not X,Y,Z numbers");
    QByteArray tooMany = "X,Y,Z\r\n";
    // The loop includes MaxCount, which makes one position more than fits.
    for (int i = 0; i <= PositionList::MaxCount; ++i)
        tooMany += "1,2,3\r\n";
    QTest::newRow("more than a list holds")
        << tooMany << QStringLiteral(" holds more than 32767 positions");
}

// A refused file must leave the list, its display and the text box alone, even when its first
// lines could be read.
void tst_MicroscopeWindow::refusedFileKeepsTheList()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    Bench b;
    b.open();
    b.addAt(1, 10, 100);
    b.addAt(2, 20, 200);
    const QList<Position> kept = b.c().positions().records();
    // The text of the last addition, which a refused load must not replace.
    const QString added = b.boxText("tbXYZPosition");
    const QString path = QDir(b.home.path()).filePath(QStringLiteral("other.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closed before the click, so that the window finds the whole content in the file.
    file.close();

    b.openDialog.answer(path);
    b.click("btnLoadPositions");
    QCOMPARE(b.status().last(), QStringLiteral("Error: ") + QDir::toNativeSeparators(path) + why
                                    + QStringLiteral("; the list is kept"));
    QCOMPARE(b.c().positions().records(), kept);
    b.verifyDisplay();
    QCOMPARE(b.boxText("tbXYZPosition"), added);
}

void tst_MicroscopeWindow::cancelledDialogsChangeNothing()
{
    Bench b;
    b.open();
    b.addAt(1, 10, 100);
    const int statusLines = int(b.status().size());
    b.saveDialog.cancelNext();
    b.click("btnSavePositions");
    b.openDialog.cancelNext();
    b.click("btnLoadPositions");
    // Each dialog was shown once, so the buttons did work and it was the cancelling that stopped
    // them.
    QCOMPARE(b.saveDialog.timesShown(), 1);
    QCOMPARE(b.openDialog.timesShown(), 1);
    // Cancelling is no error and leaves no line in the status list.
    QCOMPARE(int(b.status().size()), statusLines);
    QCOMPARE(b.c().positions().count(), 1);
    // No file was made, not even an empty one.
    QVERIFY(QDir(b.home.path()).isEmpty());
}

void tst_MicroscopeWindow::savingLeavesTheCurrentFolder()
{
    // The images of a running experiment go to the current folder: a list saved elsewhere
    // must not send them there.
    Bench b;
    b.open();
    b.addAt(1, 10, 100);
    QTemporaryDir images;
    // Changes the folder of the whole process, not of this window alone, to a place other than the
    // one saved to.
    QVERIFY(CurrentFolder::set(images.path()));
    // Read back and not taken from the temporary folder's path, so the comparison below does not
    // depend on how the system spells that folder.
    const QString imageFolder = CurrentFolder::path();
    b.saveDialog.answer(QDir(b.home.path()).filePath(QStringLiteral("p.csv")));
    b.click("btnSavePositions");
    QVERIFY(QFile::exists(QDir(b.home.path()).filePath(QStringLiteral("p.csv"))));
    QCOMPARE(CurrentFolder::path(), imageFolder);
}

void tst_MicroscopeWindow::savedNameGetsCsvWithoutASuffix_data()
{
    // What the dialog returns, and the file that must then exist, both relative to the home
    // folder.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no suffix") << "plate" << "plate.csv";
    // A suffix already there is kept, so the name does not become "plate.csv.csv".
    QTest::newRow("csv") << "plate.csv" << "plate.csv";
    // A suffix other than csv is kept too; none is added after it.
    QTest::newRow("another suffix") << "plate.txt" << "plate.txt";
    // Only the file's own name counts.
    QTest::newRow("dotted folder") << "run.2/plate" << "run.2/plate.csv";
}

void tst_MicroscopeWindow::savedNameGetsCsvWithoutASuffix()
{
    QFETCH(QString, chosen);
    QFETCH(QString, saved);
    Bench b;
    b.open();
    b.addAt(1, 10, 100);
    // Made for every row, though just the dotted one saves into it, so the folder is there when
    // the file is written.
    QVERIFY(QDir(b.home.path()).mkdir(QStringLiteral("run.2")));
    const QString path = QDir(b.home.path()).filePath(saved);
    b.saveDialog.answer(QDir(b.home.path()).filePath(chosen));
    b.click("btnSavePositions");
    QCOMPARE(b.status().last(), QStringLiteral("Positions saved: ")
                                    + QDir::toNativeSeparators(path) + QStringLiteral(" (1)"));
    QVERIFY(QFile::exists(path));
    // Counts the files directly in the home folder, not those in folders below it: none when the
    // file went into "run.2", else exactly one, so no second file was left under the chosen name.
    QCOMPARE(QDir(b.home.path()).entryList(QDir::Files).size(), saved.contains('/') ? 0 : 1);
}

void tst_MicroscopeWindow::emptyListIsNotSaved()
{
    // A file of no positions would be refused when loaded.
    Bench b;
    b.open();
    b.click("btnSavePositions");
    // The empty list is found before the dialog opens, so the operator is not asked for a name in
    // vain.
    QCOMPARE(b.saveDialog.timesShown(), 0);
    QCOMPARE(b.status().last(),
             QStringLiteral("Error: the position list is empty; nothing saved"));
    QVERIFY(b.c().positions().isEmpty());
}

// --- calculator ---

void tst_MicroscopeWindow::posFileSavedAndLoadedThroughTheButtons()
{
    // The suffix pos selects the Micro-Manager format, and the list has to survive it with names
    // and full numbers.
    Bench b;
    b.open();
    b.addAt(1520.5, -310, 3702.25);
    // This sum is not exactly 0.3 but 0.30000000000000004, so it comes back equal only if the file
    // holds enough digits.
    b.addAt(0.1 + 0.2, 2, 3);
    b.c().setPositionName(0, QStringLiteral("A1"));
    const QList<Position> saved = b.c().positions().records();
    const QString path = QDir(b.home.path()).filePath(QStringLiteral("plate.pos"));
    b.saveDialog.answer(path);
    b.click("btnSavePositions");
    QCOMPARE(b.status().last(),
             QStringLiteral("Positions saved: ") + path + QStringLiteral(" (2)"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Checks the format by its mark in the file, since a list in another format could also be read
    // back whole.
    QVERIFY(file.readAll().contains("\"format\": \"Micro-Manager Property Map\""));

    b.click("btnClearArray");
    b.openDialog.answer(path);
    b.click("btnLoadPositions");
    // Equal without rounding, name included; the second position has no name and gets none by
    // being saved.
    QCOMPARE(b.c().positions().records(), saved);
    QCOMPARE(b.status().last(),
             QStringLiteral("Positions loaded: ") + path + QStringLiteral(" (2)"));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::captureShowsAndStoresThePoint()
{
    Bench b;
    b.open();
    b.stageAt(1520.5, -310, 3702.25);
    b.click("btnGetB2");
    // The box has the point in one line, in the same form as a line of the position list.
    QCOMPARE(b.text("tbB2"), QStringLiteral("X:1520.5  Y:-310  Z:3702.25"));
    QCOMPARE(b.c().references()[GridPoint::B2], (Position{1520.5, -310, 3702.25}));
    // Capturing one point leaves the others at their starting value.
    QCOMPARE(b.c().references()[GridPoint::A1], Position{});
    // A hand edit of the box changes nothing: the stored numbers count.
    b.type("tbB2", QStringLiteral("X:0  Y:0  Z:0"));
    // The box is for display, so a typed text does not reach the point the calculator uses.
    QCOMPARE(b.c().references()[GridPoint::B2], (Position{1520.5, -310, 3702.25}));
    b.stageAt(9, 9, 9);
    b.click("btnGetC3");
    QCOMPARE(b.text("tbC3"), QStringLiteral("X:9  Y:9  Z:9"));
}

void tst_MicroscopeWindow::calculateReplacesTheListAndDisplay()
{
    Bench b;
    b.open();
    // A position that is not part of the grid; it must be gone when the list is replaced.
    b.addAt(77, 77, 77);
    const char *buttons[] = {"btnGetA1", "btnGetA2", "btnGetB1", "btnGetB2", "btnGetC1"};
    // Every point has its own Z, so a mix-up of points shows in the focus as well.
    const Position points[] = {{0, 0, 10}, {100, 0, 12}, {0, 200, 14}, {100, 200, 16},
                               {0, 500, 20}};
    for (int i = 0; i < 5; ++i) {
        b.stageAt(points[i].x, points[i].y, points[i].z);
        b.click(buttons[i]);
    }
    b.type("tbrAB", QStringLiteral("3"));
    b.type("tbrBC", QStringLiteral("2"));
    // The captures have read the stage; from here on nothing more may be read.
    b.log.clear();
    b.click("tbnGetArrayPositions");
    QVERIFY(b.log.entries().isEmpty());
    // The counts are rows A to B, rows B to C, columns 1 to 2 and columns 2 to 3. The last two
    // were not typed and are the defaults of the boxes.
    const GridResult want = GridCalculator::calculate(b.c().references(), {3, 2, 2, 0});
    QCOMPARE(b.c().positions().records(), want.positions);
    // Rows A to B and B to C share row B, so 3 + 2 - 1 = 4 rows, times 2 columns.
    QCOMPARE(b.c().positions().count(), 8);
    // The grid ends at A1, where it would be expected to begin; its first position is A2, as the
    // next line shows.
    QCOMPARE(b.c().positions().at(8), (Position{0, 0, 10}));
    QCOMPARE(b.lines("lstPositions").first(), QStringLiteral("X:100  Y:0  Z:12"));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::plateSizeFillsTheCountsAndWellsNameThePositions()
{
    Bench b;
    b.open();
    auto *plates = b.child<QComboBox>("cbPlateSize");
    QStringList entries;
    for (int i = 0; i < plates->count(); ++i)
        entries << plates->itemText(i);
    // The entries are compared with their order, since the test picks one by its index below.
    QCOMPARE(entries, (QStringList{"6 wells (2 x 3)", "12 wells (3 x 4)", "24 wells (4 x 6)",
                                   "48 wells (6 x 8)", "96 wells (8 x 12)",
                                   "384 wells (16 x 24)"}));
    QCOMPARE(plates->currentIndex(), -1);
    auto *wells = b.child<QCheckBox>("cbNameWells");
    QCOMPARE(wells->text(), QStringLiteral("Name positions as wells"));
    QVERIFY(!wells->isChecked());

    // Fills the second block's counts first, so that the zeros after choosing a plate are a change
    // and not what stood there.
    b.type("tbrBC", QStringLiteral("3"));
    b.type("tbc23", QStringLiteral("4"));
    b.choose("cbPlateSize", 4);
    // A plate is one block, A to B and 1 to 2: 8 rows and 12 columns, with the second block
    // switched off by zeros.
    QCOMPARE((QStringList{b.text("tbrAB"), b.text("tbrBC"), b.text("tbc12"), b.text("tbc23")}),
             (QStringList{"8", "0", "12", "0"}));

    // Wells 9 mm apart: A1, A12 and H1 captured.
    const std::pair<const char *, Position> corners[] = {
        {"btnGetA1", {0, 0, 100}}, {"btnGetA2", {99, 0, 100}}, {"btnGetB1", {0, 63, 100}}};
    // A2 and B1 are the far ends of the block: eleven steps of 9 to column 12 make 99, and seven
    // steps of 9 to row H make 63.
    for (const auto &[button, p] : corners) {
        b.stageAt(p.x, p.y, p.z);
        b.click(button);
    }
    b.click("tbnGetArrayPositions");
    // The list without names, kept as the standard for the named one.
    const QList<Position> plain = b.c().positions().records();
    QCOMPARE(plain.size(), 96);
    QCOMPARE(b.lines("lstPositions").first(), QStringLiteral("X:9  Y:0  Z:100"));

    wells->setChecked(true);
    b.click("tbnGetArrayPositions");
    // A reference to the controller's own list, so it is valid as long as nothing below replaces
    // that list.
    const PositionList &named = b.c().positions();
    QCOMPARE(named.count(), 96);
    // The same positions in the same order, each line with its name after it.
    for (int i = 1; i <= 96; ++i) {
        // The position is rebuilt from its coordinates without the name, since the name counts
        // when positions are compared.
        QCOMPARE((Position{named.at(i).x, named.at(i).y, named.at(i).z}), plain[i - 1]);
        QCOMPARE(PositionList::listLine(named.at(i)),
                 PositionList::listLine(plain[i - 1]) + QStringLiteral("  Name:")
                     + named.at(i).name);
    }
    QCOMPARE(b.lines("lstPositions").first(), QStringLiteral("X:9  Y:0  Z:100  Name:A2"));
    // Row A gives eleven positions, A2 to A12, as A1 comes last. So the twelfth line, index 11, is
    // the first of row B, at its right end.
    QCOMPARE(b.lines("lstPositions").at(11), QStringLiteral("X:99  Y:9  Z:100  Name:B12"));
    // The last row runs right to left, as every odd one does.
    QCOMPARE(named.at(78).name, QStringLiteral("H12"));
    // Eight rows of eleven end at number 88. The remaining eight positions are those of column 1,
    // with A1 as the last.
    QCOMPARE(named.at(88).name, QStringLiteral("H2"));
    QCOMPARE(named.at(96).name, QStringLiteral("A1"));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::refusedCountKeepsTheOldList_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("status");
    QTest::newRow("tbrAB") << "tbrAB" << "1" << "Error: # rows must not be 1";
    QTest::newRow("tbrBC") << "tbrBC" << "1" << "Error: # rows must not be 1";
    // 1.4 counts as 1, so a fraction does not get round the rule that a count must not be 1.
    QTest::newRow("tbc12") << "tbc12" << "1.4" << "Error: # columns must not be 1";
    QTest::newRow("tbc23") << "tbc23" << "1" << "Error: # columns must not be 1";
    QTest::newRow("negative") << "tbrAB" << "-2" << "Error: # rows must not be negative";
    // 2 x 20000 makes 40000 positions, refused by its size before the list is touched. The 2 is
    // the default in the row box.
    QTest::newRow("too large") << "tbc12" << "20000"
                               << "Error: a grid of 2 x 20000 positions is more than the "
                                  "list holds (32767)";
}

// Types one bad count and leaves the other boxes at their defaults, so the refusal can come from
// that count alone.
void tst_MicroscopeWindow::refusedCountKeepsTheOldList()
{
    QFETCH(QString, box);
    QFETCH(QString, count);
    QFETCH(QString, status);
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    b.type(qPrintable(box), count);
    b.click("tbnGetArrayPositions");
    QCOMPARE(b.status().last(), status);
    // Refusal has to come before the old list is given up; both positions are still there.
    QCOMPARE(b.c().positions().count(), 2);
    QCOMPARE(b.c().positions().at(2), (Position{4, 5, 6}));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::countsWithoutNumberGiveAnEmptyList()
{
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    // A word counts as 0, and 0 rows are a grid without positions. That is not refused like a 1,
    // so the old list is replaced by an empty one.
    b.type("tbrAB", QStringLiteral("rows"));
    b.click("tbnGetArrayPositions");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
}

// --- subsets ---

void tst_MicroscopeWindow::subsetSaveChangeRecallTwice()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    b.addAt(1, 2, 3);
    b.addAt(4, 5, 6);
    const QStringList saved = b.lines("lstPositions");
    // The first entry stands for slot 1, as entries count from 0 and slots from 1.
    b.child<QComboBox>("cbSubset")->setCurrentIndex(0);
    b.type("tbRowTo", QStringLiteral("12"));
    b.click("btnSaveSubset");
    QCOMPARE(b.lines("lstPositions"), saved);
    // The edited limit is stored, and the one on the next line is the default of a box left alone.
    QCOMPARE(b.c().subsets().ranges(1)->rowTo, 12.0);
    QCOMPARE(b.c().subsets().ranges(1)->columnTo, 48.0);

    // Removing one position and adding another keeps the count at two, so the recall is seen by
    // its content and not by its length.
    b.selectRow(0);
    b.click("btnRemovePosition");
    b.addAt(7, 8, 9);
    b.click("btnCallSubset");
    QCOMPARE(b.lines("lstPositions"), saved);
    b.verifyDisplay();
    b.addAt(10, 11, 12);
    // Recalls by slot number without using the selector, which must give the same as the button.
    w.CallSubset(1);
    QCOMPARE(b.lines("lstPositions"), saved);
    QCOMPARE(b.c().positions().at(2), (Position{4, 5, 6}));
    b.verifyDisplay();
}

void tst_MicroscopeWindow::subsetSavedTwiceKeepsTheSecond()
{
    Bench b;
    b.open();
    b.child<QComboBox>("cbSubset")->setCurrentIndex(1);
    b.addAt(1, 2, 3);
    b.click("btnSaveSubset");
    b.addAt(4, 5, 6);
    // Saving again into the same slot replaces the list there and does not add to it: two
    // positions, not three.
    b.click("btnSaveSubset");
    b.click("btnClearArray");
    b.click("btnCallSubset");
    QCOMPARE(b.c().positions().count(), 2);
    QCOMPARE(b.lines("lstPositions"), (QStringList{"X:1  Y:2  Z:3", "X:4  Y:5  Z:6"}));
}

void tst_MicroscopeWindow::emptySubsetRecallsEmpty()
{
    Bench b;
    b.open();
    auto *subset = b.child<QComboBox>("cbSubset");
    subset->setCurrentIndex(0);
    // An empty list may be saved in a slot, unlike in a file.
    b.click("btnSaveSubset"); // of an empty list
    b.addAt(1, 2, 3);
    b.click("btnCallSubset");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
    b.addAt(1, 2, 3);
    // A slot that was never saved gives an empty list as well, so calling it clears the positions
    // shown.
    subset->setCurrentIndex(2); // never saved
    b.click("btnCallSubset");
    QVERIFY(b.c().positions().isEmpty());
    b.verifyDisplay();
}

void tst_MicroscopeWindow::subsetWithNothingChosenChangesNothing()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    b.addAt(1, 2, 3);
    // The selector still stands on no entry, so this must not fall back to some slot.
    b.click("btnSaveSubset");
    // A slot has ranges once it was saved, so a missing value shows that nothing was stored.
    for (int slot = 1; slot <= 3; ++slot)
        QVERIFY(!b.c().subsets().ranges(slot).has_value());
    b.click("btnCallSubset");
    // Slot 0 is what the window passes when nothing is chosen; called directly it must change
    // nothing either.
    w.CallSubset(0);
    QCOMPARE(b.c().positions().count(), 1);
    b.verifyDisplay();
}

void tst_MicroscopeWindow::subsetRangesAreBounded_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("warning");
    QTest::newRow("first row below") << "tbRowFrom" << "-40000" << -32767.0
                                     << "Warning: subset first row \"-40000\" is under "
                                        "-32767; -32767 used";
    // The four hundred digits read as infinite, which is bounded like any other number that is too
    // large. The warning quotes 40 of them.
    QTest::newRow("last row endless digits")
        << "tbRowTo" << QString(400, u'9') << 32767.0
        << "Warning: subset last row \"" + QString(40, u'9') + "...\" is over 32767; 32767 used";
    QTest::newRow("first column above") << "tbColumnFrom" << "32768" << 32767.0
                                        << "Warning: subset first column \"32768\" is over "
                                           "32767; 32767 used";
    // The limit itself is stored without a warning.
    QTest::newRow("last column at the bound") << "tbColumnTo" << "32767" << 32767.0
                                              << QString();
}

void tst_MicroscopeWindow::subsetRangesAreBounded()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(double, stored);
    QFETCH(QString, warning);
    Bench b;
    b.open();
    b.addAt(1, 2, 3);
    const int statusLines = int(b.status().size());
    // The third entry, hence slot 3 in the reads below.
    b.child<QComboBox>("cbSubset")->setCurrentIndex(2);
    b.type(qPrintable(box), typed);
    b.click("btnSaveSubset");
    const PositionSubsets::Ranges r = *b.c().subsets().ranges(3);
    // Both lists have the same order, first and last row and then first and last column, so one
    // index serves for a box and its stored value.
    const QList<double> all = {r.rowFrom, r.rowTo, r.columnFrom, r.columnTo};
    const QStringList boxes = {"tbRowFrom", "tbRowTo", "tbColumnFrom", "tbColumnTo"};
    const QList<double> defaults = {1, 8, 1, 48};
    // The three boxes not typed into must keep their defaults: 1 and 8 for the rows, 1 and 48 for
    // the columns.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(all[i], boxes[i] == box ? stored : defaults[i]);
    QCOMPARE(b.status().mid(statusLines),
             warning.isEmpty() ? QStringList{} : QStringList{warning});
    // A limit that had to be bounded does not stop the saving; the positions are stored all the
    // same.
    QCOMPARE(b.c().subsets().records(3).records(), b.c().positions().records());
}

void tst_MicroscopeWindow::goToPositionsRunsTheHandler()
{
    Bench b;
    MicroscopeWindow &w = b.open();
    QCOMPARE(b.child<QPushButton>("btnGoToPositions")->text(), QStringLiteral("Go To Positions"));
    b.click("btnGoToPositions"); // no handler yet: nothing
    int passes = 0;
    // The handler refers to the local counter, so it must not be called after this test has ended.
    // The window goes with the bench before that matters.
    w.setGoToPositionsHandler([&] { ++passes; });
    b.click("btnGoToPositions");
    w.GoToPositions();
    // One pass from the button and one from the direct call. The click before the handler was set
    // is not made up for later.
    QCOMPARE(passes, 2);
}

// Makes an application object before the tests run, which widgets need in order to exist.
QTEST_MAIN(tst_MicroscopeWindow)
#include "tst_microscopewindow.moc"
