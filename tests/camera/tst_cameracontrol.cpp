/*
 * Drives CameraControl without a window, against a simulated camera and microscope that share one
 * manual clock and one call log. A test builds a Rig, usually calls started() to forget the
 * start-up, changes settings as a window would, triggers a set-up, an image, the live view or the
 * cooler, and compares the recorded calls, the new status lines, the signals and the saved files.
 * Failures are scripted with the camera's setResult(). Starting the control changes the current
 * folder of the whole process, so the test class restores it after each run.
 */
#include "camera/CameraControl.h"
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/CurrentFolder.h"
#include "common/LastResult.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <tiffio.h>

using Device = Scope::Device;
using Shutter = CameraControl::Shutter;
using namespace std::chrono_literals;

// Lets these enums travel in a QVariant, which the data tables need for their columns and QFETCH.
Q_DECLARE_METATYPE(CameraChannel)
Q_DECLARE_METATYPE(CameraControl::Shutter)

namespace {

// A TIFF's ImageDescription; empty when it has none.
QByteArray descriptionOf(const QString &path)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return {};
    // libtiff hands out a pointer into memory owned by the open file, so the text has to be copied
    // into the byte array before TIFFClose() releases it.
    char *text = nullptr;
    const QByteArray out = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) ? QByteArray(text)
                                                                               : QByteArray();
    TIFFClose(tif);
    return out;
}

// The status line that follows the one naming the folders in a start-up.
const QString Banner = QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *");

// The controller alone, no window, on the simulated camera and microscope, a manual
// clock whose sleeps are recorded among the calls ("Sleep(50)"), and a fresh home folder.
struct Rig
{
    // The order of these members matters. The clock and the call log come before the simulators
    // that are given them, the microscope before the camera whose light refers to it, and the
    // control before the spies connected to it; destruction runs the other way round. Moving
    // camera above scope would build its light from a microscope that does not exist yet.
    QTemporaryDir home;
    ManualTimeSource time;
    CallLog calls;
    std::shared_ptr<SimulatedMicroscope> scope =
        std::make_shared<SimulatedMicroscope>(time, calls);
    SimulatedCamera camera{time, calls, lightOf(*scope)};
    LastResult last;
    // Read whenever the control asks for its microscope, not when the Rig is built, so a test can
    // set it between construction and start().
    bool noMicroscope = false;
    CameraControl control{camera,
                          [this](QString *error) {
                              if (noMicroscope) {
                                  *error = QStringLiteral("not registered");
                                  return std::shared_ptr<Microscope>();
                              }
                              return std::shared_ptr<Microscope>(scope);
                          },
                          time,
                          ProgramPaths{home.path()},
                          last};
    QSignalSpy frames{&control, &CameraControl::frameSaved};
    QSignalSpy liveFrames{&control, &CameraControl::liveFrameSaved};
    QSignalSpy temperatures{&control, &CameraControl::temperatureChanged};

    Rig()
    {
        // Sleeps go into the same log as the device calls, so one list shows the order of waits
        // and shutters. No real time passes. The callback holds this Rig's address, so the Rig
        // must stay where it was built.
        time.setOnSleep([this](std::chrono::milliseconds ms) {
            calls.record(QStringLiteral("Sleep(%1)").arg(ms.count()));
        });
    }

    // Started, with the start-up's calls and lines forgotten.
    Rig &started()
    {
        control.start();
        calls.clear();
        mark();
        return *this;
    }
    // The mark is an index into the log, the number of lines seen so far, so it counts on lines
    // being appended between two marks.
    void mark() { m_marked = int(control.statusLog().lines().size()); }
    // Status lines added since the last mark.
    QStringList newLines()
    {
        // Reading moves the mark too: a second call straight afterwards returns an empty list, and
        // tests call it without using the result to discard lines they are not interested in.
        const std::deque<QString> &lines = control.statusLog().lines();
        QStringList out;
        for (std::size_t i = std::size_t(m_marked); i < lines.size(); ++i)
            out << lines[i];
        mark();
        return out;
    }
    // The first argument of each recorded signal, in the order of emission: file names for the two
    // frame signals, the displayed text for the temperature.
    QStringList shown(const QSignalSpy &spy) const
    {
        QStringList out;
        for (const QList<QVariant> &args : spy)
            out << args.at(0).toString();
        return out;
    }
    QString file(const QString &name) const { return QDir(home.path()).filePath(name); }
    // Finds the control's timer by its object name, or returns null; renaming a timer in the
    // control therefore breaks the tests that use it.
    QTimer *timer(const char *name) const
    {
        return control.findChild<QTimer *>(QString::fromLatin1(name));
    }
    // One of the channel's settings changed, as the window writes an edit.
    void edit(CameraChannel channel, QString CameraChannelBoxes::*field, const QString &text)
    {
        // Reads the whole set of boxes, changes one and writes all of them back, so the channel's
        // other settings keep their values.
        CameraChannelBoxes boxes = control.channelBoxes(channel);
        boxes.*field = text;
        control.setChannelBoxes(channel, boxes);
    }
    // The live box ticked or unticked and clicked, as the operator does.
    void clickLive(CameraChannel channel, bool ticked)
    {
        // The click carries no state of its own, just the channel, so the tick has to be in place
        // before it.
        control.setLiveTicked(channel, ticked);
        control.liveClicked(channel);
    }

private:
    int m_marked = 0;
};

} // namespace

class CameraControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, with cleanup() after it even when a check failed.
    // Without the pair, the process would stay in a temporary home folder that is deleted with its
    // Rig, and the next row would begin there.
    void init() { m_start = CurrentFolder::path(); }
    void cleanup() { CurrentFolder::set(m_start); }

    void startUpReports_data();
    void startUpReports();
    void channelSetUpSendsTheSettingsAndTellsWhatItBounded();
    void imageSetUpReadsTheSettingsAsTheyAreThen();
    void restoredSettingsAreTheNextSetUps();
    void acquisitionTimesTheLight_data();
    void acquisitionTimesTheLight();
    void failedWaitBringsTheCameraBackToIdle_data();
    void failedWaitBringsTheCameraBackToIdle();
    void imagesAreSavedAndShown_data();
    void imagesAreSavedAndShown();
    void failedSaveIsOneLineBuiltByTheDriver_data();
    void failedSaveIsOneLineBuiltByTheDriver();
    void coolingFollowsTheSensorAndTellsAFailedReadingOnce();
    void liveViewSwitchesChannelsAndTakesFramesAsTheBoxesSay();
    void liveViewTicksAtTheRateAndZeroStopsIt();
    void liveRateIsBoundedAtEveryFrame_data();
    void liveRateIsBoundedAtEveryFrame();

private:
    QString m_start;
};

void CameraControlTest::startUpReports_data()
{
    QTest::addColumn<QString>("failing"); // "", "home", "microscope" or a camera call
    QTest::addColumn<QStringList>("lines");
    // The lines after the first one when nothing fails. The rows for a missing microscope and a
    // missing home folder expect them as well: neither stops the camera's start-up.
    const QStringList good = {Banner, "Initializing camera system", "Getting Detector format",
                              "Set Acquisition Mode to Single Scan",
                              "Set Readout Mode to Full Resolution Image"};
    // An empty name scripts no failure.
    QTest::newRow("good") << "" << good;
    QTest::newRow("no microscope")
        << "microscope"
        << good + QStringList{"Error: no microscope object for the shutters: not registered"};
    QTest::newRow("camera refuses")
        << "Initialize"
        << QStringList{Banner, "Initialize ERROR: Unable to communicate with card."};
    // The first line names the folders, so the row only checks what follows it.
    QTest::newRow("no home folder") << "home" << good;
}

void CameraControlTest::startUpReports()
{
    QFETCH(QString, failing);
    QFETCH(QStringList, lines);
    // Taken before the start, because a start-up that cannot enter the home folder has to leave
    // the process where it was and say so.
    const QString here = CurrentFolder::path();
    Rig r;
    r.noMicroscope = failing == QLatin1String("microscope");
    if (failing == QLatin1String("Initialize"))
        r.camera.setResult(failing, CameraSdk::CommunicationError);
    // The folder is removed after the control has been given its path, so the start-up meets a
    // path that no longer exists.
    if (failing == QLatin1String("home"))
        QVERIFY(r.home.remove());
    const char *timers[] = {"timerCooler", "timerDiaLive", "timerEpiLive"};
    // The timers exist from construction on but must not beat before start(), when the camera has
    // not been initialized.
    for (const char *timer : timers)
        QVERIFY2(r.timer(timer) && !r.timer(timer)->isActive(), timer);
    r.control.start();
    // Whatever the start-up met, the timers run from now on.
    for (const char *timer : timers)
        QVERIFY2(r.timer(timer)->isActive(), timer);
    // The mark still stands at zero, so this is the whole log; the first line, with its folders
    // that differ from run to run, is dropped.
    QStringList added = r.newLines().mid(1);
    if (failing == QLatin1String("home")) {
        QCOMPARE(added.first(), "Error: cannot make " + QDir::toNativeSeparators(r.home.path())
                                    + " the current folder; images go to "
                                    + QDir::toNativeSeparators(here));
        added.removeFirst();
        QCOMPARE(CurrentFolder::path(), here);
    } else {
        QCOMPARE(CurrentFolder::path(), QDir(r.home.path()).absolutePath());
    }
    QCOMPARE(added, lines);
    // The control has a microscope in each row but the one that withholds it, even where the
    // camera refused to start.
    QCOMPARE(r.control.microscope() != nullptr, !r.noMicroscope);
}

