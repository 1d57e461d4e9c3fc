/*
 * Tests the camera window and its controller on simulated instruments, by working the controls and
 * then comparing the status box, the camera's call log, the files written and the shutters'
 * states. A rig holds the instruments and makes the controller, then the window over it, on first
 * use, so a failure scripted before that reaches the start-up. Frames depend on the simulated
 * microscope's shutters and come back to the window through bitmap files. Time is a manual clock
 * moved by the program's own waits or by the test, so delays and cooling compare exactly, and live
 * and cooler ticks are made by calling their slots directly. The process's current folder is
 * shared by the tests and is put back after each one.
 */
#include "camera/CameraWindow.h"
#include "camera/FramePreview.h"
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/CurrentFolder.h"
#include "common/LastResult.h"
#include "common/MessageList.h"
#include "common/SaveDialog.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "common/WindowPlacement.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"
#include "tests/camera/TiffReader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using Device = Scope::Device;
using namespace std::chrono_literals;

namespace {

// The second line of a fresh status log, after the empty first one. The start-up tests expect it
// even when the camera fails to initialise or the home folder is missing.
const QString Banner = QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *");

// The camera window over its controller on the simulated camera and microscope, a manual
// clock, a scripted save dialog and a fresh home folder. Both are made on demand so a
// test can set the instruments up for the start first.
struct Rig
{
    // The order of these members matters. The instruments take references to the clock and the
    // call log, so those come first, and destruction runs backwards: the window goes before its
    // controller, and the controller before the camera, clock and folder it uses.
    QTemporaryDir home;
    ManualTimeSource time;
    CallLog calls;
    // Shared because the controller's factory hands out a shared pointer. The rig keeps its own
    // share, so a test can look at the shutters or make them fail whatever the controller does
    // with its copy.
    std::shared_ptr<SimulatedMicroscope> scope =
        std::make_shared<SimulatedMicroscope>(time, calls);
    // The light on the camera is taken from this microscope, so an open Dia shutter gives a bright
    // field. Tests use that to tell from pixel values whether the sample was lit during the
    // exposure.
    SimulatedCamera camera{time, calls, lightOf(*scope)};
    ScriptedSaveDialog dialog;
    LastResult last;
    // Counts calls of the factory, failed ones included, since it goes up before the check for a
    // missing microscope.
    int microscopesMade = 0;
    // Set this before the first call of control() or window(), because the factory has already run
    // once by the end of the start-up.
    bool noMicroscope = false;
    std::unique_ptr<CameraControl> controller;
    std::unique_ptr<CameraWindow> made;

    // Makes the controller at the first call and returns the same one after that. A test that
    // wants the start-up to meet a failing camera has to script the failure before anything calls
    // this, and window(), child(), box() and click() all do.
    CameraControl &control()
    {
        if (!controller) {
            controller = std::make_unique<CameraControl>(
                camera,
                [this](QString *error) {
                    ++microscopesMade;
                    // The text put in the error ends up at the end of the status line about the
                    // missing microscope object, which the shutter failure test compares word for
                    // word.
                    if (noMicroscope) {
                        *error = QStringLiteral("not registered");
                        return std::shared_ptr<Microscope>();
                    }
                    return std::shared_ptr<Microscope>(scope);
                },
                time, ProgramPaths{home.path()}, last);
        }
        return *controller;
    }
    // Makes the window at the first call, with the controller made just before it if there is none
    // yet. Unless the test has started the controller itself, the start-up lines are in the log
    // once this returns.
    CameraWindow &window()
    {
        if (!made)
            made = std::make_unique<CameraWindow>(control(), dialog);
        return *made;
    }
    // Finds a timer by its object name among the controller's children, as the timers belong to
    // the controller and not to the window. Tests read its interval and whether it is active; the
    // ticks themselves come from direct calls of the slots.
    QTimer *timer(const char *name)
    {
        return control().findChild<QTimer *>(QString::fromLatin1(name));
    }

    // Looks a control up by object name in the window, making the window if needed. The type must
    // match as well as the name: asking for a QLineEdit where a combo box has that name gives null
    // and the warning.
    template<typename T = QWidget>
    T *child(const QString &name)
    {
        T *w = window().findChild<T *>(name);
        // The warning names the control before null goes back, because most callers use the result
        // at once and the name would otherwise not appear in the test's output.
        if (!w)
            qWarning("no control %s", qPrintable(name));
        return w;
    }
    QString text(const QString &name) { return child<QLineEdit>(name)->text(); }
    void setText(const QString &name, const QString &t) { child<QLineEdit>(name)->setText(t); }
    void click(const QString &name) { child<QAbstractButton>(name)->click(); }
    // The status box catches up with the log at the next turn of the event loop:
    // only that catch-up is delivered here, no timer of the window runs.
    QStringList box()
    {
        QCoreApplication::sendPostedEvents(&window(), QEvent::MetaCall);
        // Splitting keeps empty lines, so the log's empty first line shows as an empty string at
        // the front and a text that ends in a line break gives one at the end. The expected lists
        // spell both out.
        return child<QPlainTextEdit>("ebStatusBox")->toPlainText().split(u'\n');
    }
    QStringList info()
    {
        QStringList out;
        auto *list = child<MessageListView>("lstInfo");
        for (int i = 0; i < list->count(); ++i)
            out << list->line(i);
        return out;
    }
    // Status box lines added since a count of lines.
    QStringList boxSince(int lines) { return box().mid(lines); }
    // Gives a full path in the home folder, so the check does not depend on the current folder,
    // which a save can move elsewhere.
    QString file(const QString &name) const { return QDir(home.path()).filePath(name); }
};

} // namespace

// Each slot without the _data ending is one test with a rig of its own, and a slot with that
// ending supplies the rows for the test of the same name. Tests therefore share no instruments,
// and the one member is the folder to go back to.
class CameraWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each test function, and for each row of a
    // data-driven one. The window makes the rig's temporary home the current folder, and that
    // folder is deleted with the rig, so without the restore the next test would start in a folder
    // that no longer exists.
    void init() { m_start = CurrentFolder::path(); }
    void cleanup() { CurrentFolder::set(m_start); }

    void startUpFillsControlsAndInitialisesTheCamera();
    void controlsHaveTheirInitialContents_data();
    void controlsHaveTheirInitialContents();
    void failedInitializeStopsTheStartUp();
    void missingHomeFolderIsReported();
    void channelSetUpReadsTheBoxes();
    void boxesWriteAndShowTheControllersSettings();
    void shutterFailuresAreReportedAndTheImageIsStillTaken();
    void negativeShutterDelayIsBoundedToZero();

    void acquireDiaWritesThreeImagesAroundTheShutter();
    void saveEpiWritesTheChosenNameAndMovesTheFolder();
    void cancelledSaveTakesNothing();
    void failedSaveIsReported();
    void displayKeepsLastPictureWhenFileCannotBeLoaded();
    void imageSizeFactorSetsTheSquare_data();
    void imageSizeFactorSetsTheSquare();
    void toggleDisplayAndEmGainBoxes();

    void liveViewSwitchesChannelsAndShutters();
    void liveFramesWriteNoTiffAndKeepTheRate();
    void liveRateZeroStopsAndOutOfRangeIsBounded();
    void liveFrameIsShownWhileTheNextOneExposes();
    void framePreviewScalesAndTellsWhatItCannotRead();

    void coolingFollowsTheSensorAndOffLeavesTheDisplay();
    void coolingTargetIsBoundedOnce();
    void getInfoTwiceGivesSameLinesAndReplacesLog();
    void preAmpGainIndexMustBeWhole_data();
    void preAmpGainIndexMustBeWhole();
    void failedCameraCallsShowNoValue_data();
    void failedCameraCallsShowNoValue();
    void failedTemperatureReadingShowsNoNumberAndIsToldOnce();
    void closeEndsProgramOnlyWhenShutDownWorks();
    void statusBoxHoldsTheNewestLines();
    void statusBoxShowsHugeMessagesCutAndOnlyTheNewestLines();
    void infoListKeepsItsNewestLines();

