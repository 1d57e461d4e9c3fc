/*
 * Runs the camera for two channels, Dia and Epi, from the texts the operator typed to the files on
 * disk. readChannel turns a channel's texts into settings, m_setup applies them to the camera,
 * acquire exposes with or without moving the shutter, and the save methods write the frame through
 * m_driver. start() comes first: it sets the current folder, initializes the camera, obtains the
 * microscope object for the shutters and starts the cooler and live timers. Live view and an
 * experiment's images share the shutters, and m_liveShutterLent records that a live view has given
 * its shutter up until the run is over.
 */
#include "camera/CameraControl.h"

#include "camera/CameraSdk.h"
#include "common/BoundedNumber.h"
#include "common/CurrentFolder.h"
#include "common/LastResult.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "microscope/StageReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::int32_t LongestLiveRateMs = 65535;
constexpr auto CoolerInterval = std::chrono::milliseconds(500);
// Until a live box sets the operator's rate.
constexpr auto InitialLiveInterval = std::chrono::milliseconds(200);
constexpr std::int32_t LongestShutterDelayMs = ChannelSetup::LongestShutterDelayMs;
// An aborted acquisition ends within milliseconds; one that has not after this never
// will by waiting.
constexpr auto IdleWait = std::chrono::seconds(2);
// Against the 2 s of IdleWait this gives about 200 status reads at most.
constexpr auto IdlePoll = std::chrono::milliseconds(10);
const QString Unread = QStringLiteral("???");

Scope::Device shutterOf(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? Scope::Device::DiaShutter : Scope::Device::EpiShutter;
}

CameraChannel otherThan(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? CameraChannel::Epi : CameraChannel::Dia;
}

// Dia with "test.bmp" gives "diatest.bmp". The name is relative, so it lands in the current folder
// that start() chose.
QString testName(CameraChannel channel, const char *kind)
{
    return (channel == CameraChannel::Dia ? QStringLiteral("dia") : QStringLiteral("epi"))
           + QLatin1String(kind);
}

} // namespace

CameraControl::CameraControl(CameraSdk &sdk, MicroscopeFactory microscopes, TimeSource &time,
                             const ProgramPaths &paths, LastResult &lastResult, QObject *parent)
    : QObject(parent)
    , m_microscopes(std::move(microscopes))
    , m_time(time)
    , m_lastResult(lastResult)
    , m_paths(paths)
    , m_driver(sdk, lastResult, m_log)
    , m_setup(m_driver, m_log)
    , m_temperatureFailures([this](const QString &line) { PrintStatusMsg(line); })
    , m_targetBounds([this](const QString &line) { PrintStatusMsg(line); })
{
    connect(&m_log, &StatusLog::appended, this, &CameraControl::statusLine);
    connect(&m_log, &StatusLog::replaced, this, &CameraControl::statusReplaced);

    // The timers are only made here and begin to tick in start(). As children of this object they
    // are deleted with it.
    m_coolerTimer = new QTimer(this);
    m_coolerTimer->setObjectName(QStringLiteral("timerCooler"));
    m_coolerTimer->setInterval(CoolerInterval);
    m_diaLiveTimer = new QTimer(this);
    m_diaLiveTimer->setObjectName(QStringLiteral("timerDiaLive"));
    m_epiLiveTimer = new QTimer(this);
    m_epiLiveTimer->setObjectName(QStringLiteral("timerEpiLive"));
    for (QTimer *t : {m_diaLiveTimer, m_epiLiveTimer})
        t->setInterval(InitialLiveInterval);
    connect(m_coolerTimer, &QTimer::timeout, this, &CameraControl::timerCooler_Timer);
    connect(m_diaLiveTimer, &QTimer::timeout, this, &CameraControl::timerDiaLive_Timer);
    connect(m_epiLiveTimer, &QTimer::timeout, this, &CameraControl::timerEpiLive_Timer);
}

CameraControl::~CameraControl() = default;

QString CameraControl::channelName(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? QStringLiteral("Dia") : QStringLiteral("Epi");
}

// Test images, single saved images and live frames of a channel all overwrite this one bitmap, and
// the frame signals carry its name.
QString CameraControl::bitmapOf(CameraChannel channel)
{
    return testName(channel, "test.bmp");
}

// Tells whether the live view is in effect, which is not the same as liveTicked: the tick is the
// state of the box, and liveClicked carries it over into this flag.
bool CameraControl::liveOn(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_diaLive : m_epiLive;
}