void CameraControlTest::channelSetUpSendsTheSettingsAndTellsWhatItBounded()
{
    Rig r;
    r.started();
    // The settings are still the initial ones. The exposure is typed in milliseconds and sent in
    // seconds, so 200 becomes 0.2; the status line "0   100" is the EM mode, three spaces and the
    // gain.
    r.control.setUpChannel(CameraChannel::Epi);
    QCOMPARE(r.calls.entries(),
             QStringList({"SetEMGainMode(0)", "SetEMCCDGain(100)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(0.2)", "SetImage(1,1,1,512,1,512)"}));
    QCOMPARE(r.newLines(), QStringList{"0   100"});

    // Over the bound of 3600000 ms, so 3600 s reach the camera and one warning is logged. The
    // binning of 2.5 in the next edit becomes 2 without a warning.
    r.edit(CameraChannel::Epi, &CameraChannelBoxes::exposure, QStringLiteral("99999999"));
    r.edit(CameraChannel::Epi, &CameraChannelBoxes::hbin, QStringLiteral("2.5"));
    r.calls.clear();
    r.control.setUpChannel(CameraChannel::Epi);
    // Skips the gain mode, the gain and the shutter call, which these edits do not affect.
    QCOMPARE(r.calls.matching("Set").mid(3),
             QStringList({"SetExposureTime(3600)", "SetImage(2,1,1,512,1,512)"}));
    QCOMPARE(r.newLines(),
             QStringList({"Warning: Epi exposure \"99999999\" is over 3600000 ms; 3600000 ms used",
                          "0   100"}));
    QCOMPARE(r.last.code, CameraSdk::Success);
}

// What the pass's image takes is what the settings hold at that moment: an edit between
// two images counts from the next, each read once with its bound lines, and a view learns
// how the EM gain ON tick stood at every read.
void CameraControlTest::imageSetUpReadsTheSettingsAsTheyAreThen()
{
    Rig r;
    r.started();
    // Created after started(), so the two entries counted at the end belong to the two set-ups
    // below.
    QSignalSpy emGain(&r.control, &CameraControl::emGainRead);
    // With untouched settings, Dia's exposure and its shutter delay are both 50 ms; the second
    // set-up changes them to different values, so a mix-up of the two would show.
    const CameraControl::ImageSetUp first = r.control.setUpForImage(CameraChannel::Dia);
    QVERIFY(first.taken.ok);
    QCOMPARE(first.taken.exposureMs, 50);
    QCOMPARE(first.shutterDelayMs, 50);

    CameraChannelBoxes dia = r.control.channelBoxes(CameraChannel::Dia);
    dia.exposure = QStringLiteral("120");
    dia.shutterDelay = QStringLiteral("99999999");
    dia.hbin = QStringLiteral("4");
    dia.emGainOn = true;
    dia.emGain = QStringLiteral("30");
    dia.emType = QStringLiteral("2");
    r.control.setChannelBoxes(CameraChannel::Dia, dia);
    r.calls.clear();
    // Discards the first set-up's status line, so the check below sees the second one's alone.
    r.newLines();
    const CameraControl::ImageSetUp second = r.control.setUpForImage(CameraChannel::Dia);
    QCOMPARE(r.calls.entries(),
             QStringList({"SetEMGainMode(2)", "SetEMCCDGain(30)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(0.12)", "SetImage(4,1,1,512,1,512)"}));
    QCOMPARE(second.taken.exposureMs, 120);
    QCOMPARE(second.shutterDelayMs, 60000);
    const QString bound =
        QStringLiteral("Warning: Dia shutter delay \"99999999\" is over 60000 ms; 60000 ms used");
    QCOMPARE(second.taken.bounds, QStringList{bound});
    // The gain line comes first and the delay's warning after it: the delay is read once the
    // channel has been set up.
    QCOMPARE(r.newLines(), QStringList({"2   30", bound}));
    // Only Dia's settings changed.
    QCOMPARE(r.control.channelBoxes(CameraChannel::Epi),
             CameraControl::initialSettings().epi);

    // One signal for each read, although no EM setting had been changed before the first. The
    // second argument is the tick, off and then on.
    QCOMPARE(emGain.size(), 2);
    QCOMPARE(emGain.at(0).at(1).toBool(), false);
    QCOMPARE(emGain.at(1).at(1).toBool(), true);
    QCOMPARE(r.control.emGainAsRead(CameraChannel::Dia), std::optional<bool>(true));
    // Epi has never been set up here, and "not read yet" is kept apart from "read as off".
    QCOMPARE(r.control.emGainAsRead(CameraChannel::Epi), std::nullopt);
}

// A resumed experiment's settings are the next images', and a view is told once; a mode
// that is not an EM type keeps the channel's mode.
void CameraControlTest::restoredSettingsAreTheNextSetUps()
{
    Rig r;
    r.started();
    QSignalSpy changed(&r.control, &CameraControl::settingsChanged);
    CameraSettings saved = CameraControl::initialSettings();
    saved.dia.exposure = QStringLiteral("75");
    saved.dia.hbin = QStringLiteral("2");
    saved.dia.vbin = QStringLiteral("3");
    // Not an EM type, so restoring has to leave Dia's mode at "0"; Epi's "3" further down is one
    // and is taken over.
    saved.dia.emType = QStringLiteral("7");
    saved.epi.shutterDelay = QStringLiteral("20");
    saved.epi.emType = QStringLiteral("3");
    r.control.restore(saved);
    QCOMPARE(changed.size(), 1);
    CameraSettings held = saved;
    held.dia.emType = QStringLiteral("0");
    QCOMPARE(r.control.settings(), held);
    // The same settings again, including the refused "7". They come out equal to what is already
    // held, so no second signal may follow.
    r.control.restore(saved);
    QCOMPARE(changed.size(), 1);

    const CameraControl::ImageSetUp dia = r.control.setUpForImage(CameraChannel::Dia);
    QCOMPARE(dia.taken.exposureMs, 75);
    // Horizontal binning comes first, then vertical; the values 2 and 3 differ so that swapped
    // arguments would be noticed.
    QCOMPARE(r.calls.matching("SetImage"), QStringList{"SetImage(2,3,1,512,1,512)"});
    const Binning binning = r.control.binning(CameraChannel::Dia);
    QCOMPARE(std::pair(binning.h, binning.v), std::pair(2, 3));
    QCOMPARE(r.control.setUpForImage(CameraChannel::Epi).shutterDelayMs, 20);
    // One mode from each channel's set-up, in the order of the calls: Dia's kept 0 and Epi's
    // restored 3.
    QCOMPARE(r.calls.matching("SetEMGainMode"),
             QStringList({"SetEMGainMode(0)", "SetEMGainMode(3)"}));
}

