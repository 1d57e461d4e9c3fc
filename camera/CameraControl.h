#pragma once

#include "camera/CameraDriver.h"
#include "camera/CameraSettings.h"
#include "camera/ChannelSetup.h"
#include "camera/StatusLog.h"
#include "common/BoundedNumber.h"
#include "common/FailureReport.h"
#include "common/ProgramPaths.h"
#include "microscope/Microscope.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CameraSdk;
class QTimer;
class TimeSource;
struct LastResult;

// The camera, free of widgets: the driver layer and its status log, the channels'
// settings as typed, the channel set-up, the camera's own microscope object for the
// shutters, single images and their files, cooling and the live view on their timers,
// camera information and shutting down. Every camera call goes through the driver, so
// its code is kept as the last result and any message about it is the driver's. A window
// is a view: it writes the settings as its boxes change and shows what the signals tell.
class CameraControl : public QObject
{
    Q_OBJECT

public:
    // Whether a single image opens and closes its channel's microscope shutter around
    // the exposure, or leaves the shutters as they are (the live view's frames).
    enum class Shutter { AroundImage, AsItIs };

    CameraControl(CameraSdk &sdk, MicroscopeFactory microscopes, TimeSource &time,
                  const ProgramPaths &paths, LastResult &lastResult, QObject *parent = nullptr);
    ~CameraControl() override;

    // The start-up: the current folder moves to the home folder, the banner, the
    // camera's initialisation, a microscope object of the camera's own, and the cooler's
    // and the live views' timers running from then on. Once: a window opened later finds
    // the camera as it is.
    void start();

    // The settings as typed, the window's initial contents before any edit.
    static CameraSettings initialSettings();
    // The entries of an EM type box.
    static QStringList emTypes();

    // Every image, live frame and cooling tick reads these afresh: an edit counts from
    // the next read.
    const CameraSettings &settings() const { return m_settings; }
    const CameraChannelBoxes &channelBoxes(CameraChannel channel) const;
    void setChannelBoxes(CameraChannel channel, const CameraChannelBoxes &boxes);
    // Both channels as a state file kept them (an experiment taken up again). A mode that
    // is not one of the EM types keeps the channel's mode: the set-up would refuse it.
    void restore(const CameraSettings &settings);
    // Whether an experiment runs. While it does, its passes own the shutters and the
    // light: the live view takes no frames of its own and shows instead the run's
    // images of its channel as they are saved, and opens its shutter again once the
    // run is over. Without it the live view knows of no run.
    void setRunGoing(std::function<bool()> going) { m_runGoing = std::move(going); }
    // The live view's rate, milliseconds between frames, as typed.
    QString liveRateText() const { return m_liveRate; }
    void setLiveRateText(const QString &text);
    // The cooling target, degrees C, as typed.
    QString targetTemperatureText() const { return m_target; }
    void setTargetTemperatureText(const QString &text);
    // The live boxes' ticks. Setting one changes the value only: liveClicked is the
    // box's click handling.
    bool liveTicked(CameraChannel channel) const;
    void setLiveTicked(CameraChannel channel, bool ticked);
    // The EM gain ON tick of the channel's latest read; nullopt before any.
    std::optional<bool> emGainAsRead(CameraChannel channel) const;
    // The temperature as last told: degrees C, or "???" when unread.
    QString temperatureText() const { return m_temperatureText; }

    void PrintStatusMsg(const QString &buffer);

    // SetCameraDia, SetCameraEpi: the channel's settings as they are now, into the camera.
    ChannelSetup::Taken setUpChannel(CameraChannel channel);
    // An image of the pass: the channel's settings as they are now, into the camera, and
    // the shutter delay, each read once and bounded with one line.
    struct ImageSetUp
    {
        ChannelSetup::Taken taken;
        std::int32_t shutterDelayMs = 0;
    };
    ImageSetUp setUpForImage(CameraChannel channel);
    // The binning the channel's settings hold now, each from 1 to the detector's side.
    Binning binning(CameraChannel channel);
    // One image, returning once it is complete. Around the image the shutter waits the
    // channel's delay (milliseconds, bounded) between opening and the exposure.
    void acquire(CameraChannel channel, Shutter shutter);
    // The channel's test images: set-up, one image with the shutter, the bitmap and
    // both test TIFFs ("diatest.bmp", "diatestTiff.tif", "diatestTiffEx.tif" and the
    // "epi" ones). The TIFFs carry what is known of the image: its channel, the exposure
    // the camera took, its time, and the stage as the camera's microscope reads it.
    void acquireTestImages(CameraChannel channel);
    // The same image saved as target, with only the bitmap beside it.
    void saveImage(CameraChannel channel, const QString &target);
    // Relative names land in the current folder. A TIFF carries the metadata where it is
    // given, as its own (its file name and identity are set here).
    bool saveImageAsBmp(const QString &file);
    bool saveImageAsTiff(const QString &file, std::optional<ImageMetadata> metadata = {});
    bool saveImageAsTiffEx(const QString &file, std::optional<ImageMetadata> metadata = {});