CameraSettings CameraControl::initialSettings()
{
    CameraSettings settings;
    settings.dia = {.exposure = QStringLiteral("50"),
                    .shutterDelay = QStringLiteral("50"),
                    .hbin = QStringLiteral("1"),
                    .vbin = QStringLiteral("1"),
                    .emGainOn = false,
                    .emGain = QStringLiteral("2"),
                    .emType = QStringLiteral("0")};
    // Epi starts as a full copy, so a field not overridden below has the same initial value in
    // both channels.
    settings.epi = settings.dia;
    settings.epi.exposure = QStringLiteral("200");
    settings.epi.emGainOn = true;
    settings.epi.emGain = QStringLiteral("100");
    return settings;
}

// restore() also uses this list to decide which saved modes it accepts.
QStringList CameraControl::emTypes()
{
    return {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
}

const CameraChannelBoxes &CameraControl::channelBoxes(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_settings.dia : m_settings.epi;
}

CameraChannelBoxes &CameraControl::boxesOf(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? m_settings.dia : m_settings.epi;
}

// Equal values are dropped without a signal, so a receiver of settingsChanged may write the same
// boxes back without starting a loop.
void CameraControl::setChannelBoxes(CameraChannel channel, const CameraChannelBoxes &boxes)
{
    CameraChannelBoxes &held = boxesOf(channel);
    if (held == boxes)
        return;
    held = boxes;
    Q_EMIT settingsChanged();
}

// Takes over saved boxes for both channels with at most one signal. An emType outside emTypes() is
// replaced by the one held now: a saved "7" over a current "0" leaves "0", while the other texts
// of that channel are still taken as saved.
void CameraControl::restore(const CameraSettings &settings)
{
    auto knownMode = [](CameraChannelBoxes boxes, const CameraChannelBoxes &now) {
        if (!emTypes().contains(boxes.emType))
            boxes.emType = now.emType;
        return boxes;
    };
    const CameraSettings restored{knownMode(settings.dia, m_settings.dia),
                                  knownMode(settings.epi, m_settings.epi)};
    // Compared after the modes are settled, so settings that differ only in an unknown mode count
    // as unchanged.
    if (restored == m_settings)
        return;
    m_settings = restored;
    Q_EMIT settingsChanged();
}

void CameraControl::setLiveRateText(const QString &text)
{
    if (m_liveRate == text)
        return;
    m_liveRate = text;
    Q_EMIT settingsChanged();
}

void CameraControl::setTargetTemperatureText(const QString &text)
{
    if (m_target == text)
        return;
    m_target = text;
    Q_EMIT settingsChanged();
}

bool CameraControl::liveTicked(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_diaTicked : m_epiTicked;
}

void CameraControl::setLiveTicked(CameraChannel channel, bool ticked)
{
    bool &held = channel == CameraChannel::Dia ? m_diaTicked : m_epiTicked;
    if (held == ticked)
        return;
    held = ticked;
    Q_EMIT settingsChanged();
}

// Gives the EM gain switch as the last readChannel found it, which can lag behind the box if the
// operator has changed it since.
std::optional<bool> CameraControl::emGainAsRead(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_diaEmGainRead : m_epiEmGainRead;
}

// Copies the texts as typed; turning them into numbers within range is left to m_setup.apply or
// binning(). Each call also records the EM gain switch and emits emGainRead, even when the caller
// wants only the binning. The shutter delay is not part of the result, as readShutterDelay reads
// it separately.
ChannelSettings CameraControl::readChannel(CameraChannel channel)
{
    const CameraChannelBoxes &boxes = channelBoxes(channel);
    (channel == CameraChannel::Dia ? m_diaEmGainRead : m_epiEmGainRead) = boxes.emGainOn;
    Q_EMIT emGainRead(channel, boxes.emGainOn);
    ChannelSettings settings;
    settings.exposure = boxes.exposure;
    settings.hbin = boxes.hbin;
    settings.vbin = boxes.vbin;
    settings.emGainOn = boxes.emGainOn;
    settings.emGain = boxes.emGain;
    settings.emType = boxes.emType;
    settings.channel = channelName(channel);
    return settings;
}

QTimer *CameraControl::liveTimer(CameraChannel channel) const
{
    return channel == CameraChannel::Dia ? m_diaLiveTimer : m_epiLiveTimer;
}

QByteArray CameraControl::palette() const
{
    return QFile::encodeName(m_paths.palette());
}

void CameraControl::PrintStatusMsg(const QString &buffer)
{
    m_log.PrintStatusMsg(buffer);
}

// Only the first call does anything. A step that fails is reported and the next one still runs, so
// the camera can be used without a microscope object, and images still have a folder to go to when
// the home folder cannot be entered.
void CameraControl::start()
{
    if (m_started)
        return;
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
    // An empty factory is allowed and ends like one that returns nothing: m_scope stays null, and
    // operateShutter then reports each shutter it could not move.
    m_scope = m_microscopes ? m_microscopes(&error) : nullptr;
    if (!m_scope)
        PrintStatusMsg(QStringLiteral("Error: no microscope object for the shutters: ") + error);
    // The timers come last, so no tick can reach the camera before it has been initialized. The
    // live timers run even with no live view on; liveTick then returns at once.
    m_coolerTimer->start();
    m_diaLiveTimer->start();
    m_epiLiveTimer->start();
}

ChannelSetup::Taken CameraControl::setUpChannel(CameraChannel channel)
{
    return m_setup.apply(readChannel(channel));
}

CameraControl::ImageSetUp CameraControl::setUpForImage(CameraChannel channel)
{
    // The image opens and shuts its own shutter: a live view's open one would light it.
    lendLiveShutter();
    // saveTiff is not told which channel it saves and looks here instead, so this call has to come
    // before the exposure of each channel's image.
    m_imageChannel = channel;
    ImageSetUp setUp;
    setUp.taken = setUpChannel(channel);
    const BoundedNumber delay = readShutterDelay(channel);
    setUp.shutterDelayMs = std::int32_t(delay.value);
    // readShutterDelay has already put the line in the status log; here it joins the other bounds
    // so that the caller gets them all together.
    if (delay.wasBounded())
        setUp.taken.bounds << delay.line;
    return setUp;
}

// Success is silent, and a failure goes only to the status log. Nothing is returned, so callers
// carry on with the image even when the shutter did not move.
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

BoundedNumber CameraControl::readShutterDelay(CameraChannel channel)
{
    // The host waits the delay out blocked: a slip of the keyboard must not hold it for
    // days.
    const BoundedNumber delay = BoundedNumber::read(
        channelBoxes(channel).shutterDelay, channelName(channel) + QStringLiteral(" shutter delay"),
        0, LongestShutterDelayMs, QStringLiteral("ms"));
    if (delay.wasBounded())
        PrintStatusMsg(delay.line);
    return delay;
}

Binning CameraControl::binning(CameraChannel channel)
{
    const ChannelSettings settings = readChannel(channel);
    auto side = [](const QString &text, std::int32_t detector) {
        // The upper limit is the detector's own size on that side. Should the size be 0, std::max
        // keeps the range valid as 1 to 1, where it would otherwise run from 1 down to 0.
        return BoxValues::bounded(text, 1, std::max(detector, 1));
    };
    return {side(settings.hbin, m_driver.detectorWidth()),
            side(settings.vbin, m_driver.detectorHeight())};
}

// With AroundImage the order is open, wait out the shutter delay, expose, close, so the shutter
// has time to open fully before light is collected. With AsItIs no shutter is touched, which is
// how a live view keeps its own open between frames.
void CameraControl::acquire(CameraChannel channel, Shutter shutter)
{
    if (shutter == Shutter::AroundImage) {
        const auto delay = std::int32_t(readShutterDelay(channel).value);
        operateShutter(channel, true);
        m_time.sleep(std::chrono::milliseconds(delay));
    }
    m_driver.startAcquisition();
    // Emitted between start and wait, so directly connected receivers run while the exposure is
    // under way.
    Q_EMIT exposing();
    waitForAcquisition();
    // Neither the start nor the wait leaves the method early, so the shutter is closed after a
    // failed exposure too and the sample is not left lit.
    if (shutter == Shutter::AroundImage)
        operateShutter(channel, false);
}

bool CameraControl::saveImageAsBmp(const QString &file)
{
    return m_driver.vbSaveAsBmp(file, palette());
}

namespace {

// The metadata as the file of that name carries it: its own name and identity.
std::optional<ImageMetadata> ownedBy(std::optional<ImageMetadata> metadata, const QString &file)
{
    // "a.tif" gets the name "a", while "a.TIF" keeps its ending because the comparison is case
    // sensitive. The new UUID keeps two files written from the same metadata from sharing one
    // identity. Absent metadata stays absent.
    if (metadata) {
        metadata->fileName = QFileInfo(file).fileName();
        metadata->name = metadata->fileName.endsWith(QLatin1String(".tif"))
                             ? metadata->fileName.chopped(4)
                             : metadata->fileName;
        metadata->uuid = QUuid::createUuid();
    }
    return metadata;
}

} // namespace

bool CameraControl::saveImageAsTiff(const QString &file, std::optional<ImageMetadata> metadata)
{
    const std::optional<ImageMetadata> own = ownedBy(std::move(metadata), file);
    // The driver gets a pointer into the local copy, valid for the length of this call, or null
    // when there is no metadata.
    return m_driver.vbSaveAsTiff(file, palette(), own ? &*own : nullptr);
}

bool CameraControl::saveImageAsTiffEx(const QString &file, std::optional<ImageMetadata> metadata)
{
    const std::optional<ImageMetadata> own = ownedBy(std::move(metadata), file);
    return m_driver.vbSaveAsTiffEx(file, palette(), own ? &*own : nullptr);
}

ImageMetadata CameraControl::singleImageMetadata(CameraChannel channel,
                                                 const ChannelSetup::Taken &taken)
{
    ImageMetadata metadata;
    metadata.channel = channelName(channel);
    // Its own moment, to the second as the pass's images name theirs; the plane is at 0.
    const QDateTime now = m_time.now();
    // Taking off the milliseconds rounds down: 10:15:30.730 becomes 10:15:30.000.
    metadata.acquisitionDate = now.addMSecs(-now.time().msec());
    metadata.plane.deltaT = 0.0;
    // The exposure is recorded in seconds, so 50 ms becomes 0.05. If the set-up failed, the field
    // is left as it was rather than filled with a time the camera did not accept.
    if (taken.ok)
        metadata.plane.exposureTime = taken.exposureMs / 1000.0;
    // The stage as the camera's own microscope object reads it, where it can.
    if (m_scope) {
        const struct
        {
            Scope::Device drive;
            QString *value;
            QString *unit;
        } axes[] = {
            {Scope::Device::XDrive, &metadata.plane.positionX, &metadata.plane.positionXUnit},
            {Scope::Device::YDrive, &metadata.plane.positionY, &metadata.plane.positionYUnit},
            {Scope::Device::ZDrive, &metadata.plane.positionZ, &metadata.plane.positionZUnit},
        };
        // Each axis stands alone: one that cannot be read, or reads as infinite or not a number,
        // keeps its empty fields while the others are still filled in.
        for (const auto &axis : axes) {
            const DriveReading reading = StageReader::readDrive(*m_scope, axis.drive);
            if (!reading.ok() || !std::isfinite(reading.number()))
                continue;
            *axis.value = NumberText::general(reading.number());
            *axis.unit = m_scope->unit(axis.drive);
        }
    }
    return metadata;
}

// One exposure is written three times, as a bitmap and by both TIFF routes, so the files can be
// compared on the same frame. The metadata is gathered before the exposure, and ownedBy then gives
// each TIFF its own name and identity.
void CameraControl::acquireTestImages(CameraChannel channel)
{
    const ChannelSetup::Taken taken = setUpChannel(channel);
    const ImageMetadata metadata = singleImageMetadata(channel, taken);
    acquire(channel, Shutter::AroundImage);
    saveImageAsBmp(bitmapOf(channel));
    saveImageAsTiff(testName(channel, "testTiff.tif"), metadata);
    saveImageAsTiffEx(testName(channel, "testTiffEx.tif"), metadata);
    Q_EMIT frameSaved(bitmapOf(channel));
}

void CameraControl::saveImage(CameraChannel channel, const QString &target)
{
    const ChannelSetup::Taken taken = setUpChannel(channel);
    const ImageMetadata metadata = singleImageMetadata(channel, taken);
    acquire(channel, Shutter::AroundImage);
    saveImageAsBmp(bitmapOf(channel));
    saveImageAsTiffEx(target, metadata);
    Q_EMIT frameSaved(bitmapOf(channel));
}

std::int32_t CameraControl::startAcquisition()
{
    return m_driver.startAcquisition();
}

// Returns the code of the wait itself, whatever the recovery in backToIdle met, so the caller
// learns why the image failed.
std::int32_t CameraControl::waitForAcquisition()
{
    const std::int32_t code = m_driver.waitForAcquisition();
    // A camera not started up, or with nothing started, acquires nothing to end.
    if (code != CameraSdk::Success && code != CameraSdk::NotInitialized
        && code != CameraSdk::NoNewData)
        backToIdle(code);
    return code;
}

void CameraControl::backToIdle(std::int32_t failure)
{
    // The image's failure stays the last result; what the camera answered meanwhile is
    // told in its status log.
    const QScopeGuard keep([this, failure] { m_lastResult.code = failure; });
    // If the abort itself is refused there is no change of state to wait for.
    if (!m_driver.vbAbortAcquisition())
        return;
    const qint64 startMs = m_time.elapsedMs();
    // The status is read before the first sleep, so a camera that is already idle costs no delay.
    // Any status other than Acquiring ends the loop, and so does a failed read.
    for (;;) {
        QStringList failures;
        const std::optional<std::int32_t> status = m_driver.status(failures);
        if (!status) {
            // Relies on status() adding a line to failures whenever it gives no value; first() on
            // an empty list is not allowed.
            PrintStatusMsg(failures.first());
            return;
        }
        if (*status != CameraSdk::Acquiring)
            return;
        if (m_time.elapsedMs() - startMs >= std::chrono::milliseconds(IdleWait).count()) {
            PrintStatusMsg(QStringLiteral("Error: the camera still acquires %1 s after its "
                                          "acquisition was aborted")
                               .arg(std::chrono::seconds(IdleWait).count()));
            return;
        }
        m_time.sleep(IdlePoll);
    }
}

std::int32_t CameraControl::saveTiff(const QByteArray &path, const QByteArray &palette,
                                     const ImageMetadata *metadata)
{
    // This code is also what the caller gets back: the bitmap written for a live view further down
    // does not alter it.
    const std::int32_t code = m_driver.saveAsTiffEx(path, palette, metadata);
    // Saved without a wait (the pass's Epi images): a camera still acquiring never got
    // the frame, and would refuse the images after it.
    if (code == CameraSdk::Acquiring)
        backToIdle(code);
    // Shown as a live frame is: painted once the pass has let go of the window's thread,
    // the newest of the pass.
    if (code == CameraSdk::Success && liveOn(m_imageChannel)) {
        saveImageAsBmp(bitmapOf(m_imageChannel));
        Q_EMIT liveFrameSaved(bitmapOf(m_imageChannel));
    }
    return code;
}

std::int32_t CameraControl::targetTemperature(bool report)
{
    // The cooler timer reads the target twice a second: a bound is told once per text,
    // and again whenever the operator clicks.
    const QString &text = m_target;
    const BoundedNumber target = BoundedNumber::read(text, QStringLiteral("Target T°"),
                                                     CameraSdk::CoolestTarget,
                                                     CameraSdk::WarmestTarget);
    // Forgetting the earlier report is what lets the next one through. A click therefore tells an
    // out-of-range target again, and a target back in range clears the record, so the same bad
    // text typed later is told anew.
    if (report || !target.wasBounded())
        m_targetBounds.succeed(QStringLiteral("target"));
    if (target.wasBounded())
        m_targetBounds.fail(QStringLiteral("target"), target.line, text);
    return std::int32_t(target.value);
}

void CameraControl::coolerClicked(bool on)
{
    if (on) {
        // The target goes to the camera before the cooler is switched on, so cooling does not
        // begin towards an older target.
        m_driver.setTemperature(targetTemperature(true));
        m_driver.coolerOn();
    } else {
        m_driver.coolerOff();
    }
    // Follows the click and not the driver's answer. It opens or closes the gate in
    // timerCooler_Timer, whose timer runs all the time.
    m_cooling = on;
}

void CameraControl::timerCooler_Timer()
{
    if (!m_cooling)
        return;
    QStringList failures;
    const std::optional<std::int32_t> degrees = m_driver.temperature(failures);
    if (degrees) {
        // Ends a series of failures, so that the next failed reading is reported again.
        m_temperatureFailures.succeed(QStringLiteral("GetTemperature"));
        m_measured = *degrees;
        m_temperatureText = QString::number(m_measured);
    } else {
        m_temperatureFailures.fail(QStringLiteral("GetTemperature"), failures.first());
        m_temperatureText = Unread;
    }
    Q_EMIT temperatureChanged(m_temperatureText);
    // An edited target reaches the camera within a tick.
    m_driver.setTemperature(targetTemperature(false));
}

void CameraControl::applyLiveRate(CameraChannel channel)
{
    const std::int32_t rate = BoxValues::bounded(m_liveRate, QStringLiteral("Rate"), 0,
                                                 LongestLiveRateMs, m_log);
    // A rate of 0 stops the timer, as it does on the operator's workstation. The rate is
    // the period of the frames, not a pause after each: a timer already running at it
    // keeps its beat (restarting it would add the rate to every frame's time).
    const auto interval = std::chrono::milliseconds(rate);
    QTimer *timer = liveTimer(channel);
    // For a running timer of 200 ms, "200" changes nothing, "500" restarts it at 500 and "0" stops
    // it. Once stopped it gives no more ticks that could pick up an edited rate, so the live box
    // has to be clicked again.
    if (interval.count() == 0)
        timer->stop();
    else if (!timer->isActive() || timer->intervalAsDuration() != interval)
        timer->start(interval);
}

// Acts on the tick as it stands, so setLiveTicked has to come before this call. Turning a channel
// on turns the other off, because only one of the two shutters may light the camera at a time.
void CameraControl::liveClicked(CameraChannel channel)
{
    bool &live = channel == CameraChannel::Dia ? m_diaLive : m_epiLive;
    const CameraChannel other = otherThan(channel);
    if (liveTicked(channel)) {
        applyLiveRate(channel);
        if (runGoing()) {
            // Between two passes a shutter opened now would light the next pass's
            // images of the other channel.
            m_liveShutterLent = true;
        } else {
            operateShutter(channel, true);
            operateShutter(other, false);
            m_liveShutterLent = false;
        }
        live = true;
        if (liveTicked(other)) {
            setLiveTicked(other, false);
            // The tick was just cleared, so this inner call takes the branch below, shuts the
            // other shutter and ends its live view. It cannot recurse further.
            liveClicked(other);
        }
    } else {
        operateShutter(channel, false);
        // The timer is left running and liveTick ignores it. m_liveShutterLent may keep its old
        // value, since the next channel turned on sets it either way.
        live = false;
    }
}

// Shuts the shutter of the live view and remembers that it did, so further images or ticks in the
// same run do not operate it again. Closing one is enough, since liveClicked leaves at most one
// channel live.
void CameraControl::lendLiveShutter()
{
    if (m_liveShutterLent || (!m_diaLive && !m_epiLive))
        return;
    operateShutter(m_diaLive ? CameraChannel::Dia : CameraChannel::Epi, false);
    m_liveShutterLent = true;
}

void CameraControl::liveTick(CameraChannel channel)
{
    if (!liveOn(channel))
        return;
    if (runGoing()) {
        // A frame now would find the shutters shut by the pass (a frame of noise) or,
        // its shutter opened, light the sample between passes.
        lendLiveShutter();
        if (!m_toldRunImages) {
            m_toldRunImages = true;
            PrintStatusMsg(QStringLiteral("Live ") + channelName(channel)
                           + QStringLiteral(" shows the run's images while the experiment "
                                            "runs"));
        }
        return;
    }
    // Cleared by a frame outside a run, so that the message appears once in each later run as
    // well.
    m_toldRunImages = false;
    // First frame after a run: the shutters are put back as liveClicked would have set them, the
    // live channel open and the other shut.
    if (m_liveShutterLent) {
        operateShutter(channel, true);
        operateShutter(otherThan(channel), false);
        m_liveShutterLent = false;
    }
    setUpChannel(channel);
    // The shutter stays as the live box left it: open.
    acquire(channel, Shutter::AsItIs);
    saveImageAsBmp(bitmapOf(channel));
    Q_EMIT liveFrameSaved(bitmapOf(channel));
    // An edited rate applies from the next frame.
    applyLiveRate(channel);
}

void CameraControl::timerDiaLive_Timer()
{
    liveTick(CameraChannel::Dia);
}

void CameraControl::timerEpiLive_Timer()
{
    liveTick(CameraChannel::Epi);
}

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
    // The queries share one list of failures, so the messages printed at the end stand in the
    // order of the calls.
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

// Returns the text to show, or nothing when the index is not a whole number or the camera refuses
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