void CameraControlTest::failedWaitBringsTheCameraBackToIdle_data()
{
    QTest::addColumn<QString>("failing"); // besides the wait
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("waitedMs"); // after the wait
    QTest::addColumn<bool>("idle");
    // The abort works and the camera is idle at once, so no time passes after the failed wait.
    QTest::newRow("the frame never came")
        << "" << QStringList{"Acquisition aborted"} << 0 << true;
    // A refused abort is not waited for: the clock stands still, the camera goes on acquiring and
    // the next set-up fails.
    QTest::newRow("the abort is refused")
        << "AbortAcquisition"
        << QStringList{"AbortAcquisition ERROR: Unable to communicate with card."} << 0 << false;
    // Answered, not done: the camera is waited for, two seconds at most.
    QTest::newRow("the camera acquires on")
        << "AbortAcquisition answered"
        << QStringList{"Acquisition aborted",
                       "Error: the camera still acquires 2 s after its acquisition was aborted"}
        << 2000 << false;
    // Without a status there is nothing to wait for, so the waiting ends at once with an error
    // line. The abort itself was accepted, so the camera is idle all the same.
    QTest::newRow("its state cannot be read")
        << "GetStatus"
        << QStringList{"Acquisition aborted",
                       "GetStatus ERROR: Unable to communicate with card."}
        << 0 << true;
}

// A wait that failed leaves the camera acquiring an image that will never come; it is
// aborted and waited for until idle, so the next image's set-up is taken.
void CameraControlTest::failedWaitBringsTheCameraBackToIdle()
{
    QFETCH(QString, failing);
    QFETCH(QStringList, lines);
    QFETCH(int, waitedMs);
    QFETCH(bool, idle);
    Rig r;
    r.started();
    QVERIFY(r.control.setUpChannel(CameraChannel::Dia).ok);
    // The acquisition must really be running before the wait fails; on an idle camera the abort
    // would have nothing to end.
    QCOMPARE(r.control.startAcquisition(), CameraSdk::Success);
    r.camera.setResult(QStringLiteral("WaitForAcquisition"), CameraSdk::CommunicationError);
    // This name is no camera call: it stands for an abort that is scripted to return success while
    // the camera keeps acquiring.
    if (failing == QLatin1String("AbortAcquisition answered"))
        r.camera.setResult(QStringLiteral("AbortAcquisition"), CameraSdk::Success);
    else if (!failing.isEmpty())
        r.camera.setResult(failing, CameraSdk::CommunicationError);
    r.newLines();
    // Time is measured as a difference on the manual clock, which moves only when something sleeps
    // or advances it.
    const qint64 before = r.time.elapsedMs();
    QCOMPARE(r.control.waitForAcquisition(), CameraSdk::CommunicationError);
    QCOMPARE(r.time.elapsedMs() - before, waitedMs);
    QCOMPARE(r.newLines(), lines);
    QCOMPARE(r.camera.acquiring(), !idle);
    // The camera takes no settings while it acquires, so the next channel's set-up succeeds
    // exactly when it was brought back to idle.
    QCOMPARE(r.control.setUpChannel(CameraChannel::Epi).ok, idle);
}

