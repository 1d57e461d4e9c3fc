#pragma once

#include "camera/CameraDriver.h"
#include "camera/ChannelSetup.h"
#include "camera/StatusLog.h"
#include "common/BoundedNumber.h"
#include "common/FailureReport.h"
#include "common/ProgramPaths.h"
#include "microscope/Microscope.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class CameraSdk;
class TimeSource;
struct LastResult;

// What the camera's controller reads from, and sets in, its window while the live view
// and the cooling run on the window's timers: every tick reads the boxes afresh.
class CameraPanel
{
public:
    virtual ~CameraPanel() = default;

    // The channel's set-up boxes as they are now; the channel's EM Gain box follows its
    // EM gain ON box as it is read.
    virtual ChannelSettings channelSettings(CameraChannel channel) = 0;
    virtual QString liveRateText() const = 0;
    virtual bool liveTicked(CameraChannel channel) const = 0;
    // Changes the box only; the controller runs the box's click handling itself.
    virtual void setLiveTicked(CameraChannel channel, bool ticked) = 0;
    // The channel's live timer ticks every interval from now on; 0 stops it.
    virtual void setLiveInterval(CameraChannel channel, std::chrono::milliseconds interval) = 0;
    virtual QString targetTemperatureText() const = 0;
    // The channel's shutter delay box, milliseconds, as typed.
    virtual QString shutterDelayText(CameraChannel channel) const = 0;
};

// The camera behind its window, free of widgets: the driver layer and its status log,
// the channel set-up, the window's own microscope object for the shutters, single
// images and their files, cooling and the live view, camera information and shutting
// down. Every camera call goes through the driver, so its code is kept as the last
// result and any message about it is the driver's.
class CameraControl : public QObject
{
    Q_OBJECT

public:
    // Whether a single image opens and closes its channel's microscope shutter around
    // the exposure, or leaves the shutters as they are (the live view's frames).
    enum class Shutter { AroundImage, AsItIs };

    // The panel is the camera window, attached when it is made (setPanel).
    CameraControl(CameraSdk &sdk, MicroscopeFactory microscopes, TimeSource &time,
                  const ProgramPaths &paths, LastResult &lastResult,
                  CameraPanel *panel = nullptr, QObject *parent = nullptr);
    ~CameraControl() override;

    // The start-up: the current folder moves to the home folder, the banner, the
    // camera's initialisation, and a microscope object of the camera's own. Once: a
    // window opened again finds the camera as it left it.
    void start();

    void setPanel(CameraPanel *panel) { m_panel = panel; }
    bool hasPanel() const { return m_panel != nullptr; }

    void PrintStatusMsg(const QString &buffer);

    ChannelSetup::Taken setUpChannel(const ChannelSettings &settings);
    // An image of the pass: the channel's boxes as the panel holds them now, into the
    // camera, and the shutter delay, each read once and bounded with one line.
    struct ImageSetUp
    {
        ChannelSetup::Taken taken;
        std::int32_t shutterDelayMs = 0;
    };
    ImageSetUp setUpForImage(CameraChannel channel);
    // The binning the channel's boxes hold now, each from 1 to the detector's side.
    Binning binningFromPanel(CameraChannel channel) const;
    // One image, returning once it is complete. Around the image the shutter waits the
    // delay typed (milliseconds, bounded) between opening and the exposure.
    void acquire(CameraChannel channel, Shutter shutter, const QString &shutterDelayText = {});
    // The channel's test images: set-up, one image with the shutter, the bitmap and
    // both test TIFFs ("diatest.bmp", "diatestTiff.tif", "diatestTiffEx.tif" and the
    // "epi" ones).
    void acquireTestImages(CameraChannel channel, const ChannelSettings &settings,
                           const QString &shutterDelayText);
    // The same image saved as target, with only the bitmap beside it.
    void saveImage(CameraChannel channel, const ChannelSettings &settings,
                   const QString &shutterDelayText, const QString &target);
    // Relative names land in the current folder.
    bool saveImageAsBmp(const QString &file);
    bool saveImageAsTiff(const QString &file);
    bool saveImageAsTiffEx(const QString &file);

    // The acquisition pass's calls, each answering the camera's code.
    std::int32_t startAcquisition();
    std::int32_t waitForAcquisition();
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette);
    // The newest image's pixels, not saved; nullopt (told in the log) when there is none.
    std::optional<Frame> mostRecentImage() { return m_driver.mostRecentImage(); }

    // Cooling on (the target from the panel) or off; the ticks follow the sensor.
    void coolerClicked(bool on);
    void coolerTick();

    // The channel's live box was clicked: on, its shutter opens, the other channel's
    // closes and the other live box goes off; off, its shutter closes.
    void liveClicked(CameraChannel channel);
    // One live frame when the channel's live view is on, then the rate applies anew.
    void liveTick(CameraChannel channel);

    // The info dump replaces the status log; the four list lines are returned.
    QStringList cameraInformation();
    // The list line "Gain set to: ..." once the index typed is set; nullopt otherwise
    // (the reason in the status log).
    std::optional<QString> setPreAmpGain(const QString &indexText);
    // True when the camera has shut down: the program is to end.
    bool shutDown();

    static QString channelName(CameraChannel channel);
    static QString bitmapOf(CameraChannel channel);

    StatusLog &statusLog() { return m_log; }
    const CameraDriver &driver() const { return m_driver; }
    const ChannelSetup &channelSetup() const { return m_setup; }
    const ProgramPaths &paths() const { return m_paths; }
    Microscope *microscope() const { return m_scope.get(); }
    bool coolingOn() const { return m_cooling; }
    bool liveOn(CameraChannel channel) const;
    int measuredTemperature() const { return m_measured; }

Q_SIGNALS:
    // A message was added to the status log, or the log was replaced as a whole.
    void statusLine(const QString &buffer);
    void statusReplaced(const QString &text);
    // An image has started and the camera is busy with it until the wait that follows:
    // what the window has left to paint of the frame before can be painted meanwhile.
    void exposing();
    // The frame's files are saved, or were tried: the bitmap is to be shown.
    void frameSaved(const QString &bitmap);
    // The temperature to show while cooling: degrees C, or "???" when unread.
    void temperatureChanged(const QString &text);

private:
    void operateShutter(CameraChannel channel, bool open);
    CameraPanel &panel() const;
    BoundedNumber readShutterDelay(CameraChannel channel, const QString &text);
    std::int32_t shutterDelay(CameraChannel channel, const QString &text);
    void applyLiveRate(CameraChannel channel);
    std::int32_t targetTemperature(bool report);
    QByteArray palette() const;

    MicroscopeFactory m_microscopes;
    TimeSource &m_time;
    ProgramPaths m_paths;
    CameraPanel *m_panel = nullptr;
    StatusLog m_log;
    CameraDriver m_driver;
    ChannelSetup m_setup;
    std::shared_ptr<Microscope> m_scope;

    bool m_started = false;
    bool m_cooling = false;
    std::int32_t m_measured = 0; // degrees C, 0 before the first reading
    // A failed temperature reading is told once until a reading works again.
    FailureReport m_temperatureFailures;
    FailureReport m_targetBounds;
    bool m_diaLive = false;
    bool m_epiLive = false;
};