private:
    QString m_start;
};

// Fixes the complete text of a good start-up, in order, so a new or moved status line has to be
// added here too. The home folder has become the current one by then, which is what sends relative
// file names such as diatest.bmp there.
void CameraWindowTest::startUpFillsControlsAndInitialisesTheCamera()
{
    Rig r;
    CameraWindow &w = r.window();
    QCOMPARE(w.objectName(), QStringLiteral("Form2"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Camera"));
    QVERIFY(w.windowFlags() & Qt::Window);
    QCOMPARE(r.child<QLabel>("lblTitle")->text(), QStringLiteral("Camera"));
    QCOMPARE(QDir::currentPath(), QDir(r.home.path()).absolutePath());
    QCOMPARE(r.box(), QStringList({QString(), Banner, "Initializing camera system",
                                   "Getting Detector format",
                                   "Set Acquisition Mode to Single Scan",
                                   "Set Readout Mode to Full Resolution Image"}));
    QCOMPARE(r.microscopesMade, 1);

    auto items = [&](const char *name) {
        QStringList out;
        auto *combo = r.child<QComboBox>(name);
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        // The current choice is added after the items, so one comparison covers both. The two
        // trigger modes with Internal chosen give Internal, External, Internal, and the shutter
        // box ends in TTL High because its second item is the chosen one.
        return out + QStringList{combo->currentText()};
    };
    QCOMPARE(items("cbTrigger"), QStringList({"Internal", "External", "Internal"}));
    QCOMPARE(items("cbShutterTTL"), QStringList({"TTL Low", "TTL High", "TTL High"}));
    QCOMPARE(items("cbEMModeDia"), QStringList({"0", "1", "2", "3", "0"}));
    QCOMPARE(items("cbEMModeEpi"), QStringList({"0", "1", "2", "3", "0"}));
}

// Builds its own controller instead of using the rig's, since the rig passes a home folder that
// exists. Only the first three lines are compared: the complaint has to come after the empty line
// and before the banner, and the current folder has to stay where it was.
void CameraWindowTest::missingHomeFolderIsReported()
{
    Rig r;
    const QString missing = QDir(r.home.path()).filePath(QStringLiteral("gone"));
    const QString here = QDir::currentPath();
    ProgramPaths paths;
    paths.home = missing;
    CameraControl control(r.camera, {}, r.time, paths, r.last);
    CameraWindow w(control, r.dialog);
    // The same catch-up that box() does for the rig's window. Without it the status box would
    // still lack the lines logged while the window was being made.
    QCoreApplication::sendPostedEvents(&w, QEvent::MetaCall);
    const QStringList box =
        w.findChild<QPlainTextEdit *>(QStringLiteral("ebStatusBox"))->toPlainText().split(u'\n');
    QCOMPARE(box.mid(0, 3),
             QStringList({QString(),
                          "Error: cannot make " + QDir::toNativeSeparators(missing)
                              + " the current folder; images go to "
                              + QDir::toNativeSeparators(here),
                          Banner}));
    QCOMPARE(QDir::currentPath(), here);
}

void CameraWindowTest::controlsHaveTheirInitialContents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content"); // text, caption, or "ticked"/"unticked"
    const QList<std::pair<const char *, const char *>> rows = {
        {"tbDiaExposure", "50"},  {"tbEpiExposure", "200"},  {"tbShutterDia", "50"},
        {"tbShutterEpi", "50"},   {"tbHbinDia", "1"},        {"tbHbinEpi", "1"},
        {"tbVbinDia", "1"},       {"tbVbinEpi", "1"},        {"tbEMGainLevelDia", "2"},
        {"tbEMGainLevelEpi", "100"}, {"tbSetTemp", "-20"},   {"tbActualTemp", "???"},
        {"tbLiveRefresh", "10"},  {"tbImageSize", ".68"},    {"ebShutterTime", "50"},
        {"txtPreAmpGain", ""},
        {"cbEMGainDia", "unticked"}, {"cbEMGainEpi", "ticked"}, {"cbCooler", "unticked"},
        {"cbDiaLive", "unticked"}, {"cbEpiLive", "unticked"}, {"cbDisplaySelect", "unticked"},
        {"btnGetInfo", "Get Info"}, {"btnPreAmpGain", "PreAmp gain"},
        {"btnAcquireDia", "Acquire Dia"}, {"btnAcquireEpi", "Acquire Epi"},
        {"btnSaveDia", "Save Dia"}, {"btnSaveEpi", "Save Epi"}, {"btnClose", "Close"},
    };
    // The control's name is also the name of its row, so a failure tells which control is wrong
    // and a single control can be run alone.
    for (const auto &[name, content] : rows)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(content);
}

void CameraWindowTest::controlsHaveTheirInitialContents()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    Rig r;
    QWidget *w = r.child(name);
    QVERIFY(w);
    // The kind of control decides what the content means. "unticked" also ends in "ticked", so one
    // test of the ending finds both words, and the comparison with the whole word "ticked" then
    // gives true or false. A button is neither a line edit nor a check box and is compared by its
    // caption.
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), content);
    } else if (auto *check = qobject_cast<QCheckBox *>(w); check && content.endsWith("ticked")) {
        QCOMPARE(check->isChecked(), content == QLatin1String("ticked"));
    } else {
        QCOMPARE(qobject_cast<QAbstractButton *>(w)->text(), content);
    }
}

void CameraWindowTest::failedInitializeStopsTheStartUp()
{
    Rig r;
    // Scripted before window(), because initialising is part of making the window. The detector,
    // acquisition mode and readout mode calls must then be absent, and the last result stays at
    // 20070 since no later call to the camera replaces it.
    r.camera.setResult(QStringLiteral("Initialize"), 20070);
    r.window();
    QCOMPARE(r.box(), QStringList({QString(), Banner,
                                   "Initialize ERROR: Unable to load detector settings."}));
    QVERIFY(r.calls.matching(QStringLiteral("GetDetector")).isEmpty());
    QVERIFY(r.calls.matching(QStringLiteral("SetAcquisitionMode")).isEmpty());
    QVERIFY(r.calls.matching(QStringLiteral("SetReadMode")).isEmpty());
    QCOMPARE(r.last.code, 20070);
    QCOMPARE(r.microscopesMade, 1); // the window still gets its microscope object
}

