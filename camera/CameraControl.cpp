/*
 * Drives the camera and the two light shutters on behalf of the camera window and the pass. An
 * image goes through fixed steps: the channel's settings are applied, the shutter opens and its
 * delay is waited out, the camera exposes, the shutter closes, and the frame is written to files
 * whose name is then signalled. Live view repeats this from a timer with the shutter left open.
 * start() has to run first, because it sets the folder for relative image names, initializes the
 * camera and obtains the microscope that moves the shutters. Messages from here, the driver and
 * the channel setup meet in one status log, which is passed on as signals.
 */
#include "camera/CameraControl.h"

#include "camera/CameraSdk.h"
#include "common/BoundedNumber.h"
#include "common/CurrentFolder.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>

namespace {

constexpr std::int32_t LongestLiveRateMs = 65535;
constexpr std::int32_t LongestShutterDelayMs = ChannelSetup::LongestShutterDelayMs;
// Stands in for a value the camera did not give, so that a failed reading can't be taken for a
// number.
const QString Unread = QStringLiteral("???");

Scope::Device shutterOf(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? Scope::Device::DiaShutter : Scope::Device::EpiShutter;
}

CameraChannel otherThan(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? CameraChannel::Epi : CameraChannel::Dia;
}

// Gives a bare file name with no folder, which lands in the current folder that start() sets: Dia
// with "test.bmp" becomes "diatest.bmp".
QString testName(CameraChannel channel, const char *kind)
{
    return (channel == CameraChannel::Dia ? QStringLiteral("dia") : QStringLiteral("epi"))
           + QLatin1String(kind);
}

} // namespace

// The driver and the setup are handed m_log itself, while the two failure trackers reach it
// through PrintStatusMsg, so all their lines appear in one sequence.
CameraControl::CameraControl(CameraSdk &sdk, MicroscopeFactory microscopes, TimeSource &time,
                             const ProgramPaths &paths, LastResult &lastResult,
                             CameraPanel *panel, QObject *parent)
    : QObject(parent)
    , m_microscopes(std::move(microscopes))
    , m_time(time)
    , m_paths(paths)
    , m_panel(panel)
    , m_driver(sdk, lastResult, m_log)
    , m_setup(m_driver, m_log)
    , m_temperatureFailures([this](const QString &line) { PrintStatusMsg(line); })
    , m_targetBounds([this](const QString &line) { PrintStatusMsg(line); })
{
    // Relayed from construction on, so that a listener connected before start() also receives the
    // lines start() writes.
    connect(&m_log, &StatusLog::appended, this, &CameraControl::statusLine);
    connect(&m_log, &StatusLog::replaced, this, &CameraControl::statusReplaced);
}

CameraControl::~CameraControl() = default;

QString CameraControl::channelName(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? QStringLiteral("Dia") : QStringLiteral("Epi");
}

QString CameraControl::bitmapOf(CameraChannel channel)
{
    return testName(channel, "test.bmp");
}

// Answers from the flag that liveClicked() keeps, not from the tick on the panel, which can change
// before the click is handled.
bool CameraControl::liveOn(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_diaLive : m_epiLive;
}

QByteArray CameraControl::palette() const
{
    return QFile::encodeName(m_paths.palette());
}

void CameraControl::PrintStatusMsg(const QString &buffer)
{
    m_log.PrintStatusMsg(buffer);
}