void CameraControlTest::acquisitionTimesTheLight_data()
{
    QTest::addColumn<CameraChannel>("channel");
    QTest::addColumn<Shutter>("shutter");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line"); // empty: none
    QTest::addColumn<bool>("lit");     // the frame saw the channel's light
    // The set-up's exposure (50 ms Dia, 200 ms Epi) and the 30 ms readout pass in the wait.
    QTest::newRow("Dia around the image")
        << CameraChannel::Dia << Shutter::AroundImage << "50"
        << QStringList{"DiaShutter.Open", "Sleep(50)", "StartAcquisition", "WaitForAcquisition",
                       "Sleep(80)", "DiaShutter.Close"}
        << QString() << true;
    // The same order with Epi's times: 200 + 30 = 230 ms in the wait, and its own shutter.
    QTest::newRow("Epi around the image")
        << CameraChannel::Epi << Shutter::AroundImage << "25"
        << QStringList{"EpiShutter.Open", "Sleep(25)", "StartAcquisition", "WaitForAcquisition",
                       "Sleep(230)", "EpiShutter.Close"}
        << QString() << true;
    // The delay box is not read: the shutters stay as they are, closed here.
    QTest::newRow("Dia as it is")
        << CameraChannel::Dia << Shutter::AsItIs << "abc"
        << QStringList{"StartAcquisition", "WaitForAcquisition", "Sleep(80)"} << QString()
        << false;
    // Clamped to 0 and told, but the sleep is still made and recorded.
    QTest::newRow("negative delay")
        << CameraChannel::Dia << Shutter::AroundImage << "-40"
        << QStringList{"DiaShutter.Open", "Sleep(0)", "StartAcquisition", "WaitForAcquisition",
                       "Sleep(80)", "DiaShutter.Close"}
        << "Warning: Dia shutter delay \"-40\" is under 0 ms; 0 ms used" << true;
    // Larger than a 32-bit integer can hold, so the text has to be bounded as a wider number
    // before it is turned into milliseconds.
    QTest::newRow("delay of days")
        << CameraChannel::Epi << Shutter::AroundImage << "99999999999"
        << QStringList{"EpiShutter.Open", "Sleep(60000)", "StartAcquisition",
                       "WaitForAcquisition", "Sleep(230)", "EpiShutter.Close"}
        << "Warning: Epi shutter delay \"99999999999\" is over 60000 ms; 60000 ms used" << true;
}

void CameraControlTest::acquisitionTimesTheLight()
{
    QFETCH(CameraChannel, channel);
    QFETCH(Shutter, shutter);
    QFETCH(QString, delay);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    QFETCH(bool, lit);
    Rig r;
    r.started();
    r.edit(channel, &CameraChannelBoxes::shutterDelay, delay);
    r.control.setUpChannel(channel);
    // Cleared between set-up and acquisition, so the expected lists need not repeat the settings'
    // calls.
    r.calls.clear();
    r.newLines();
    r.control.acquire(channel, shutter);
    QCOMPARE(r.calls.entries(), calls);
    // One line at most: the gain line of the set-up was discarded above, and what remains is the
    // warning about the delay, which acquire() reads itself.
    QCOMPARE(r.newLines(), line.isEmpty() ? QStringList() : QStringList{line});
    // Both shutters are checked whatever the channel: one left open would keep lighting the sample
    // and spoil the next image.
    QVERIFY(!r.scope->shutterOpen(Device::DiaShutter));
    QVERIFY(!r.scope->shutterOpen(Device::EpiShutter));
    QCOMPARE(r.camera.framesTaken(), 1);
    QCOMPARE(r.last.code, CameraSdk::Success);
    // Dia light makes a bright field, Epi light fluorescent cells on a dark one; without
    // light only the bias of some 500 is left.
    const Frame &frame = r.camera.lastFrame();
    std::uint16_t brightest = 0;
    for (std::uint16_t v : frame.pixels)
        brightest = std::max(brightest, v);
    // The limit of 2000 lies well above the bias and below what a lit frame reaches, so the check
    // does not depend on exact pixel values.
    QCOMPARE(brightest > 2000, lit);
    // acquire() takes the image and nothing more; saving and the signals that announce a file are
    // left to the callers tested below.
    QVERIFY(r.frames.isEmpty() && r.liveFrames.isEmpty());
}

void CameraControlTest::imagesAreSavedAndShown_data()
{
    QTest::addColumn<CameraChannel>("channel");
    QTest::addColumn<QString>("target"); // empty: the test images
    QTest::addColumn<QStringList>("files");
    QTest::newRow("Dia test images")
        << CameraChannel::Dia << QString()
        << QStringList{"diatest.bmp", "diatestTiff.tif", "diatestTiffEx.tif"};
    QTest::newRow("Epi test images")
        << CameraChannel::Epi << QString()
        << QStringList{"epitest.bmp", "epitestTiff.tif", "epitestTiffEx.tif"};
    QTest::newRow("Epi saved as chosen")
        << CameraChannel::Epi << "cells.tif.tif" << QStringList{"epitest.bmp", "cells.tif.tif"};
}