void CameraWindowTest::channelSetUpReadsTheBoxes()
{
    Rig r;
    CameraWindow &w = r.window();
    r.calls.clear();
    w.SetCameraDia();
    // The status line holds the EM mode, three spaces and the gain. Dia starts with its gain
    // unticked, so the mode is left out and the gain is 0 although the level box says 2. Epi
    // starts ticked with mode 0 and level 100, which gives "0   100".
    QCOMPARE(r.box().last(), QStringLiteral("   0"));
    QVERIFY(!r.child("tbEMGainLevelDia")->isEnabled());
    QVERIFY(r.child<QLineEdit>("tbEMGainLevelDia")->isReadOnly());
    w.SetCameraEpi();
    QCOMPARE(r.box().last(), QStringLiteral("0   100"));
    r.setText("tbEpiExposure", "1500");
    r.setText("tbHbinEpi", "3.5");
    r.calls.clear();
    w.SetCameraEpi();
    // Shows how box texts turn into camera arguments: 1500 ms becomes an exposure of 1.5 s, and a
    // horizontal binning of 3.5 becomes the whole number 4. The list also fixes the order, with
    // gain and shutter set before exposure and image area.
    QCOMPARE(r.calls.entries(),
             QStringList({"SetEMGainMode(0)", "SetEMCCDGain(100)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(1.5)", "SetImage(4,1,1,512,1,512)"}));
}

// The window is a view of the controller's settings: made over a controller whose
// settings were restored and read, it shows them as they are; whatever is typed, ticked or
// chosen is the controller's at once, before any image reads it; and a restore while it
// is open shows in its boxes.
void CameraWindowTest::boxesWriteAndShowTheControllersSettings()
{
    Rig r;
    CameraSettings saved = CameraControl::initialSettings();
    saved.dia.exposure = QStringLiteral("75");
    saved.dia.emGainOn = true;
    saved.dia.emType = QStringLiteral("2");
    saved.epi.shutterDelay = QStringLiteral("20");
    saved.epi.emGainOn = false;
    // The controller is started here without a window. The window made later must not start it
    // again: its last status line is still the channel set-up's, where a second start-up would
    // have added its own lines after it.
    r.control().start();
    r.control().restore(saved);
    r.control().setLiveRateText(QStringLiteral("30"));
    r.control().setTargetTemperatureText(QStringLiteral("-40"));
    // Epi's gain is unticked in the restored settings, so this set-up leaves its level box
    // disabled and read-only. The window is made after that and has to show the state it finds,
    // not the one a fresh window starts with.
    r.control().setUpChannel(CameraChannel::Epi);
    r.window();
    QCOMPARE(r.box().last(), QStringLiteral("   0")); // the set-up's line, said before
    QCOMPARE(r.text("tbDiaExposure"), QStringLiteral("75"));
    QVERIFY(r.child<QCheckBox>("cbEMGainDia")->isChecked());
    QCOMPARE(r.child<QComboBox>("cbEMModeDia")->currentText(), QStringLiteral("2"));
    QCOMPARE(r.text("tbShutterEpi"), QStringLiteral("20"));
    QVERIFY(!r.child<QCheckBox>("cbEMGainEpi")->isChecked());
    // As the set-up's read left it.
    QVERIFY(!r.child("tbEMGainLevelEpi")->isEnabled());
    QVERIFY(r.child<QLineEdit>("tbEMGainLevelEpi")->isReadOnly());
    QVERIFY(r.child("tbEMGainLevelDia")->isEnabled());
    QCOMPARE(r.text("tbLiveRefresh"), QStringLiteral("30"));
    QCOMPARE(r.text("tbSetTemp"), QStringLiteral("-40"));
    // Filling a box fires the same change signals as typing. If those reached the controller while
    // the window was filling itself, a half-filled window could overwrite restored settings, and
    // this comparison would show it.
    QCOMPARE(r.control().settings(), saved); // showing them wrote nothing back

    r.setText("tbHbinEpi", "4");
    r.click("cbEMGainEpi");
    r.child<QComboBox>("cbEMModeEpi")->setCurrentIndex(3);
    // The mode box can be typed into as well as chosen from, so one channel is changed by index
    // and the other by text. Index 3 is the item "3".
    r.child<QComboBox>("cbEMModeDia")->setEditText(QStringLiteral("1"));
    r.setText("tbLiveRefresh", "15");
    r.setText("tbSetTemp", "-25");
    CameraSettings typed = saved;
    typed.epi.hbin = QStringLiteral("4");
    typed.epi.emGainOn = true;
    typed.epi.emType = QStringLiteral("3");
    typed.dia.emType = QStringLiteral("1");
    // The live rate and the target temperature were changed too but are not part of the settings
    // compared here, which is why they are read through their own getters.
    QCOMPARE(r.control().settings(), typed);
    QCOMPARE(r.control().liveRateText(), QStringLiteral("15"));
    QCOMPARE(r.control().targetTemperatureText(), QStringLiteral("-25"));

    r.control().restore(CameraControl::initialSettings());
    QCOMPARE(r.text("tbDiaExposure"), QStringLiteral("50"));
    QCOMPARE(r.text("tbHbinEpi"), QStringLiteral("1"));
    QCOMPARE(r.text("tbShutterEpi"), QStringLiteral("50"));
    QVERIFY(!r.child<QCheckBox>("cbEMGainDia")->isChecked());
    QCOMPARE(r.child<QComboBox>("cbEMModeDia")->currentText(), QStringLiteral("0"));
    QCOMPARE(r.child<QComboBox>("cbEMModeEpi")->currentText(), QStringLiteral("0"));
    QCOMPARE(r.control().settings(), CameraControl::initialSettings());
}

void CameraWindowTest::shutterFailuresAreReportedAndTheImageIsStillTaken()
{
    Rig r;
    // The closing fails after the exposure, so the error is the last line and the frame has been
    // counted all the same. A shutter fault is reported and does not give up the image.
    r.scope->setFailing(QStringLiteral("EpiShutter.Close"));
    r.window().AcquireEpi(1);
    QVERIFY2(r.box().last().startsWith("Error: EpiShutter.Close: "), qPrintable(r.box().last()));
    QCOMPARE(r.camera.framesTaken(), 1);

    // A second rig, since the missing microscope has to be known before the window is made. The
    // start-up then reports it once, and each later shutter move adds a line of its own, so the
    // acquisition ends with one for opening and one for closing.
    Rig none;
    none.noMicroscope = true;
    none.window();
    QCOMPARE(none.box().last(),
             QStringLiteral("Error: no microscope object for the shutters: not registered"));
    none.window().AcquireDia(1);
    QCOMPARE(none.boxSince(none.box().size() - 2),
             QStringList({"Error: DiaShutter.Open not done: no microscope object",
                          "Error: DiaShutter.Close not done: no microscope object"}));
    QCOMPARE(none.camera.framesTaken(), 1);
}