void CameraControl::start()
{
    if (m_started)
        return;
    // Set before the work below, so that a call arriving while it runs returns at once and the
    // camera is not initialized twice.
    m_started = true;
    // Relative image names (the test images, a pass without an experiment) resolve here.
    if (!CurrentFolder::set(m_paths.home)) {
        PrintStatusMsg(QStringLiteral("Error: cannot make ")
                       + QDir::toNativeSeparators(m_paths.home)
                       + QStringLiteral(" the current folder; images go to ")
                       + QDir::toNativeSeparators(CurrentFolder::path()));
    }
    PrintStatusMsg(QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *"));
    m_driver.InitializeCamera();
    QString error;
    // An empty factory counts as having no microscope. The program carries on either way: images
    // can still be taken, and each shutter move is then reported as not done.
    m_scope = m_microscopes ? m_microscopes(&error) : nullptr;
    if (!m_scope)
        PrintStatusMsg(QStringLiteral("Error: no microscope object for the shutters: ") + error);
}

CameraPanel &CameraControl::panel() const
{
    // Every use comes from the window's handlers and timers, or from the pass, which
    // opens the window first.
    Q_ASSERT(m_panel);
    return *m_panel;
}

ChannelSetup::Taken CameraControl::setUpChannel(const ChannelSettings &settings)
{
    return m_setup.apply(settings);
}

// Readies the camera for one image but neither moves the shutter nor waits; the delay is returned
// for the caller to wait out. Values that had to be bounded, the delay's included, come back in
// one list.
CameraControl::ImageSetUp CameraControl::setUpForImage(CameraChannel channel)
{
    ImageSetUp setUp;
    setUp.taken = setUpChannel(panel().channelSettings(channel));
    const BoundedNumber delay = readShutterDelay(channel, panel().shutterDelayText(channel));
    // The narrowing can't overflow, as the value was bounded to between 0 and
    // LongestShutterDelayMs, itself a 32-bit number.
    setUp.shutterDelayMs = std::int32_t(delay.value);
    if (delay.wasBounded())
        setUp.taken.bounds << delay.line;
    return setUp;
}

// A failure is logged and not returned, so the image sequence goes on with the shutter wherever it
// was.
void CameraControl::operateShutter(CameraChannel channel, bool open)
{
    const Scope::Device shutter = shutterOf(channel);
    const QString member = Scope::deviceName(shutter)
                           + (open ? QStringLiteral(".Open") : QStringLiteral(".Close"));
    if (!m_scope) {
        PrintStatusMsg(QStringLiteral("Error: ") + member
                       + QStringLiteral(" not done: no microscope object"));
        return;
    }
    const bool ok = open ? m_scope->open(shutter) : m_scope->close(shutter);
    if (!ok)
        PrintStatusMsg(QStringLiteral("Error: ") + member + QStringLiteral(": ")
                       + m_scope->lastError());
}

// A bounded delay is logged on every reading, unlike the cooler's target, which is told once per
// text.
BoundedNumber CameraControl::readShutterDelay(CameraChannel channel, const QString &text)
{
    // The host waits the delay out blocked: a slip of the keyboard must not hold it for
    // days.
    const BoundedNumber delay =
        BoundedNumber::read(text, channelName(channel) + QStringLiteral(" shutter delay"), 0,
                            LongestShutterDelayMs, QStringLiteral("ms"));
    if (delay.wasBounded())
        PrintStatusMsg(delay.line);
    return delay;
}

Binning CameraControl::binningFromPanel(CameraChannel channel) const
{
    const ChannelSettings settings = panel().channelSettings(channel);
    // The upper limit is kept at 1 or more, so that the range is never upside down: a detector
    // size of 0 gives 1 to 1 instead of 1 to 0.
    auto side = [](const QString &text, std::int32_t detector) {
        return BoxValues::bounded(text, 1, std::max(detector, 1));
    };
    return {side(settings.hbin, m_driver.detectorWidth()),
            side(settings.vbin, m_driver.detectorHeight())};
}

std::int32_t CameraControl::shutterDelay(CameraChannel channel, const QString &text)
{
    return std::int32_t(readShutterDelay(channel, text).value);
}

// Takes one exposure with the settings already in the camera. With AsItIs the shutter is left
// alone and the delay text is not read, so no wait is added.
void CameraControl::acquire(CameraChannel channel, Shutter shutter,
                            const QString &shutterDelayText)
{
    if (shutter == Shutter::AroundImage) {
        // Read before the shutter opens, so that parsing the text and logging a bound don't add to
        // the time the sample is lit.
        const std::int32_t delay = shutterDelay(channel, shutterDelayText);
        operateShutter(channel, true);
        m_time.sleep(std::chrono::milliseconds(delay));
    }
    m_driver.startAcquisition();
    // Emitted between start and wait, so that directly connected slots run while the exposure is
    // under way; a slow one delays the wait and the closing of the shutter.
    Q_EMIT exposing();
    m_driver.waitForAcquisition();
    // Reached whatever the driver reported, so a failed acquisition doesn't leave the light on the
    // sample.
    if (shutter == Shutter::AroundImage)
        operateShutter(channel, false);
}

bool CameraControl::saveImageAsBmp(const QString &file)
{
    return m_driver.vbSaveAsBmp(file, palette());
}

bool CameraControl::saveImageAsTiff(const QString &file)
{
    return m_driver.vbSaveAsTiff(file, palette());
}

bool CameraControl::saveImageAsTiffEx(const QString &file)
{
    return m_driver.vbSaveAsTiffEx(file, palette());
}

// All three files come from a single exposure. For Dia they are diatest.bmp, diatestTiff.tif and
// diatestTiffEx.tif, and each call writes to the same names again.
void CameraControl::acquireTestImages(CameraChannel channel, const ChannelSettings &settings,
                                      const QString &shutterDelayText)
{
    setUpChannel(settings);
    acquire(channel, Shutter::AroundImage, shutterDelayText);
    saveImageAsBmp(bitmapOf(channel));
    saveImageAsTiff(testName(channel, "testTiff.tif"));
    saveImageAsTiffEx(testName(channel, "testTiffEx.tif"));
    Q_EMIT frameSaved(bitmapOf(channel));
}

// The image is kept twice: as the TIFF at the target, and as the channel's test bitmap. The signal
// carries the bitmap's name, so listeners handle it just like a test or live frame.
void CameraControl::saveImage(CameraChannel channel, const ChannelSettings &settings,
                              const QString &shutterDelayText, const QString &target)
{
    setUpChannel(settings);
    acquire(channel, Shutter::AroundImage, shutterDelayText);
    saveImageAsBmp(bitmapOf(channel));
    saveImageAsTiffEx(target);
    Q_EMIT frameSaved(bitmapOf(channel));
}

// Together with waitForAcquisition(), offers the bare steps of acquire() to a caller that runs the
// sequence itself: no shutter moves, no exposing signal, and the driver's code is returned.
std::int32_t CameraControl::startAcquisition()
{
    return m_driver.startAcquisition();
}

std::int32_t CameraControl::waitForAcquisition()
{
    return m_driver.waitForAcquisition();
}

// Path and palette arrive already encoded, and the palette is the caller's choice, where the
// saveImageAs functions use the one from the program's paths.
std::int32_t CameraControl::saveTiff(const QByteArray &path, const QByteArray &palette)
{
    return m_driver.saveAsTiffEx(path, palette);
}

std::int32_t CameraControl::targetTemperature(bool report)
{
    // The cooler timer reads the target twice a second: a bound is told once per text,
    // and again whenever the operator clicks.
    const QString text = panel().targetTemperatureText();
    const BoundedNumber target = BoundedNumber::read(text, QStringLiteral("Target T°"),
                                                     CameraSdk::CoolestTarget,
                                                     CameraSdk::WarmestTarget);
    // Clearing the remembered bound lets the next one be told again. An out-of-range text, then a
    // good one, then the same out-of-range text is thus reported twice, while leaving it in place
    // reports it once.
    if (report || !target.wasBounded())
        m_targetBounds.succeed(QStringLiteral("target"));
    if (target.wasBounded())
        m_targetBounds.fail(QStringLiteral("target"), target.line, text);
    return std::int32_t(target.value);
}

void CameraControl::coolerClicked(bool on)
{
    if (on) {
        // The target goes to the camera before the cooler starts, so that it doesn't begin cooling
        // towards an earlier one.
        m_driver.setTemperature(targetTemperature(true));
        m_driver.coolerOn();
    } else {
        m_driver.coolerOff();
    }
    // Records what was clicked, not what the camera answered; coolerTick() does nothing while this
    // is false.
    m_cooling = on;
}

void CameraControl::coolerTick()
{
    if (!m_cooling)
        return;
    QStringList failures;
    const std::optional<std::int32_t> degrees = m_driver.temperature(failures);
    if (degrees) {
        m_temperatureFailures.succeed(QStringLiteral("GetTemperature"));
        m_measured = *degrees;
        Q_EMIT temperatureChanged(QString::number(m_measured));
    } else {
        // Relies on the driver adding a line to failures whenever it returns no temperature. The
        // panel then shows the unread mark, while m_measured keeps the last good reading.
        m_temperatureFailures.fail(QStringLiteral("GetTemperature"), failures.first());
        Q_EMIT temperatureChanged(Unread);
    }
    // An edited target reaches the camera within a tick.
    m_driver.setTemperature(targetTemperature(false));
}

void CameraControl::applyLiveRate(CameraChannel channel)
{
    const std::int32_t rate = BoxValues::bounded(panel().liveRateText(), QStringLiteral("Rate"),
                                                 0, LongestLiveRateMs, m_log);
    panel().setLiveInterval(channel, std::chrono::milliseconds(rate));
}

// Keeps at most one channel live. If Dia is ticked while Epi is live, the Dia shutter opens, the
// Epi shutter closes, the Epi box is unticked, and the nested call clears the Epi flag.
void CameraControl::liveClicked(CameraChannel channel)
{
    bool &live = channel == CameraChannel::Dia ? m_diaLive : m_epiLive;
    const CameraChannel other = otherThan(channel);
    if (panel().liveTicked(channel)) {
        applyLiveRate(channel);
        operateShutter(channel, true);
        operateShutter(other, false);
        live = true;
        if (panel().liveTicked(other)) {
            // The tick must go before the nested call. That call then takes the closing branch and
            // ends there; with the tick still set, the two channels would keep switching each
            // other off.
            panel().setLiveTicked(other, false);
            liveClicked(other);
        }
    } else {
        operateShutter(channel, false);
        live = false;
    }
}

void CameraControl::liveTick(CameraChannel channel)
{
    // A timer tick for a channel that is no longer live must not expose, since its shutter has
    // been closed.
    if (!liveOn(channel))
        return;
    // Read from the panel for every frame, so edited settings show in the next live image.
    setUpChannel(panel().channelSettings(channel));
    // The shutter stays as the live box left it: open.
    acquire(channel, Shutter::AsItIs);
    saveImageAsBmp(bitmapOf(channel));
    Q_EMIT frameSaved(bitmapOf(channel));
    // An edited rate applies from the next frame.
    applyLiveRate(channel);
}

// Each driver call adds its own line to failures and the rest still run, so one failed query costs
// only its own value. The result always has the same four lines, with the unread mark in any gap.
QStringList CameraControl::cameraInformation()
{
    // A value is shown only when the camera gave it; each failure is told after the
    // dump, which replaces the status log.
    QStringList failures;
    auto whole = [](const std::optional<std::int32_t> &value) {
        return value ? QString::number(*value) : Unread;
    };
    auto real = [](const std::optional<float> &value) {
        return value ? NumberText::float7(*value) : Unread;
    };
    const auto a = m_driver.numberADChannels(failures);
    const auto b = m_driver.numberAmp(failures);
    const auto c = m_driver.numberHSSpeeds(0, 0, failures);
    const auto d = m_driver.numberPreAmpGains(failures);
    const auto speed = m_driver.hsSpeed(0, 0, 0, failures);
    const auto gain = m_driver.preAmpGain(2, failures);
    // Without the gain there is nothing to ask about.
    const auto status = gain ? m_driver.preAmpGainAvailable(0, 0, 0, TextNumber::toInt32(*gain),
                                                            failures)
                             : std::nullopt;
    const auto flag = m_driver.internalMechanicalShutter(failures);
    const auto timings = m_driver.acquisitionTimings(failures);
    // Picks one field through a member pointer. The three timings come from one query, so they are
    // all shown or all unread.
    auto timing = [&](float AcquisitionTimings::*value) {
        return timings ? real((*timings).*value) : Unread;
    };

    const QString sep = StatusLog::separator();
    m_log.replace(QStringLiteral("Shutter test: ") + whole(flag) + sep
                  + QStringLiteral("Acquisition timings") + sep + QStringLiteral("Exposure: ")
                  + timing(&AcquisitionTimings::exposure) + sep + QStringLiteral("Accumulate: ")
                  + timing(&AcquisitionTimings::accumulate) + sep + QStringLiteral("Kinetic:")
                  + timing(&AcquisitionTimings::kinetic) + sep);
    for (const QString &failure : std::as_const(failures))
        PrintStatusMsg(failure);
    return {QStringLiteral("N° AD channel: ") + whole(a) + QStringLiteral(" - N° Amp : ")
                + whole(b),
            QStringLiteral("N° speed : ") + whole(c) + QStringLiteral(" - N° PreAmp : ")
                + whole(d),
            QStringLiteral("Speed : ") + real(speed),
            QStringLiteral("Gain: ") + real(gain) + QStringLiteral(" - status : ")
                + whole(status)};
}

// Returns the text to show, or nothing if the index is not a whole number or the camera refuses
// it.
std::optional<QString> CameraControl::setPreAmpGain(const QString &indexText)
{
    const std::optional<std::int32_t> index = BoxValues::wholeNumberText(indexText);
    if (!index) {
        PrintStatusMsg(QStringLiteral("Error: PreAmp gain index \"%1\" is not a whole number; "
                                      "no gain set")
                           .arg(indexText));
        return std::nullopt;
    }
    QStringList failures;
    // Reading the gain only serves the message. If it fails, the index is still set and the text
    // ends in the unread mark.
    const std::optional<float> gain = m_driver.preAmpGain(*index, failures);
    for (const QString &failure : std::as_const(failures))
        PrintStatusMsg(failure);
    if (!m_driver.vbSetPreAmpGain(*index))
        return std::nullopt;
    return QStringLiteral("Gain set to: ") + (gain ? NumberText::float7(*gain) : Unread);
}

bool CameraControl::shutDown()
{
    return m_driver.vbShutDown();
}
