/*
 * Drives CameraControl without a window or instruments and checks what it calls, in which order,
 * and what it tells. Rig joins it to a simulated camera and microscope, a manual clock and a Panel
 * that plays the window; calls, sleeps and box changes go into one log, so a single list shows the
 * order across them. Status lines are read since the last mark. Most tests begin with started(),
 * which drops what the start-up logged, then act as the window would and compare both lists. The
 * start changes the process's current folder, so init() and cleanup() keep and restore it.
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

#include <memory>

using Device = Scope::Device;
using Shutter = CameraControl::Shutter;
using namespace std::chrono_literals;

// Needed for these types to serve as columns of test data and to be fetched again.
Q_DECLARE_METATYPE(CameraChannel)
Q_DECLARE_METATYPE(CameraControl::Shutter)

namespace {

const QString Banner = QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *");

// The window's boxes as the live view and the cooling read them. What the controller
// sets in the window goes into the instruments' call log, so its order among the
// camera's and the shutters' calls shows.
struct Panel final : CameraPanel
{
    // The log is held by reference and must outlive the panel; Rig declares it first.
    explicit Panel(CallLog &log)
        : calls(log)
    {}

    // Returns a copy of the boxes as they stand. Tests edit dia, epi, rate and target between
    // calls to play a user typing.
    ChannelSettings channelSettings(CameraChannel channel) override
    {
        return channel == CameraChannel::Dia ? dia : epi;
    }
    QString liveRateText() const override { return rate; }
    bool liveTicked(CameraChannel channel) const override
    {
        return channel == CameraChannel::Dia ? diaTicked : epiTicked;
    }
    // The tick is only stored and recorded. It does not come back as a click, so a test that plays
    // the user sets the flag and calls liveClicked itself.
    void setLiveTicked(CameraChannel channel, bool ticked) override
    {
        (channel == CameraChannel::Dia ? diaTicked : epiTicked) = ticked;
        calls.record(CameraControl::channelName(channel) + (ticked ? " box on" : " box off"));
    }
    // No timer runs here: the interval is recorded, and tests call liveTick at the moments they
    // choose.
    void setLiveInterval(CameraChannel channel, std::chrono::milliseconds interval) override
    {
        calls.record(CameraControl::channelName(channel)
                     + QStringLiteral(" timer %1 ms").arg(interval.count()));
    }
    QString targetTemperatureText() const override { return target; }
    QString shutterDelayText(CameraChannel) const override { return QStringLiteral("50"); }

    CallLog &calls;
    // With these boxes the tests expect SetEMCCDGain(0) for Dia, whose flag is false although its
    // text is "2", and SetEMCCDGain(100) for Epi, whose flag is true.
    ChannelSettings dia{"50", "1", "1", false, "2", "0", "Dia"};
    ChannelSettings epi{"200", "1", "1", true, "100", "0", "Epi"};
    QString rate = QStringLiteral("10");
    QString target = QStringLiteral("-20");
    bool diaTicked = false;
    bool epiTicked = false;
};

// The controller on the simulated camera and microscope, a manual clock whose sleeps
// are recorded among the calls ("Sleep(50)"), and a fresh home folder.
struct Rig
{
    // The order of the members matters, as they are built from top to bottom and destroyed in
    // reverse. The clock and the log come before the instruments that use them, the microscope
    // before the camera whose light reads it by reference, the panel before the controller, and
    // the controller before the spies connected to it.
    QTemporaryDir home;
    ManualTimeSource time;
    CallLog calls;
    std::shared_ptr<SimulatedMicroscope> scope =
        std::make_shared<SimulatedMicroscope>(time, calls);
    SimulatedCamera camera{time, calls, lightOf(*scope)};
    LastResult last;
    Panel panel{calls};
    // Read when the controller asks for the microscope, so it has to be set before start().
    bool noMicroscope = false;
    CameraControl control{camera,
                          [this](QString *error) {
                              // The text put into error ends up in the status line: "Error: no
                              // microscope object for the shutters: not registered".
                              if (noMicroscope) {
                                  *error = QStringLiteral("not registered");
                                  return std::shared_ptr<Microscope>();
                              }
                              return std::shared_ptr<Microscope>(scope);
                          },
                          time,
                          ProgramPaths{home.path()},
                          last,
                          &panel};
    // Connected as soon as the controller exists, so signals from the start-up are counted too.
    QSignalSpy frames{&control, &CameraControl::frameSaved};
    QSignalSpy temperatures{&control, &CameraControl::temperatureChanged};

    Rig()
    {
        // Puts each wait among the instruments' calls, which lets a test see that the light was on
        // for the delay before the image and for the whole wait after it.
        time.setOnSleep([this](std::chrono::milliseconds ms) {
            calls.record(QStringLiteral("Sleep(%1)").arg(ms.count()));
        });
    }

    // Started, with the start-up's calls and lines forgotten.
    Rig &started()
    {
        // Not for tests of the start-up itself: its calls and lines are gone afterwards.
        control.start();
        calls.clear();
        mark();
        return *this;
    }
    // Keeps the number of lines so far as the index of the next one. With 6 lines at the mark and
    // 8 now, newLines() gives the last two, and nothing when asked again. This holds as long as
    // the log drops no lines from its front.
    void mark() { m_marked = int(control.statusLog().lines().size()); }
    // Status lines added since the last mark.
    QStringList newLines()
    {
        const std::deque<QString> &lines = control.statusLog().lines();
        QStringList out;
        for (std::size_t i = std::size_t(m_marked); i < lines.size(); ++i)
            out << lines[i];
        mark();
        return out;
    }
    // The first argument of each emission as text, in the order they came.
    QStringList shown(const QSignalSpy &spy) const
    {
        QStringList out;
        for (const QList<QVariant> &args : spy)
            out << args.at(0).toString();
        return out;
    }
    // The full path in the home folder. The controller also saves under bare names, which land
    // there because the start makes it the current folder.
    QString file(const QString &name) const { return QDir(home.path()).filePath(name); }

private:
    int m_marked = 0;
};

} // namespace

class CameraControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every row, and cleanup() after it even when a check fails. Without them the next
    // row would start in the home folder of a Rig that has been destroyed.
    void init() { m_start = CurrentFolder::path(); }
    void cleanup() { CurrentFolder::set(m_start); }

    void startUpReports_data();
    void startUpReports();
    void channelSetUpSendsTheSettingsAndTellsWhatItBounded();
    void acquisitionTimesTheLight_data();
    void acquisitionTimesTheLight();
    void imagesAreSavedAndShown_data();
    void imagesAreSavedAndShown();
    void failedSaveIsOneLineBuiltByTheDriver_data();
    void failedSaveIsOneLineBuiltByTheDriver();
    void coolingFollowsTheSensorAndTellsAFailedReadingOnce();
    void liveViewSwitchesChannelsAndTakesFramesAsTheBoxesSay();
    void liveRateIsBoundedAtEveryFrame_data();
    void liveRateIsBoundedAtEveryFrame();

private:
    QString m_start;
};

void CameraControlTest::startUpReports_data()
{
    QTest::addColumn<QString>("failing"); // "", "home", "microscope" or a camera call
    QTest::addColumn<QStringList>("lines");
    // The lines of a good start after the first one, which names folders that differ from run to
    // run.
    const QStringList good = {Banner, "Initializing camera system", "Getting Detector format",
                              "Set Acquisition Mode to Single Scan",
                              "Set Readout Mode to Full Resolution Image"};
    QTest::newRow("good") << "" << good;
    // A missing microscope costs one more line at the end; the camera is set up all the same.
    QTest::newRow("no microscope")
        << "microscope"
        << good + QStringList{"Error: no microscope object for the shutters: not registered"};
    // A refusing camera ends its own set-up at once, so none of the later lines appear. The
    // microscope is still obtained, as the last check of the test shows.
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
    // Taken before the start, which may change it; the row without a home folder must end up here
    // again.
    const QString here = CurrentFolder::path();
    Rig r;
    r.noMicroscope = failing == QLatin1String("microscope");
    if (failing == QLatin1String("Initialize"))
        r.camera.setResult(failing, CameraSdk::CommunicationError);
    // Removed after the controller was given the path, so the start meets a folder that no longer
    // exists.
    if (failing == QLatin1String("home"))
        QVERIFY(r.home.remove());
    r.control.start();
    QStringList added = r.newLines().mid(1);
    if (failing == QLatin1String("home")) {
        // The failure is told right after the first line, with both folders in the system's own
        // notation. It is taken off so that the rest compares with a good start.
        QCOMPARE(added.first(), "Error: cannot make " + QDir::toNativeSeparators(r.home.path())
                                    + " the current folder; images go to "
                                    + QDir::toNativeSeparators(here));
        added.removeFirst();
        QCOMPARE(CurrentFolder::path(), here);
    } else {
        QCOMPARE(CurrentFolder::path(), QDir(r.home.path()).absolutePath());
    }
    QCOMPARE(added, lines);
    QCOMPARE(r.control.microscope() != nullptr, !r.noMicroscope);
}

void CameraControlTest::channelSetUpSendsTheSettingsAndTellsWhatItBounded()
{
    Rig r;
    r.started();
    // A copy: the edits below leave the panel's boxes as they were.
    ChannelSettings epi = r.panel.epi;
    r.control.setUpChannel(epi);
    // All five calls go out, in this order. The box holds milliseconds and the camera takes
    // seconds, so 200 becomes 0.2.
    QCOMPARE(r.calls.entries(),
             QStringList({"SetEMGainMode(0)", "SetEMCCDGain(100)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(0.2)", "SetImage(1,1,1,512,1,512)"}));
    QCOMPARE(r.newLines(), QStringList{"0   100"});

    // Over the bound of 3600000 ms, which is sent as 3600 s and told in a warning with the text as
    // typed. The bin of 2.5 becomes 2 without a line.
    epi.exposure = QStringLiteral("99999999");
    epi.hbin = QStringLiteral("2.5");
    r.calls.clear();
    r.control.setUpChannel(epi);
    // The first three calls concern gain and shutter, which these edits do not touch, and are
    // skipped.
    QCOMPARE(r.calls.matching("Set").mid(3),
             QStringList({"SetExposureTime(3600)", "SetImage(2,1,1,512,1,512)"}));
    QCOMPARE(r.newLines(),
             QStringList({"Warning: Epi exposure \"99999999\" is over 3600000 ms; 3600000 ms used",
                          "0   100"}));
    // A bounded value is no failure: the last result stays a success.
    QCOMPARE(r.last.code, CameraSdk::Success);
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
    // The wait before the image is still made, with 0 ms, so the order of calls is the same as
    // with a good delay.
    QTest::newRow("negative delay")
        << CameraChannel::Dia << Shutter::AroundImage << "-40"
        << QStringList{"DiaShutter.Open", "Sleep(0)", "StartAcquisition", "WaitForAcquisition",
                       "Sleep(80)", "DiaShutter.Close"}
        << "Warning: Dia shutter delay \"-40\" is under 0 ms; 0 ms used" << true;
    // The cap keeps a mistyped delay from holding the shutter open for more than a minute before
    // the image.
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
    // acquire() sends no settings itself, so the set-up comes first; its calls and its line are
    // then dropped to leave those of the acquisition.
    r.control.setUpChannel(r.panel.channelSettings(channel));
    r.calls.clear();
    r.newLines();
    r.control.acquire(channel, shutter, delay);
    // The whole log is compared, so an extra call, a missing one or a shutter moved in the row
    // that leaves it alone would show.
    QCOMPARE(r.calls.entries(), calls);
    QCOMPARE(r.newLines(), line.isEmpty() ? QStringList() : QStringList{line});
    QVERIFY(!r.scope->shutterOpen(Device::DiaShutter));
    QVERIFY(!r.scope->shutterOpen(Device::EpiShutter));
    QCOMPARE(r.camera.framesTaken(), 1);
    QCOMPARE(r.last.code, CameraSdk::Success);
    // Dia light makes a bright field, Epi light fluorescent cells on a dark one; without
    // light only the bias of some 500 is left.
    const Frame &frame = r.camera.lastFrame();
    // The brightest pixel is used because under Epi light much of the field stays dark, and an
    // average could hide the cells.
    std::uint16_t brightest = 0;
    for (std::uint16_t v : frame.pixels)
        brightest = std::max(brightest, v);
    QCOMPARE(brightest > 2000, lit);
    // Acquiring alone announces no frame; that comes with the saving.
    QVERIFY(r.frames.isEmpty());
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
    // A chosen file takes the place of both test TIFFs, but the bitmap is still written, since it
    // is what gets shown. The doubled extension is kept as given.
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
    const ChannelSettings settings = r.panel.channelSettings(channel);
    if (target.isEmpty())
        r.control.acquireTestImages(channel, settings, QStringLiteral("50"));
    else
        r.control.saveImage(channel, settings, QStringLiteral("50"), r.file(target));
    const QString pal = r.file(QStringLiteral("GREEN.pal"));
    QStringList saves;
    // Builds the expected calls in the order of the row's files. Test images go out under bare
    // names, a chosen file under its full path, and the chosen file is saved with SaveAsTiffEx.
    for (const QString &name : files) {
        const QString path = name == target ? r.file(name) : name;
        saves << (name.endsWith(".bmp")       ? "SaveAsBmp(" + path + "," + pal + ",0,0)"
                  : name.contains("TiffEx") || name == target
                      ? "SaveAsTiffEx(" + path + "," + pal + ",1,1,1)"
                      : "SaveAsTiff(" + path + "," + pal + ",1,1)");
    }
    QCOMPARE(r.calls.matching("SaveAs"), saves);
    // The saves follow the image and the shutter's closing.
    const QString closed = channel == CameraChannel::Dia ? "DiaShutter.Close" : "EpiShutter.Close";
    // The first save stands directly after the closing, so the sample is not lit while files are
    // written.
    QCOMPARE(r.calls.entries().indexOf(closed), r.calls.entries().indexOf(saves.first()) - 1);
    QStringList written = files;
    written.sort();
    // The folder lists its files by name, hence the sorting. An exact match also shows that no
    // other file was left behind, GREEN.pal included.
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), written);
    // One signal for the whole set, with the bitmap's name.
    QCOMPARE(r.shown(r.frames), QStringList{files.first()});
    QCOMPARE(r.newLines(), QStringList{channel == CameraChannel::Dia ? "   0" : "0   100"});
}

void CameraControlTest::failedSaveIsOneLineBuiltByTheDriver_data()
{
    // Each row fails a different one of the three saves, with a code of its own.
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
    r.camera.setResult(function, code);
    r.control.acquireTestImages(CameraChannel::Dia, r.panel.dia, QStringLiteral("50"));
    // Written out by hand and compared with the driver's builder, the status log and the last
    // message, so the three cannot drift apart unnoticed.
    const QString line = "Error: image not saved: " + file + " (code " + QString::number(code)
                         + ")";
    QCOMPARE(CameraDriver::imageFailureLine(QStringLiteral("not saved"), file, code), line);
    QCOMPARE(r.newLines(), QStringList({"   0", line}));
    QCOMPARE(r.control.driver().lastMessage(), line);
    QVERIFY(!QFile::exists(r.file(file)));
    // The other saves went on; the bitmap is shown, or said not to be there, all the same.
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files).size(), 2);
    // Sent even in the row where the bitmap itself failed.
    QCOMPARE(r.shown(r.frames), QStringList{"diatest.bmp"});

    // The pass tells its own failures: its save only answers and keeps the code.
    r.camera.setResult("SaveAsTiffEx", code);
    // The code comes back to the caller and is kept as the last result, and no status line is
    // added.
    QCOMPARE(r.control.saveTiff(QFile::encodeName(r.file("_dia_pos1.tif")), "GREEN.pal"), code);
    QCOMPARE(r.last.code, code);
    QVERIFY(r.newLines().isEmpty());
}

void CameraControlTest::coolingFollowsTheSensorAndTellsAFailedReadingOnce()
{
    Rig r;
    r.started();
    // At 2 degrees a second and 500 ms between ticks, the sensor falls by 1 degree a tick.
    r.camera.setCoolingRate(2.0);
    r.control.coolerTick(); // cooling is off: nothing happens
    QVERIFY(r.calls.entries().isEmpty());

    r.control.coolerClicked(true);
    // The target is sent before the cooler goes on, so it does not start towards an older one.
    QCOMPARE(r.calls.entries(), QStringList({"SetTemperature(-20)", "CoolerON"}));
    auto tick = [&](int times) {
        for (int i = 0; i < times; ++i) {
            r.time.advance(500ms);
            r.control.coolerTick();
        }
    };
    tick(2);
    // Has to last for both ticks; clearResults() ends it.
    r.camera.setResult("GetTemperature", CameraSdk::CommunicationError,
                       SimulatedCamera::Times::Always);
    tick(2);
    r.camera.clearResults();
    tick(1);
    r.panel.target = QStringLiteral("-100"); // an edited target reaches the camera at once
    tick(2);
    // The seven ticks give 19 and 18, two failed readings while the sensor passes 17 and 16, then
    // 15, 14 and 13: it goes on cooling while it cannot be read.
    QCOMPARE(r.shown(r.temperatures), QStringList({"19", "18", "???", "???", "15", "14", "13"}));
    // Two failed readings give one line, and so do two ticks with the same target out of range.
    QCOMPARE(r.newLines(),
             QStringList({"GetTemperature ERROR: Unable to communicate with card.",
                          "Warning: Target T° \"-100\" is under -80; -80 used"}));
    // One call from the click and one from each of the seven ticks. The first six send -20; the
    // last two send the edited target, bounded to -80.
    QCOMPARE(r.calls.matching("SetTemperature"),
             QStringList({"SetTemperature(-20)", "SetTemperature(-20)", "SetTemperature(-20)",
                          "SetTemperature(-20)", "SetTemperature(-20)", "SetTemperature(-20)",
                          "SetTemperature(-80)", "SetTemperature(-80)"}));
    QCOMPARE(r.control.measuredTemperature(), 13);

    r.control.coolerClicked(false);
    QVERIFY(r.calls.entries().endsWith("CoolerOFF"));
    r.calls.clear();
    // A tick that arrives after the cooler was switched off must reach neither the camera nor the
    // window.
    tick(1);
    QVERIFY(r.calls.entries().isEmpty());
    QCOMPARE(r.temperatures.size(), 7);
    QVERIFY(!r.control.coolingOn());
}

void CameraControlTest::liveViewSwitchesChannelsAndTakesFramesAsTheBoxesSay()
{
    Rig r;
    r.started();
    // A box has already changed when its click is handled, so the flag is set before liveClicked.
    r.panel.epiTicked = true;
    r.control.liveClicked(CameraChannel::Epi);
    // The channel's own shutter opens before the other one is closed.
    QCOMPARE(r.calls.entries(),
             QStringList({"Epi timer 10 ms", "EpiShutter.Open", "DiaShutter.Close"}));

    // Dia on ends Epi live, as a click on its box would.
    r.calls.clear();
    r.panel.diaTicked = true;
    r.control.liveClicked(CameraChannel::Dia);
    // The first three calls start Dia. The last two are Epi's own ending: its box is cleared and
    // its shutter closed once more, although it is closed already.
    QCOMPARE(r.calls.entries(), QStringList({"Dia timer 10 ms", "DiaShutter.Open",
                                             "EpiShutter.Close", "Epi box off",
                                             "EpiShutter.Close"}));
    QVERIFY(r.control.liveOn(CameraChannel::Dia) && !r.control.liveOn(CameraChannel::Epi));
    QVERIFY(r.scope->shutterOpen(Device::DiaShutter));

    r.calls.clear();
    r.control.liveTick(CameraChannel::Epi); // off: no frame
    QVERIFY(r.calls.entries().isEmpty());

    // Each frame reads the boxes afresh and leaves the shutter alone.
    r.panel.dia.exposure = QStringLiteral("20");
    r.control.liveTick(CameraChannel::Dia);
    r.panel.dia.exposure = QStringLiteral("10");
    r.control.liveTick(CameraChannel::Dia);
    const QString pal = r.file(QStringLiteral("GREEN.pal"));
    // The calls of one live frame: set-up, image, bitmap, and then the timer again, so a changed
    // rate counts from the next frame. No shutter call is among them.
    auto frame = [&](const QString &exposure, int waited) {
        return QStringList{"SetEMGainMode(0)", "SetEMCCDGain(0)", "SetShutter(1,1,0,0)",
                           "SetExposureTime(" + exposure + ")", "SetImage(1,1,1,512,1,512)",
                           "StartAcquisition", "WaitForAcquisition",
                           QStringLiteral("Sleep(%1)").arg(waited),
                           "SaveAsBmp(diatest.bmp," + r.file("GREEN.pal") + ",0,0)",
                           "Dia timer 10 ms"};
    };
    // The waits are the exposure and the readout of 30 ms: 20 + 30 = 50, then 10 + 30 = 40.
    QCOMPARE(r.calls.entries(), frame("0.02", 50) + frame("0.01", 40));
    QCOMPARE(r.shown(r.frames), QStringList({"diatest.bmp", "diatest.bmp"}));
    QVERIFY(r.camera.lastFrame().at(5, 5) > 1500); // the open Dia shutter lights it
    // The second frame overwrote the first, and live view writes no TIFF.
    QCOMPARE(QDir(r.home.path()).entryList(QDir::Files), QStringList{"diatest.bmp"});

    r.calls.clear();
    r.panel.diaTicked = false;
    r.control.liveClicked(CameraChannel::Dia);
    // Only the channel's own shutter is closed, and the box, which the user has already cleared,
    // is not set again.
    QCOMPARE(r.calls.entries(), QStringList{"DiaShutter.Close"});
    r.control.liveTick(CameraChannel::Dia);
    // A late tick adds nothing to the log.
    QCOMPARE(r.calls.entries(), QStringList{"DiaShutter.Close"});
    QCOMPARE(r.frames.size(), 2);
}

void CameraControlTest::liveRateIsBoundedAtEveryFrame_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("timer");
    QTest::addColumn<QString>("line"); // empty: none
    // The rate is an interval in milliseconds, bounded to 0 to 65535. A half goes down here, 12.5
    // to 12, and rounding is not warned about, while a value out of range is.
    QTest::newRow("typed") << "25" << "Epi timer 25 ms" << QString();
    QTest::newRow("to the nearest") << "12.5" << "Epi timer 12 ms" << QString();
    QTest::newRow("zero stops") << "0" << "Epi timer 0 ms" << QString();
    QTest::newRow("negative") << "-5" << "Epi timer 0 ms"
                              << "Warning: Rate \"-5\" is under 0; 0 used";
    QTest::newRow("too long") << "70000" << "Epi timer 65535 ms"
                              << "Warning: Rate \"70000\" is over 65535; 65535 used";
}

void CameraControlTest::liveRateIsBoundedAtEveryFrame()
{
    QFETCH(QString, rate);
    QFETCH(QString, timer);
    QFETCH(QString, line);
    Rig r;
    r.started();
    r.panel.epiTicked = true;
    // Live view starts with the panel's good rate of 10. The row's rate is set only afterwards, so
    // what is checked is the reading at the frame, not the one at the click.
    r.control.liveClicked(CameraChannel::Epi);
    r.newLines();
    r.calls.clear();
    r.panel.rate = rate;
    r.control.liveTick(CameraChannel::Epi);
    QCOMPARE(r.calls.entries().last(), timer);
    // The rate is read after the frame: its line follows the set-up's.
    QStringList lines = {"0   100"};
    if (!line.isEmpty())
        lines << line;
    QCOMPARE(r.newLines(), lines);
}

// Runs on a core application without a display, so no widget can be made in these tests.
QTEST_GUILESS_MAIN(CameraControlTest)
#include "tst_cameracontrol.moc"