    // The acquisition pass's calls, each answering the camera's code. An image saved
    // while its channel's live view is on is shown there too. A wait that failed, or a
    // save that found the camera still acquiring, leaves the camera idle again, so that
    // one failure costs one image: its acquisition is aborted and the camera waited for
    // (bounded) until it is idle.
    std::int32_t startAcquisition();
    std::int32_t waitForAcquisition();
    // The metadata, where given, goes into the file as it is.
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette,
                          const ImageMetadata *metadata = nullptr);
    // The newest image's pixels, not saved; nullopt (told in the log) when there is none.
    std::optional<Frame> mostRecentImage() { return m_driver.mostRecentImage(); }

    // Cooling on (to the target) or off; the cooler's ticks follow the sensor.
    void coolerClicked(bool on);

    // The channel's live box was clicked: ticked, its shutter opens, the other channel's
    // closes and the other live box goes off; unticked, its shutter closes.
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

public Q_SLOTS:
    // The timers' handlers: each acts only while its cooling or live view is on.
    void timerCooler_Timer();
    void timerDiaLive_Timer();
    void timerEpiLive_Timer();

Q_SIGNALS:
    // A message was added to the status log, or the log was replaced as a whole.
    void statusLine(const QString &buffer);
    void statusReplaced(const QString &text);
    // A setting or a live box's tick changed: a view shows them again.
    void settingsChanged();
    // The channel's settings were read with its EM gain ON box ticked or not: the
    // channel's EM Gain box follows.
    void emGainRead(CameraChannel channel, bool on);
    // An image has started and the camera is busy with it until the wait that follows:
    // what the window has left to paint of the frame before can be painted meanwhile.
    void exposing();
    // A single image's files are saved, or were tried: the bitmap is to be shown.
    void frameSaved(const QString &bitmap);
    // A live frame's bitmap is saved, or was tried: to be shown while the next exposes.
    void liveFrameSaved(const QString &bitmap);
    // The temperature to show while cooling: degrees C, or "???" when unread.
    void temperatureChanged(const QString &text);

private:
    void backToIdle(std::int32_t failure);
    CameraChannelBoxes &boxesOf(CameraChannel channel);
    ChannelSettings readChannel(CameraChannel channel);
    void operateShutter(CameraChannel channel, bool open);
    BoundedNumber readShutterDelay(CameraChannel channel);
    void applyLiveRate(CameraChannel channel);
    bool runGoing() const { return m_runGoing && m_runGoing(); }
    // An image not of the live view's own is to be taken: the live view's shutter is
    // shut and left to it, until the live view's next frame of its own opens it again.
    void lendLiveShutter();
    QTimer *liveTimer(CameraChannel channel) const;
    std::int32_t targetTemperature(bool report);
    QByteArray palette() const;
    // What is known of a single image about to be taken with the channel's set-up.
    ImageMetadata singleImageMetadata(CameraChannel channel, const ChannelSetup::Taken &taken);

    MicroscopeFactory m_microscopes;
    TimeSource &m_time;
    LastResult &m_lastResult;
    ProgramPaths m_paths;
    StatusLog m_log;
    CameraDriver m_driver;
    ChannelSetup m_setup;
    std::shared_ptr<Microscope> m_scope;

    CameraSettings m_settings = initialSettings();
    QString m_liveRate = QStringLiteral("10");
    QString m_target = QStringLiteral("-20");
    bool m_diaTicked = false;
    bool m_epiTicked = false;
    std::optional<bool> m_diaEmGainRead;
    std::optional<bool> m_epiEmGainRead;

    QTimer *m_coolerTimer = nullptr;
    QTimer *m_diaLiveTimer = nullptr;
    QTimer *m_epiLiveTimer = nullptr;

    bool m_started = false;
    bool m_cooling = false;
    std::int32_t m_measured = 0; // degrees C, 0 before the first reading
    QString m_temperatureText = QStringLiteral("???");
    // A failed temperature reading is told once until a reading works again.
    FailureReport m_temperatureFailures;
    FailureReport m_targetBounds;
    bool m_diaLive = false;
    bool m_epiLive = false;
    std::function<bool()> m_runGoing;
    bool m_liveShutterLent = false;
    bool m_toldRunImages = false;
    // The channel of the image set up last, which the pass saves next.
    CameraChannel m_imageChannel = CameraChannel::Dia;
};