// Checks the bounds of the shutter delay by the time the manual clock has moved. With the delay
// taken as 0 ms, an image costs the 50 ms Dia exposure plus the readout; with the upper bound it
// costs 60000 ms more.
void CameraWindowTest::negativeShutterDelayIsBoundedToZero()
{
    Rig r;
    r.window().SetCameraDia();
    r.setText("tbShutterDia", "-40");
    const qint64 t0 = r.time.elapsedMs();
    r.window().AcquireDia(1);
    QCOMPARE(r.time.elapsedMs() - t0, qint64(50 + r.camera.readoutMs()));
    QCOMPARE(r.box().last(), QStringLiteral("Warning: Dia shutter delay \"-40\" is under 0 ms; "
                                            "0 ms used"));

    // A slip of the keyboard must not block the window for days.
    r.setText("tbShutterDia", "99999999999");
    const qint64 t1 = r.time.elapsedMs();
    r.window().AcquireDia(1);
    QCOMPARE(r.time.elapsedMs() - t1, qint64(60000 + 50 + r.camera.readoutMs()));
    QCOMPARE(r.box().last(), QStringLiteral("Warning: Dia shutter delay \"99999999999\" is over "
                                            "60000 ms; 60000 ms used"));
    // The bound itself is allowed: 60000 adds no warning, so the number of lines stays the same.
    // The delay is read again at each image, which is why no new channel set-up is needed after an
    // edit.
    r.setText("tbShutterDia", "60000");
    const int lines = int(r.box().size());
    r.window().AcquireDia(1);
    QCOMPARE(r.box().size(), lines);
}

void CameraWindowTest::acquireDiaWritesThreeImagesAroundTheShutter()
{
    Rig r;
    r.window();
    const int lines = int(r.box().size());
    r.calls.clear();
    const qint64 t0 = r.time.elapsedMs();
    r.click("btnAcquireDia");

    const QStringList c = r.calls.entries();
    // A call that is not in the log gives -1. Asking for the first index to be at least 0 and each
    // next one to be larger therefore fails for a missing call as well as for a wrong order.
    const int open = int(c.indexOf("DiaShutter.Open"));
    const int start = int(c.indexOf("StartAcquisition"));
    const int wait = int(c.indexOf("WaitForAcquisition"));
    const int close = int(c.indexOf("DiaShutter.Close"));
    QVERIFY2(open >= 0 && open < start && start < wait && wait < close, qPrintable(c.join(' ')));
    // Searching a string list with an expression needs the whole entry to match, hence the
    // trailing wildcard for the arguments. The files are saved after the shutter has closed, so
    // the sample is not lit while they are written.
    QVERIFY(c.indexOf(QRegularExpression("SaveAsBmp\\(.*")) > close);
    const QString pal = QDir(r.home.path()).filePath("GREEN.pal");
    QCOMPARE(r.calls.matching("SaveAs"),
             QStringList({"SaveAsBmp(diatest.bmp," + pal + ",0,0)",
                          "SaveAsTiff(diatestTiff.tif," + pal + ",1,1)",
                          "SaveAsTiffEx(diatestTiffEx.tif," + pal + ",1,1,1)"}));
    QVERIFY(r.calls.matching("EpiShutter").isEmpty());
    // Shutter delay 50 ms, exposure 50 ms, readout.
    QCOMPARE(r.time.elapsedMs() - t0, qint64(50 + 50 + r.camera.readoutMs()));

    const TiffContents tiff = TiffContents::read(r.file("diatestTiff.tif"));
    const TiffContents tiffEx = TiffContents::read(r.file("diatestTiffEx.tif"));
    QVERIFY(tiff.opened && tiffEx.opened);
    QCOMPARE(int(tiff.width), 512);
    QCOMPARE(tiffEx.bitsPerSample, std::uint16_t(16));
    QVERIFY(tiff.mean() > 5000); // the Dia shutter was open: a bright field
    QCOMPARE(QImage(r.file("diatest.bmp")).size(), QSize(512, 512));
    QVERIFY(!r.child<QLabel>("ibCurrent")->pixmap().isNull());

    // Displaying an image prints the box's left coordinate. One click therefore adds two lines,
    // the channel set-up's gain line and this number.
    const QString left = QString::number(r.child("ibCurrent")->x());
    QCOMPARE(r.boxSince(lines), QStringList({"   0", left}));
    QCOMPARE(r.last.code, CameraSdk::Success);
}

// Follows a chosen file name through the save. The dialog opens in the home folder, the TIFF goes
// to the chosen path, and the chosen folder becomes the current one, so the bitmap with its
// relative name lands in "run" too. The TIFF with the fixed test name must not appear.
void CameraWindowTest::saveEpiWritesTheChosenNameAndMovesTheFolder()
{
    Rig r;
    r.window();
    QVERIFY(QDir(r.home.path()).mkdir("run"));
    const QString chosen = QDir(r.home.path()).filePath("run/cells.tif");
    r.dialog.answer(chosen);
    r.calls.clear();
    r.click("btnSaveEpi");
    QCOMPARE(r.dialog.lastStartFolder(), r.home.path());
    // ".tif" is appended even to a name that ends in it.
    QVERIFY(TiffContents::read(chosen + ".tif").opened);
    QVERIFY(QFile::exists(QDir(r.home.path()).filePath("run/epitest.bmp")));
    QVERIFY(!QFile::exists(r.file("epitestTiff.tif")));
    QVERIFY(r.calls.entries().indexOf("EpiShutter.Open")
            < r.calls.entries().indexOf("StartAcquisition"));
    QCOMPARE(QDir::currentPath(), QDir(r.home.path()).filePath("run"));
}

// Cancelling has to come before anything touches the instruments: the call log stays empty, so no
// shutter opened and no frame was taken, and the home folder holds no file.
void CameraWindowTest::cancelledSaveTakesNothing()
{
    Rig r;
    r.window();
    r.dialog.cancelNext();
    r.calls.clear();
    r.click("btnSaveDia");
    QCOMPARE(r.dialog.timesShown(), 1);
    QCOMPARE(r.box().last(), QStringLiteral("Save cancelled."));
    QVERIFY(r.calls.entries().isEmpty());
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), QStringList());
}

void CameraWindowTest::failedSaveIsReported()
{
    Rig r;
    r.window();
    // A scripted result applies to the call of exactly this name, and by default to one call.
    // SaveAsTiffEx therefore still writes its file, and the last result, which keeps the latest
    // call's code, is back to success although an image was lost.
    r.camera.setResult("SaveAsTiff", CameraSdk::FileError);
    r.click("btnAcquireEpi");
    QVERIFY(r.box().contains("Error: image not saved: epitestTiff.tif (code 20992)"));
    QCOMPARE(r.last.code, CameraSdk::Success); // the later calls worked
    QVERIFY(!QFile::exists(r.file("epitestTiff.tif")));
    QVERIFY(QFile::exists(r.file("epitestTiffEx.tif")));
}

void CameraWindowTest::displayKeepsLastPictureWhenFileCannotBeLoaded()
{
    Rig r;
    CameraWindow &w = r.window();
    r.click("btnAcquireDia");
    auto *box = r.child<QLabel>("ibCurrent");
    const QImage before = box->pixmap().toImage();
    const QRect geometry = box->geometry();
    // The old bitmap is removed as well as the new one being refused. Otherwise the file of the
    // first image would still be there and the display would load it without complaint.
    r.camera.setResult("SaveAsBmp", CameraSdk::NoNewData);
    QFile::remove(r.file("diatest.bmp"));
    r.control().timerDiaLive_Timer(); // live is off: nothing happens
    const int lines = int(r.box().size());
    w.SetCameraDia();
    w.AcquireDia(0);
    w.SaveImageAsBmp("diatest.bmp");
    // The four calls are made one by one to reach the display after a failed save. No left
    // coordinate follows the error, as the display gives up before that, and both the picture and
    // the geometry of the box stay as they were.
    w.DisplayImage(box, "diatest.bmp");
    QCOMPARE(r.boxSince(lines),
             QStringList({"   0", "Error: image not saved: diatest.bmp (code 20024)",
                          "Error: cannot display diatest.bmp"}));
    QCOMPARE(box->pixmap().toImage(), before);
    QCOMPARE(box->geometry(), geometry);
}