void CameraControlTest::imagesAreSavedAndShown()
{
    QFETCH(CameraChannel, channel);
    QFETCH(QString, target);
    QFETCH(QStringList, files);
    Rig r;
    r.started();
    // An empty target stands for the test images with their fixed names; otherwise saveImage()
    // gets the full path of the chosen file.
    if (target.isEmpty())
        r.control.acquireTestImages(channel);
    else
        r.control.saveImage(channel, r.file(target));
    const QString pal = r.file(QStringLiteral("GREEN.pal"));
    QStringList saves;
    for (const QString &name : files) {
        // Test images are saved by bare name and land in the home folder because start() made it
        // the current one; the chosen file is passed with its full path.
        const QString path = name == target ? r.file(name) : name;
        // The function follows from the name: a bitmap goes to SaveAsBmp, the chosen file and
        // names with "TiffEx" to SaveAsTiffEx, and the remaining one, such as "diatestTiff.tif",
        // to SaveAsTiff.
        saves << (name.endsWith(".bmp")       ? "SaveAsBmp(" + path + "," + pal + ",0,0)"
                  : name.contains("TiffEx") || name == target
                      ? "SaveAsTiffEx(" + path + "," + pal + ",1,1,1)"
                      : "SaveAsTiff(" + path + "," + pal + ",1,1)");
    }
    QCOMPARE(r.calls.matching("SaveAs"), saves);
    // The saves follow the image and the shutter's closing.
    const QString closed = channel == CameraChannel::Dia ? "DiaShutter.Close" : "EpiShutter.Close";
    // The shutter's closing is the entry directly before the first save, so the sample is not lit
    // while files are written.
    QCOMPARE(r.calls.entries().indexOf(closed), r.calls.entries().indexOf(saves.first()) - 1);
    QStringList written = files;
    // entryList() returns names sorted, while the table lists them in the order they are saved.
    written.sort();
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), written);
    // Announced once for the whole set, with the bitmap's name; the TIFFs bring no signal of their
    // own.
    QCOMPARE(r.shown(r.frames), QStringList{files.first()});
    QCOMPARE(r.newLines(), QStringList{channel == CameraChannel::Dia ? "   0" : "0   100"});
    // Each TIFF describes itself with what is known: its own name and identity, the
    // channel, the exposure the camera took and where the camera's microscope stood.
    QSet<QByteArray> identities;
    for (const QString &name : files) {
        if (!name.endsWith(".tif"))
            continue;
        const QByteArray xml = descriptionOf(r.file(name));
        // The description names the file it is in, so one text copied into two files would fail
        // here.
        QVERIFY2(xml.contains("<UUID FileName=\"" + name.toUtf8() + "\">"), xml.constData());
        QVERIFY(xml.contains(channel == CameraChannel::Dia ? "Name=\"Dia\"" : "Name=\"Epi\""));
        QVERIFY(xml.contains(channel == CameraChannel::Dia ? "ExposureTime=\"0.05\""
                                                           : "ExposureTime=\"0.2\""));
        QVERIFY(xml.contains("PositionX=\"0\" PositionY=\"0\" PositionZ=\"0\" "
                             "PositionZUnit=\"&#xB5;m\""));
        // Searching for UUID with an equals sign and a quote right after it passes over the
        // element that begins with UUID FileName. The 50 characters from there hold the start of
        // the identity, enough to tell two files apart.
        identities.insert(xml.mid(xml.indexOf("UUID=\""), 50));
    }
    // One identity for each TIFF, with the bitmap taken off: three test images give 2, the chosen
    // save gives 1. A shared identity would make the set smaller.
    QCOMPARE(identities.size(), int(files.size()) - 1);
}

void CameraControlTest::failedSaveIsOneLineBuiltByTheDriver_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("file");
    QTest::newRow("bitmap, no image") << "SaveAsBmp" << int(CameraSdk::NoNewData) << "diatest.bmp";
    QTest::newRow("TIFF, file error") << "SaveAsTiff" << int(CameraSdk::FileError)
                                      << "diatestTiff.tif";
    QTest::newRow("TIFF Ex, busy") << "SaveAsTiffEx" << int(CameraSdk::Acquiring)
                                   << "diatestTiffEx.tif";
}

void CameraControlTest::failedSaveIsOneLineBuiltByTheDriver()
{
    QFETCH(QString, function);
    QFETCH(int, code);
    QFETCH(QString, file);
    Rig r;
    r.started();
    // Just the function under test fails; the other two saves keep their normal results.
    r.camera.setResult(function, code);
    r.control.acquireTestImages(CameraChannel::Dia);
    const QString line = "Error: image not saved: " + file + " (code " + QString::number(code)
                         + ")";
    // The control's line has to match the driver's own builder word for word, so the wording has a
    // single source.
    QCOMPARE(CameraDriver::imageFailureLine(QStringLiteral("not saved"), file, code), line);
    QCOMPARE(r.newLines(), QStringList({"   0", line}));
    QCOMPARE(r.control.driver().lastMessage(), line);
    // A save that was refused must not leave an empty or partial file behind.
    QVERIFY(!QFile::exists(r.file(file)));
    // The other saves went on; the bitmap is shown, or said not to be there, all the same.
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files).size(), 2);
    QCOMPARE(r.shown(r.frames), QStringList{"diatest.bmp"});

    // The pass tells its own failures: its save only answers and keeps the code.
    r.camera.setResult("SaveAsTiffEx", code);
    // The chosen file's save, called directly with an encoded path as the pass does, with no
    // acquisition before it.
    QCOMPARE(r.control.saveTiff(QFile::encodeName(r.file("_dia_pos1.tif")), "GREEN.pal"), code);
    QCOMPARE(r.last.code, code);
    QVERIFY(r.newLines().isEmpty());
}

