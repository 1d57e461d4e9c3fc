/*
 * Passes the experiment's stage, camera and valve calls on to the instruments' controllers,
 * converting types where the two sides differ. A stage call first asks m_controller() for the
 * controller, which may have to be made then; camera and valve calls reach objects that already
 * exist. More than forwarding happens in the channel set-up, the frame size, the hand-over of the
 * last image and the valve switch.
 */
#include "app/InstrumentPorts.h"

#include "camera/CameraControl.h"
#include "common/BoundedNumber.h"
#include "microscope/MicroscopeController.h"
#include "valves/ValveStation.h"

#include <algorithm>

namespace {

CameraChannel cameraChannel(Channel channel)
{
    // Any channel other than Dia is taken as Epi, so a new Channel value needs a case here.
    return channel == Channel::Dia ? CameraChannel::Dia : CameraChannel::Epi;
}

} // namespace

// --- stage ---

const PositionList &StageAdapter::positions() const
{
    return m_controller().positions();
}

bool StageAdapter::setPositions(const QList<Position> &records)
{
    return m_controller().setPositions(records);
}

Microscope *StageAdapter::microscope()
{
    return m_controller().microscope();
}

// Const, yet it may make and start the controller: a std::function can be called through a const
// object whatever its target does.
StageSettings StageAdapter::settings() const
{
    return m_controller().settings();
}

void StageAdapter::setXspeed()
{
    m_controller().setXspeed();
}

void StageAdapter::setYspeed()
{
    m_controller().setYspeed();
}

void StageAdapter::setStoredZ(int positionNumber, double z)
{
    m_controller().setStoredZ(positionNumber, z);
}

void StageAdapter::addAcquTiming(const QString &line)
{
    m_controller().addAcquTiming(line);
}

void StageAdapter::restore(const StageSettings &settings)
{
    m_controller().restore(settings);
}

// --- camera ---

ChannelTaken CameraAdapter::setUpChannel(Channel channel)
{
    const CameraControl::ImageSetUp setUp = m_control.setUpForImage(cameraChannel(channel));
    ChannelTaken taken;
    taken.ok = setUp.taken.ok;
    taken.code = setUp.taken.code;
    taken.words = setUp.taken.words;
    // A negative exposure becomes zero: -1 gives 0 ms, 250 stays 250 ms. The shutter delay is
    // passed on unclamped.
    taken.exposure = std::chrono::milliseconds(std::max(setUp.taken.exposureMs, 0));
    taken.shutterDelay = std::chrono::milliseconds(setUp.shutterDelayMs);
    taken.bounds = setUp.taken.bounds;
    return taken;
}

std::optional<FrameSize> CameraAdapter::frameSize(Channel channel) const
{
    const CameraDriver &driver = m_control.driver();
    // Without a positive detector size there is no frame to describe. Otherwise each side is
    // divided by its own binning: 1000 by 800 pixels at 2 by 2 gives 500 by 400.
    if (driver.detectorWidth() <= 0 || driver.detectorHeight() <= 0)
        return std::nullopt;
    const Binning binning = m_control.binning(cameraChannel(channel));
    return FrameSize{driver.detectorWidth() / binning.h, driver.detectorHeight() / binning.v};
}

std::optional<FocusImage> CameraAdapter::lastImage()
{
    std::optional<Frame> frame = m_control.mostRecentImage();
    if (!frame)
        return std::nullopt;
    // The frame is this function's own local, so its pixels can be moved out rather than copied.
    return FocusImage{frame->width, frame->height, std::move(frame->pixels)};
}

std::optional<CameraSettings> CameraAdapter::cameraSettings() const
{
    return m_control.settings();
}

void CameraAdapter::restoreCameraSettings(const CameraSettings &settings)
{
    m_control.restore(settings);
}

std::int32_t CameraAdapter::startAcquisition()
{
    return m_control.startAcquisition();
}

std::int32_t CameraAdapter::waitForAcquisition()
{
    return m_control.waitForAcquisition();
}

std::int32_t CameraAdapter::saveTiff(const QByteArray &path, const QByteArray &palette)
{
    return m_control.saveTiff(path, palette);
}

std::int32_t CameraAdapter::saveTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                              const ImageMetadata &metadata)
{
    return m_control.saveTiff(path, palette, &metadata);
}

// --- valves ---

ValveOutcome ValveAdapter::valveSwitch2To1(int case1, int case2)
{
    // The number passed on is the medium to switch to, not the one being left.
    return switchTo(1, case1, case2);
}

ValveOutcome ValveAdapter::valveSwitch1To2(int case1, int case2)
{
    return switchTo(2, case1, case2);
}

ValveOutcome ValveAdapter::switchTo(int medium, int case1, int case2)
{
    // A switch sets the window's line boxes: the window is made for it, as for any
    // reading of them.
    if (m_station.board().isEnabled() && !m_station.readyToSwitch()) {
        Q_ASSERT_X(false, "ValveAdapter", "no line boxes to switch");
        return {false, QStringLiteral("the valve controller has no line boxes to switch")};
    }
    const std::optional<QString> failure = m_station.controller().switchNow(medium, case1, case2);
    // switchNow() reports by exception: a string is the reason it failed, nullopt means it worked,
    // which becomes a default ValveOutcome.
    if (failure)
        return {false, *failure};
    return {};
}

bool ValveAdapter::isConnected() const
{
    return m_station.board().isEnabled();
}

std::optional<ValveSettings> ValveAdapter::valveSettings() const
{
    return m_station.settings();
}

bool ValveAdapter::restoreValveSettings(const ValveSettings &settings)
{
    return m_station.restore(settings);
}