void CameraWindowTest::imageSizeFactorSetsTheSquare_data()
{
    QTest::addColumn<QString>("factor");
    QTest::addColumn<double>("fraction"); // of the window's height; -1: bounded
    QTest::addColumn<QString>("warning"); // empty: none
    // The test puts the largest allowed side in place of %1, since that depends on the screen and
    // the window and cannot be written into a row.
    const QString tooLarge = QStringLiteral("is too large; image bounded to %1 pixels");
    QTest::newRow("default") << ".68" << 0.68 << QString();
    QTest::newRow("zero") << "0" << 0.0 << QString();
    QTest::newRow("whole window") << "1" << 1.0 << QString();
    QTest::newRow("negative") << "-0.5" << 0.0 << "is negative; 0 used";
    // Each frame would repaint a square of tens of thousands of pixels, or fail to.
    for (const char *factor : {"12", "38", "60", "99999999999999999999"})
        QTest::newRow(factor) << factor << -1.0 << tooLarge;
    // Four hundred nines are more than a double can hold, which ends near 1.8e308. The row checks
    // that such a number is bounded like any other large one.
    QTest::newRow("beyond any double") << QString(400, u'9') << -1.0 << tooLarge;
}

void CameraWindowTest::imageSizeFactorSetsTheSquare()
{
    QFETCH(QString, factor);
    QFETCH(double, fraction);
    QFETCH(QString, warning);
    Rig r;
    CameraWindow &w = r.window();
    r.click("btnAcquireDia");
    auto *box = r.child<QLabel>("ibCurrent");
    // Hidden first, so the check further down proves that displaying an image shows its box again.
    box->hide();
    const QPoint corner = box->pos();
    r.setText("tbImageSize", factor);
    const int lines = int(r.box().size());
    w.DisplayImage(box, "diatest.bmp");
    // The window, widened to the box, stays on the screen; a factor up to 1 always fits.
    const QSize room = WindowPlacement::room(w.screen());
    // The square may grow to the right or bottom end of the room, whichever comes first, counted
    // from the box's corner. Since the factor is a fraction of the window's height, this limit has
    // to be at least that height, or the row for the whole window would be bounded too.
    const int largest = std::min(room.width() - corner.x() - 12, room.height() - corner.y());
    QVERIFY(largest >= w.height());
    // A row with fraction -1 expects the limit. The others expect a share of the window's height
    // as a whole number: a window 700 high and a factor of .68 give a side of 476.
    const int side = fraction < 0 ? largest : TextNumber::toInt32(fraction * w.height());
    QCOMPARE(box->geometry(), QRect(corner, QSize(side, side)));
    QVERIFY(!box->isHidden());
    // The box stretches the picture to its size whenever it is painted.
    if (side > 0)
        QCOMPARE(box->grab().size(), QSize(side, side));
    // A negative factor is told before the box's left coordinate, one too large after.
    const QString left = QString::number(corner.x());
    const QString line = "Warning: Image Size Factor \"" + factor + "\" " + warning.arg(largest);
    // A row without a warning expects just the coordinate. For the others the place of the warning
    // depends on the case, with the fraction telling a negative factor (0) from one that is too
    // large (-1).
    const QStringList expected = warning.isEmpty() ? QStringList{left}
                                 : fraction < 0    ? QStringList{left, line}
                                                   : QStringList{line, left};
    QCOMPARE(r.boxSince(lines), expected);
}

// The two image boxes lie on the same spot, so the check box has to hide one whenever it shows the
// other. The Epi gain box starts ticked, so its first click locks the level and the second makes
// it editable again.
void CameraWindowTest::toggleDisplayAndEmGainBoxes()
{
    Rig r;
    r.window();
    auto *first = r.child("ibCurrent");
    auto *second = r.child("ibCurrent2");
    QCOMPARE(first->geometry(), second->geometry());
    r.click("cbDisplaySelect");
    QVERIFY(!first->isHidden() && second->isHidden());
    r.click("cbDisplaySelect");
    QVERIFY(first->isHidden() && !second->isHidden());
    r.click("btnAcquireEpi"); // a new image shows the first box again
    QVERIFY(!first->isHidden());

    auto *gain = r.child<QLineEdit>("tbEMGainLevelEpi");
    r.click("cbEMGainEpi");
    QVERIFY(gain->isReadOnly());
    r.click("cbEMGainEpi");
    QVERIFY(!gain->isReadOnly() && gain->isEnabled());
}

void CameraWindowTest::liveViewSwitchesChannelsAndShutters()
{
    Rig r;
    r.window();
    r.click("cbEpiLive");
    QVERIFY(r.scope->shutterOpen(Device::EpiShutter));
    QVERIFY(!r.scope->shutterOpen(Device::DiaShutter));
    // The rate box's initial text, 10, is taken as the timer's interval in milliseconds.
    QCOMPARE(r.timer("timerEpiLive")->interval(), 10);

    r.calls.clear();
    r.click("cbDiaLive");
    QVERIFY(!r.child<QCheckBox>("cbEpiLive")->isChecked());
    QVERIFY(r.child<QCheckBox>("cbDiaLive")->isChecked());
    QVERIFY(r.scope->shutterOpen(Device::DiaShutter));
    QVERIFY(!r.scope->shutterOpen(Device::EpiShutter));
    // Pins the order as well as the calls: the new channel's shutter opens before the old one
    // closes. Epi's close appears twice in this switch, and the list counts both.
    QCOMPARE(r.calls.entries(),
             QStringList({"DiaShutter.Open", "EpiShutter.Close", "EpiShutter.Close"}));

    // Epi live is off now: its ticks take no frame.
    r.calls.clear();
    r.control().timerEpiLive_Timer();
    QVERIFY(r.calls.entries().isEmpty());

    r.click("cbDiaLive");
    QVERIFY(!r.scope->shutterOpen(Device::DiaShutter));
    r.calls.clear();
    r.control().timerDiaLive_Timer();
    QVERIFY(r.calls.entries().isEmpty());
}

void CameraWindowTest::liveFramesWriteNoTiffAndKeepTheRate()
{
    Rig r;
    r.window();
    r.click("cbDiaLive");
    const int lines = int(r.box().size());
    r.calls.clear();
    // Ticks are made by hand, so the number of frames is exact. Each one repeats the channel
    // set-up and the display, which gives the two status lines per frame, and rewrites the same
    // bitmap, so one file is left after three frames.
    for (int i = 0; i < 3; ++i)
        r.control().timerDiaLive_Timer();
    QCOMPARE(r.calls.matching("StartAcquisition").size(), 3);
    QVERIFY(r.calls.matching("SaveAsTiff").isEmpty());
    // The shutter stays as the live box left it.
    QVERIFY(r.calls.matching("DiaShutter").isEmpty());
    QVERIFY(r.scope->shutterOpen(Device::DiaShutter));
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), QStringList{"diatest.bmp"});
    const QString left = QString::number(r.child("ibCurrent")->x());
    QCOMPARE(r.boxSince(lines), QStringList({"   0", left, "   0", left, "   0", left}));
    QCOMPARE(r.timer("timerDiaLive")->interval(), 10);
    QVERIFY(r.timer("timerDiaLive")->isActive());
    // A frame lights the sample: a bright Dia field.
    QVERIFY(r.camera.lastFrame().at(5, 5) > 5000);
}