void CameraControlTest::coolingFollowsTheSensorAndTellsAFailedReadingOnce()
{
    Rig r;
    r.started();
    // Two degrees a second, so each tick of 500 ms below lowers the sensor by exactly one.
    r.camera.setCoolingRate(2.0);
    // The cooler's timer ticks: cooling is off, nothing happens.
    QVERIFY(QMetaObject::invokeMethod(r.timer("timerCooler"), "timeout"));
    QVERIFY(r.calls.entries().isEmpty());

    r.control.coolerClicked(true);
    // The target is sent before the cooler is switched on, so it does not start towards an older
    // one.
    QCOMPARE(r.calls.entries(), QStringList({"SetTemperature(-20)", "CoolerON"}));
    auto tick = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // The clock has to advance before the tick, because the reading depends on the time
            // passed. The timeout is emitted by hand, so no event loop and no real waiting are
            // needed.
            r.time.advance(500ms);
            QVERIFY(QMetaObject::invokeMethod(r.timer("timerCooler"), "timeout"));
        }
    };
    tick(2);
    // Fails at both of the next two ticks, not just the first, to show that a repeated failure is
    // told once.
    r.camera.setResult("GetTemperature", CameraSdk::CommunicationError,
                       SimulatedCamera::Times::Always);
    tick(2);
    r.camera.clearResults();
    tick(1);
    // An edited target reaches the camera at the next tick.
    r.control.setTargetTemperatureText(QStringLiteral("-100"));
    tick(2);
    // The sensor goes on cooling while it cannot be read: 19 and 18, then 17 and 16 hidden behind
    // the question marks, then 15, 14 and 13.
    QCOMPARE(r.shown(r.temperatures), QStringList({"19", "18", "???", "???", "15", "14", "13"}));
    // Two failed readings give one line, and so do the two ticks with the target out of range.
    QCOMPARE(r.newLines(),
             QStringList({"GetTemperature ERROR: Unable to communicate with card.",
                          "Warning: Target T° \"-100\" is under -80; -80 used"}));
    // One call from switching on and one from each of the five ticks before the edit make six at
    // -20; the two ticks after it send the bounded -80.
    QCOMPARE(r.calls.matching("SetTemperature"),
             QStringList({"SetTemperature(-20)", "SetTemperature(-20)", "SetTemperature(-20)",
                          "SetTemperature(-20)", "SetTemperature(-20)", "SetTemperature(-20)",
                          "SetTemperature(-80)", "SetTemperature(-80)"}));
    QCOMPARE(r.control.measuredTemperature(), 13);
    QCOMPARE(r.control.temperatureText(), QStringLiteral("13"));

    r.control.coolerClicked(false);
    QVERIFY(r.calls.entries().endsWith("CoolerOFF"));
    r.calls.clear();
    tick(1);
    QVERIFY(r.calls.entries().isEmpty());
    // Still the seven readings from before: a tick with the cooler off neither asks the camera nor
    // signals.
    QCOMPARE(r.temperatures.size(), 7);
    QVERIFY(!r.control.coolingOn());
}

void CameraControlTest::liveViewSwitchesChannelsAndTakesFramesAsTheBoxesSay()
{
    Rig r;
    r.started();
    r.clickLive(CameraChannel::Epi, true);
    // Going live opens the channel's own shutter and closes the other, so light from one channel
    // does not reach the other's frames.
    QCOMPARE(r.calls.entries(), QStringList({"EpiShutter.Open", "DiaShutter.Close"}));

    // Dia on ends Epi live, as a click on its box would, and unticks that box.
    r.calls.clear();
    QSignalSpy changed(&r.control, &CameraControl::settingsChanged);
    r.clickLive(CameraChannel::Dia, true);
    // Epi's shutter is closed twice: once because Dia goes live and once because Epi's live view
    // ends. The second call changes nothing but belongs to the sequence.
    QCOMPARE(r.calls.entries(),
             QStringList({"DiaShutter.Open", "EpiShutter.Close", "EpiShutter.Close"}));
    QVERIFY(r.control.liveOn(CameraChannel::Dia) && !r.control.liveOn(CameraChannel::Epi));
    QVERIFY(r.control.liveTicked(CameraChannel::Dia) && !r.control.liveTicked(CameraChannel::Epi));
    QCOMPARE(changed.size(), 2); // Dia ticked, Epi unticked
    QVERIFY(r.scope->shutterOpen(Device::DiaShutter));

    r.calls.clear();
    // A beat may still arrive after the view was switched off, so the handler has to check for
    // itself.
    r.control.timerEpiLive_Timer(); // off: no frame
    QVERIFY(r.calls.entries().isEmpty());

    // Each frame reads the settings afresh and leaves the shutter alone.
    r.edit(CameraChannel::Dia, &CameraChannelBoxes::exposure, QStringLiteral("20"));
    r.control.timerDiaLive_Timer();
    r.edit(CameraChannel::Dia, &CameraChannelBoxes::exposure, QStringLiteral("10"));
    r.control.timerDiaLive_Timer();
    // The calls of one live frame: a full set-up, the acquisition and one bitmap, with no shutter
    // call. The wait is the exposure plus 30 ms of readout, so 20 ms gives 50 and 10 ms gives 40.
    auto frame = [&](const QString &exposure, int waited) {
        return QStringList{"SetEMGainMode(0)", "SetEMCCDGain(0)", "SetShutter(1,1,0,0)",
                           "SetExposureTime(" + exposure + ")", "SetImage(1,1,1,512,1,512)",
                           "StartAcquisition", "WaitForAcquisition",
                           QStringLiteral("Sleep(%1)").arg(waited),
                           "SaveAsBmp(diatest.bmp," + r.file("GREEN.pal") + ",0,0)"};
    };
    QCOMPARE(r.calls.entries(), frame("0.02", 50) + frame("0.01", 40));
    // The same file name twice: each live frame overwrites the last one, so the view has to reload
    // the file on every signal.
    QCOMPARE(r.shown(r.liveFrames), QStringList({"diatest.bmp", "diatest.bmp"}));
    // Live frames have a signal of their own and must not be announced as saved images.
    QVERIFY(r.frames.isEmpty());
    QVERIFY(r.camera.lastFrame().at(5, 5) > 1500); // the open Dia shutter lights it
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), QStringList{"diatest.bmp"});

    r.calls.clear();
    r.clickLive(CameraChannel::Dia, false);
    // Unticking closes the channel's shutter at once, without waiting for a beat.
    QCOMPARE(r.calls.entries(), QStringList{"DiaShutter.Close"});
    r.control.timerDiaLive_Timer();
    QCOMPARE(r.calls.entries(), QStringList{"DiaShutter.Close"});
    QCOMPARE(r.liveFrames.size(), 2);
}