void CameraWindowTest::liveRateZeroStopsAndOutOfRangeIsBounded()
{
    Rig r;
    r.window();
    auto *timer = r.timer("timerEpiLive");
    r.setText("tbLiveRefresh", "0");
    r.click("cbEpiLive");
    QVERIFY(!timer->isActive());

    // Unticked and ticked again, because ticking is what reads the rate and sets the timer.
    // Editing the text alone gives no warning here until the next tick or click.
    r.click("cbEpiLive");
    r.setText("tbLiveRefresh", "70000");
    r.click("cbEpiLive");
    QCOMPARE(r.box().last(),
             QStringLiteral("Warning: Rate \"70000\" is over 65535; 65535 used"));
    QCOMPARE(timer->interval(), 65535);
    QVERIFY(timer->isActive());

    // A rate edited to 0 stops the timer after the next frame.
    r.setText("tbLiveRefresh", "0");
    r.control().timerEpiLive_Timer();
    QVERIFY(!timer->isActive());
}

void CameraWindowTest::liveFrameIsShownWhileTheNextOneExposes()
{
    Rig r;
    CameraWindow &w = r.window();
    w.show();
    auto *box = r.child<QLabel>("ibCurrent");
    // The frame's bitmap as the box shows it: scaled to the box, inside its frame line.
    auto bitmap = [&] {
        return QImage(r.file("diatest.bmp"))
            .convertToFormat(QImage::Format_RGB32)
            .scaled(box->contentsRect().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    r.click("cbDiaLive");
    r.control().timerDiaLive_Timer();
    // Not between two frames: while the next one exposes and reads out.
    QVERIFY(box->pixmap().isNull());
    // Read before the next tick, since the next frame is written to the same file name.
    const QImage first = bitmap();
    // Waits until the first frame's picture has been scaled. Without this the second tick could
    // find nothing ready, and the result would depend on the speed of the machine.
    w.finishLiveFrame();
    QImage shownMeanwhile;
    // The manual clock calls this during the program's waits, which is the one moment a test can
    // look at the window while a frame is being exposed. The first picture found is kept, so later
    // waits cannot replace it.
    r.time.setOnSleep([&](std::chrono::milliseconds) {
        if (shownMeanwhile.isNull())
            shownMeanwhile = box->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    });
    r.control().timerDiaLive_Timer();
    // The callback refers to local variables, and the shutter and the event loop are worked again
    // below, so it is taken off as soon as the frame is done.
    r.time.setOnSleep({});
    QCOMPARE(shownMeanwhile, first);
    // Made ready at the box's size: painting it scales nothing.
    QVERIFY(!box->hasScaledContents());

    // No frame follows: the event loop's next turn shows the last one.
    r.click("cbDiaLive");
    const QImage second = bitmap();
    // Two frames that looked the same would make the next comparison pass with the old picture
    // still in the box.
    QVERIFY(second != first);
    w.finishLiveFrame();
    QCoreApplication::processEvents();
    QCOMPARE(box->pixmap().toImage().convertToFormat(QImage::Format_RGB32), second);
    const QString left = QString::number(box->x());
    QCOMPARE(r.boxSince(int(r.box().size()) - 4), QStringList({"   0", left, "   0", left}));
}

void CameraWindowTest::framePreviewScalesAndTellsWhatItCannotRead()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("frame.bmp");
    QImage frame(64, 32, QImage::Format_RGB32);
    frame.fill(Qt::green);
    QVERIFY(frame.save(good));
    const QString broken = dir.filePath("broken.bmp");
    QFile file(broken);
    // The first two bytes are those of a real bitmap, so the file looks like one but cannot be
    // decoded. The missing file further down covers the other way for a read to fail.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("BM not a bitmap") > 0);
    file.close();

    FramePreview preview;
    QStringList failed;
    // A direct connection runs the lambda at once, in whichever thread sends the signal. A queued
    // one would wait for an event loop, and none turns in this test, so the list would stay empty.
    connect(&preview, &FramePreview::failed, &preview,
            [&](const QString &name) { failed << name; }, Qt::DirectConnection);
    preview.prepare(good, QSize(20, 10));
    const std::optional<FramePreview::Ready> ready = preview.finish();
    QVERIFY(ready);
    QCOMPARE(ready->file, good);
    QCOMPARE(ready->picture.size(), QSize(20, 10));
    QCOMPARE(QColor(ready->picture.pixel(5, 5)), QColor(Qt::green));
    QVERIFY(!preview.take()); // taken once

    preview.prepare(broken, QSize(20, 10));
    // A failed file leaves nothing to show. The picture made before it must not come back, or the
    // window would present an old frame as the new one.
    QVERIFY(!preview.finish());
    preview.prepare(dir.filePath("missing.bmp"), QSize(20, 10));
    QVERIFY(!preview.finish());
    QCOMPARE(failed, QStringList({broken, dir.filePath("missing.bmp")}));
}

void CameraWindowTest::coolingFollowsTheSensorAndOffLeavesTheDisplay()
{
    Rig r;
    // At 2 degrees per second a step of 500 ms cools the sensor by one degree, so four ticks read
    // 19, 18, 17 and 16. A further 60 s would be enough for 120 degrees, but the sensor stops at
    // the target of -20.
    r.camera.setCoolingRate(2.0);
    r.window();
    r.calls.clear();
    r.click("cbCooler");
    QCOMPARE(r.calls.entries(), QStringList({"SetTemperature(-20)", "CoolerON"}));
    QStringList shown;
    for (int i = 0; i < 4; ++i) {
        r.time.advance(500ms);
        r.control().timerCooler_Timer();
        shown << r.text("tbActualTemp");
    }
    QCOMPARE(shown, QStringList({"19", "18", "17", "16"}));
    // One call comes from ticking the box and one from each of the four ticks, as the target is
    // sent again every time.
    QCOMPARE(r.calls.matching("SetTemperature(-20)").size(), 5);
    r.time.advance(60s);
    r.control().timerCooler_Timer();
    QCOMPARE(r.text("tbActualTemp"), QStringLiteral("-20"));

    r.click("cbCooler");
    QVERIFY(r.calls.entries().endsWith("CoolerOFF"));
    r.calls.clear();
    // With the cooler off a tick makes no call to the camera, so the last reading stays in the box
    // even though time has passed.
    r.time.advance(5s);
    r.control().timerCooler_Timer();
    QCOMPARE(r.text("tbActualTemp"), QStringLiteral("-20"));
    QVERIFY(r.calls.entries().isEmpty());
}

void CameraWindowTest::coolingTargetIsBoundedOnce()
{
    Rig r;
    r.window();
    r.setText("tbSetTemp", "-100");
    r.calls.clear();
    const int lines = int(r.box().size());
    r.click("cbCooler");
    for (int i = 0; i < 3; ++i)
        r.control().timerCooler_Timer();
    // The text -100 is bounded to -80 for the click and for each of the three ticks, hence four
    // calls. The warning is given once, as a line per tick would soon fill the status box.
    QCOMPARE(r.boxSince(lines),
             QStringList{"Warning: Target T° \"-100\" is under -80; -80 used"});
    QCOMPARE(r.calls.matching("SetTemperature(-80)").size(), 4);
    QCOMPARE(r.last.code, CameraSdk::Success);
}

void CameraWindowTest::getInfoTwiceGivesSameLinesAndReplacesLog()
{
    Rig r;
    r.window();
    // The set-up gives the timings their values: the Epi box's 200 ms is the 0.2 in the dump.
    r.window().SetCameraEpi();
    r.click("btnGetInfo");
    const QStringList first = r.info();
    QCOMPARE(first, QStringList({"N° AD channel: 1 - N° Amp : 2",
                                 "N° speed : 4 - N° PreAmp : 3", "Speed : 10",
                                 "Gain: 4.7 - status : 1"}));
    const QStringList dump = {"Shutter test: 0", "Acquisition timings", "Exposure: 0.2",
                              "Accumulate: 0.23", "Kinetic:0.23", ""};
    QCOMPARE(r.box(), dump);
    // Logged between the two dumps to prove that the second one replaces the log. If it were added
    // instead, this line and the first dump would still be in the box.
    r.window().PrintStatusMsg("between");
    r.click("btnGetInfo");
    QCOMPARE(r.info(), first);
    QCOMPARE(r.box(), dump);
    QCOMPARE(r.control().statusLog().text(), dump.join("\r\n"));
    QVERIFY(r.calls.entries().contains("IsPreAmpGainAvailable(0,0,0,5)"));
}

void CameraWindowTest::preAmpGainIndexMustBeWhole_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("listLine"); // empty: nothing shown
    QTest::addColumn<bool>("busy");       // the camera refuses to set any gain
    QTest::addColumn<QStringList>("failures"); // status lines of the camera's refusals
    const QStringList none;
    QTest::newRow("1") << "1" << "Gain set to: 2.4" << false << none;
    QTest::newRow(" 2 ") << " 2 " << "Gain set to: 4.7" << false << none;
    // The camera refuses both calls: no gain was set, so none is shown.
    QTest::newRow("out of range")
        << "7" << QString() << false
        << QStringList({"GetPreAmpGain ERROR: Parameter 1 out of range.",
                        "SetPreAmpGain ERROR: Parameter 1 out of range."});
    QTest::newRow("camera busy") << "1" << QString() << true
                                 << QStringList{"SetPreAmpGain ERROR: Acquisition in progress."};
    QTest::newRow("empty") << "" << QString() << false << none;
    QTest::newRow("fraction") << "1.5" << QString() << false << none;
    QTest::newRow("words") << "two" << QString() << false << none;
    QTest::newRow("too large") << "99999999999" << QString() << false << none;
}

void CameraWindowTest::preAmpGainIndexMustBeWhole()
{
    QFETCH(QString, index);
    QFETCH(QString, listLine);
    QFETCH(bool, busy);
    QFETCH(QStringList, failures);
    Rig r;
    r.window();
    if (busy)
        r.camera.setResult("SetPreAmpGain", CameraSdk::Acquiring);
    r.setText("txtPreAmpGain", index);
    r.calls.clear();
    const int lines = int(r.box().size());
    r.click("btnPreAmpGain");
    // Neither a list line nor a refusal means that the text itself was rejected, and that has to
    // happen before any call to the camera. Otherwise both calls are expected, even when the first
    // is refused, with the index trimmed, so " 2 " is sent as 2.
    if (listLine.isEmpty() && failures.isEmpty()) {
        QVERIFY(r.calls.entries().isEmpty());
        QVERIFY(r.info().isEmpty());
        QCOMPARE(r.box().last(), "Error: PreAmp gain index \"" + index
                                     + "\" is not a whole number; no gain set");
    } else {
        const QString n = QString::number(index.trimmed().toInt());
        QCOMPARE(r.calls.entries(),
                 QStringList({"GetPreAmpGain(" + n + ")", "SetPreAmpGain(" + n + ")"}));
        // The list tells of a gain only after it has been set. With the camera busy the gain can
        // be read but not set, so the list stays empty and the refusal goes to the status box.
        QCOMPARE(r.info(), listLine.isEmpty() ? QStringList() : QStringList{listLine});
        QCOMPARE(r.boxSince(lines), failures);
    }
}

void CameraWindowTest::failedCameraCallsShowNoValue_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("info");
    QTest::addColumn<QStringList>("dump");
    const QStringList info = {"N° AD channel: 1 - N° Amp : 2", "N° speed : 4 - N° PreAmp : 3",
                              "Speed : 10", "Gain: 4.7 - status : 1"};
    const QStringList dump = {"Shutter test: 0", "Acquisition timings", "Exposure: 0.2",
                              "Accumulate: 0.23", "Kinetic:0.23", ""};
    // Takes the list by value and changes the copy, so the good lines above stay as they are for
    // the rows that follow. Each row then differs from them just where its failed call would have
    // given a value.
    auto with = [](QStringList lines, int i, const QString &line) {
        lines[i] = line;
        return lines;
    };
    QTest::newRow("AD channels") << "GetNumberADChannels"
                                 << with(info, 0, "N° AD channel: ??? - N° Amp : 2") << dump;
    QTest::newRow("amplifiers") << "GetNumberAmp"
                                << with(info, 0, "N° AD channel: 1 - N° Amp : ???") << dump;
    QTest::newRow("speeds") << "GetNumberHSSpeeds"
                            << with(info, 1, "N° speed : ??? - N° PreAmp : 3") << dump;
    QTest::newRow("preamp gains") << "GetNumberPreAmpGains"
                                  << with(info, 1, "N° speed : 4 - N° PreAmp : ???") << dump;
    QTest::newRow("speed") << "GetHSSpeed" << with(info, 2, "Speed : ???") << dump;
    // Without a gain there is no availability to ask about.
    QTest::newRow("gain") << "GetPreAmpGain" << with(info, 3, "Gain: ??? - status : ???") << dump;
    QTest::newRow("availability") << "IsPreAmpGainAvailable"
                                  << with(info, 3, "Gain: 4.7 - status : ???") << dump;
    QTest::newRow("shutter") << "IsInternalMechanicalShutter" << info
                             << with(dump, 0, "Shutter test: ???");
    QTest::newRow("timings") << "GetAcquisitionTimings" << info
                             << QStringList({"Shutter test: 0", "Acquisition timings",
                                             "Exposure: ???", "Accumulate: ???", "Kinetic:???",
                                             ""});
}

void CameraWindowTest::failedCameraCallsShowNoValue()
{
    QFETCH(QString, call);
    QFETCH(QStringList, info);
    QFETCH(QStringList, dump);
    Rig r;
    r.window().SetCameraEpi();
    // Scripted after the channel set-up and right before the click, so the failure meets the
    // information calls and not the start-up.
    r.camera.setResult(call, CameraSdk::CommunicationError);
    r.click("btnGetInfo");
    QCOMPARE(r.info(), info);
    // The dump replaces the log; the failure follows it.
    QCOMPARE(r.box(), dump + QStringList{call + " ERROR: Unable to communicate with card."});
    if (call == QLatin1String("GetPreAmpGain"))
        QVERIFY(r.calls.matching("IsPreAmpGainAvailable").isEmpty());
}