// The live timer beats at the rate typed when the box is ticked and after every frame
// (a frame does not restart it); a rate of 0 stops it, and only ticking the box again
// with a rate starts it.
void CameraControlTest::liveViewTicksAtTheRateAndZeroStopsIt()
{
    Rig r;
    r.started();
    QTimer *timer = r.timer("timerEpiLive");
    r.control.setLiveRateText(QStringLiteral("25"));
    // The rate is set before the tick because ticking reads it. It is an interval in milliseconds,
    // so a larger number means slower frames.
    r.clickLive(CameraChannel::Epi, true);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->intervalAsDuration(), 25ms);

    // The timer's own tick, as its beat delivers it.
    auto beat = [timer] { QVERIFY(QMetaObject::invokeMethod(timer, "timeout")); };
    // Changing the interval of a running QTimer restarts it under a new id. The same id after a
    // beat shows that an unchanged rate left the timer alone, so its rhythm is kept.
    const int timerId = timer->timerId();
    beat();
    QCOMPARE(r.liveFrames.size(), 1);
    QCOMPARE(timer->timerId(), timerId);
    r.control.setLiveRateText(QStringLiteral("40"));
    beat();
    QCOMPARE(r.liveFrames.size(), 2);
    // The beat itself took its frame first and then picked up the new rate, which counts from the
    // next interval on.
    QCOMPARE(timer->intervalAsDuration(), 40ms);

    r.control.setLiveRateText(QStringLiteral("0"));
    beat();
    // The rate is read after the frame, so the beat that finds the 0 still delivers this third
    // frame before the timer stops.
    QCOMPARE(r.liveFrames.size(), 3);
    QVERIFY(!timer->isActive());
    // Typing a rate again does not bring the frames back; the box does.
    r.control.setLiveRateText(QStringLiteral("10"));
    QVERIFY(!timer->isActive());
    // Unticked first, because the box was still ticked although its timer had stopped.
    r.clickLive(CameraChannel::Epi, false);
    r.clickLive(CameraChannel::Epi, true);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->intervalAsDuration(), 10ms);
}

void CameraControlTest::liveRateIsBoundedAtEveryFrame_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("interval"); // 0: the timer stopped
    QTest::addColumn<QString>("line"); // empty: none
    QTest::newRow("typed") << "25" << 25 << QString();
    // Halfway between 12 and 13, it becomes 12, and rounding brings no warning.
    QTest::newRow("to the nearest") << "12.5" << 12 << QString();
    QTest::newRow("zero stops") << "0" << 0 << QString();
    // Bounded to 0 like any value below the range, so a negative rate also stops the timer.
    QTest::newRow("negative") << "-5" << 0 << "Warning: Rate \"-5\" is under 0; 0 used";
    QTest::newRow("too long") << "70000" << 65535
                              << "Warning: Rate \"70000\" is over 65535; 65535 used";
}

void CameraControlTest::liveRateIsBoundedAtEveryFrame()
{
    QFETCH(QString, rate);
    QFETCH(int, interval);
    QFETCH(QString, line);
    Rig r;
    r.started();
    r.clickLive(CameraChannel::Epi, true);
    // Drops what ticking the box may have logged, leaving the lines of the one frame below.
    r.newLines();
    r.control.setLiveRateText(rate);
    // The handler is called directly, so exactly one frame is taken with the new rate whatever the
    // timer is doing.
    r.control.timerEpiLive_Timer();
    QTimer *timer = r.timer("timerEpiLive");
    QCOMPARE(timer->isActive(), interval > 0);
    // A stopped timer keeps its old interval, so the number is compared only while it runs.
    if (interval > 0)
        QCOMPARE(timer->interval(), interval);
    // The rate is read after the frame: its line follows the set-up's.
    QStringList lines = {"0   100"};
    if (!line.isEmpty())
        lines << line;
    QCOMPARE(r.newLines(), lines);
}

// Runs on a QCoreApplication, without windows or a display; the control and its timers need no
// more than that.
QTEST_GUILESS_MAIN(CameraControlTest)
#include "tst_cameracontrol.moc"