void CameraWindowTest::failedTemperatureReadingShowsNoNumberAndIsToldOnce()
{
    Rig r;
    r.window();
    r.click("cbCooler");
    r.time.advance(500ms);
    r.control().timerCooler_Timer();
    QCOMPARE(r.text("tbActualTemp"), QStringLiteral("19"));
    const int lines = int(r.box().size());
    // Made to last, unlike the default of a single failure, so three readings in a row fail. The
    // box must show question marks each time instead of keeping 19, while the status box is told
    // once.
    r.camera.setResult("GetTemperature", CameraSdk::CommunicationError,
                       SimulatedCamera::Times::Always);
    for (int i = 0; i < 3; ++i) {
        r.time.advance(500ms);
        r.control().timerCooler_Timer();
        QCOMPARE(r.text("tbActualTemp"), QStringLiteral("???"));
    }
    QCOMPARE(r.boxSince(lines),
             QStringList{"GetTemperature ERROR: Unable to communicate with card."});
    r.camera.clearResults();
    r.control().timerCooler_Timer();
    // The sensor went on cooling while it could not be read: three steps of 500 ms take it from 19
    // to 16. A good reading also ends the silence, so the next failure is reported again.
    QCOMPARE(r.text("tbActualTemp"), QStringLiteral("16"));
    r.camera.setResult("GetTemperature", CameraSdk::NotInitialized);
    r.control().timerCooler_Timer();
    QCOMPARE(r.boxSince(lines),
             QStringList({"GetTemperature ERROR: Unable to communicate with card.",
                          "GetTemperature ERROR: Camera system isn't initialized."}));
}

void CameraWindowTest::closeEndsProgramOnlyWhenShutDownWorks()
{
    Rig r;
    QSignalSpy ended(&r.window(), &CameraWindow::programEndRequested);
    // Fails the first shut-down only. The camera then stays initialised, no end is signalled and
    // the window can be closed again; the second click works, signals the end once and adds no
    // further line.
    r.camera.setResult("ShutDown", 20013);
    const QStringList before = r.box();
    r.click("btnClose");
    QCOMPARE(ended.size(), 0);
    QCOMPARE(r.box(), before + QStringList{"ERROR: Can't close camera system down properly"});
    QCOMPARE(r.last.code, 20013);
    QVERIFY(r.camera.initialized());

    r.click("btnClose");
    QCOMPARE(ended.size(), 1);
    QCOMPARE(r.box(), before + QStringList{"ERROR: Can't close camera system down properly"});
    QVERIFY(!r.camera.initialized());
}

void CameraWindowTest::infoListKeepsItsNewestLines()
{
    Rig r;
    r.window();
    r.setText("txtPreAmpGain", "1");
    auto *list = r.child<MessageListView>("lstInfo");
    QCOMPARE(MessageList::bound(list), MessageList::keptLines);
    // Fills the list to its bound with lines for gain 1. One more line, for gain 2, must push the
    // oldest out, so the count stays and the new line is the last.
    for (int i = 0; i < MessageList::keptLines; ++i)
        r.window().btnPreAmpGain_Click();
    r.setText("txtPreAmpGain", "2");
    r.window().btnPreAmpGain_Click();
    QCOMPARE(list->count(), MessageList::keptLines);
    QCOMPARE(list->line(list->count() - 1), QStringLiteral("Gain set to: 4.7"));
}

void CameraWindowTest::statusBoxShowsHugeMessagesCutAndOnlyTheNewestLines()
{
    Rig r;
    CameraWindow &w = r.window();
    // Forty thousand lines in one message: the box shows its newest.
    QStringList many;
    for (int i = 0; i < 40000; ++i)
        many << QString::number(i);
    w.PrintStatusMsg(many.join(QStringLiteral("\r\n")));
    QStringList lines = r.box();
    QCOMPARE(lines.size(), StatusLog::MaximumLines);
    QCOMPARE(lines.last(), QStringLiteral("39999"));
    // The box holds the last StatusLog::MaximumLines lines, so the first one shown is the total
    // less that number. This has to work inside a single message, not just from one message to the
    // next.
    QCOMPARE(lines.first(), QString::number(40000 - StatusLog::MaximumLines));

    // A megabyte line shows cut, as the log keeps it.
    w.PrintStatusMsg(QString(1 << 20, u'x'));
    w.PrintStatusMsg(QStringLiteral("after"));
    lines = r.box();
    QCOMPARE(lines.size(), StatusLog::MaximumLines);
    QCOMPARE(lines.last(), QStringLiteral("after"));
    const QString cut = lines.at(lines.size() - 2);
    // The mark after the cut text is made from the number of characters left out, here 2 to the
    // power of 20 less the longest line allowed. Box and log must carry the same cut text.
    QCOMPARE(cut, QString(StatusLog::MaximumLineLength, u'x')
                      + StatusLog::cutMark((1 << 20) - StatusLog::MaximumLineLength));
    const std::deque<QString> &log = r.control().statusLog().lines();
    QCOMPARE(log.at(log.size() - 2), cut);

    // Long lines by the thousand: the log keeps fewer than the box could show, and the
    // box holds none that the log has dropped.
    const QString line(StatusLog::MaximumLineLength - 8, u'y');
    for (int i = 0; i < 1300; ++i) {
        w.PrintStatusMsg(QString::number(i) + line);
        // The box catches up once on the way, so it already shows lines that the log drops during
        // the last 299 messages. It has to remove those as well as add the new ones.
        if (i == 1000)
            r.box(); // the event loop turns
    }
    lines = r.box();
    const std::deque<QString> &kept = r.control().statusLog().lines();
    QVERIFY(kept.size() < 1300);
    QCOMPARE(lines.size(), int(kept.size()) - 1); // all but the log's empty first line
    QCOMPARE(lines.first(), kept[1]);
    QCOMPARE(lines.last(), QStringLiteral("1299") + line);
}

// Logs more lines than the box shows but fewer than the log keeps. Of the numbers 0 to 5999 the
// box keeps the last 5000, so it starts at 1000, and the start-up lines are gone from it too.
void CameraWindowTest::statusBoxHoldsTheNewestLines()
{
    Rig r;
    CameraWindow &w = r.window();
    for (int i = 0; i < 6000; ++i)
        w.PrintStatusMsg(QString::number(i));
    const QStringList lines = r.box();
    QCOMPARE(lines.size(), 5000);
    QCOMPARE(lines.first(), QStringLiteral("1000"));
    QCOMPARE(lines.last(), QStringLiteral("5999"));
    // The log behind the box still holds all of it, from the empty first line on.
    QCOMPARE(int(r.control().statusLog().lines().size()), 6000 + 6);
    QCOMPARE(r.control().statusLog().lines().front(), QString());
    QCOMPARE(r.control().statusLog().lines()[1], Banner);
}

// Makes the application object that the widgets need and runs the tests. The class is declared in
// this source file, so the code that moc generates for it has to be included after the
// declaration.
QTEST_MAIN(CameraWindowTest)
#include "tst_camerawindow.moc"
