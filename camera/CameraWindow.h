#pragma once

#include "camera/CameraControl.h"
#include "camera/CameraSettings.h"
#include "camera/ChannelSetup.h"
#include "camera/StatusLog.h"
#include "common/ProgramPaths.h"
#include "microscope/Microscope.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

class CameraSdk;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTimer;
class SaveDialog;
class TimeSource;
struct LastResult;

// The camera window "Camera": test and live images of the Dia and Epi channels,
// saving, cooling, camera information and shutting the camera down. Creating it is
// its start-up: the current folder moves to the home folder, the camera is
// initialised and the window gets a microscope object of its own for the shutters.
// What the handlers do with the camera is the controller's; the window reads its
// boxes and shows what comes back.
class CameraWindow : public QWidget, private CameraPanel
{
    Q_OBJECT

public:
    // A view of the camera's controller, which outlives it: closed and opened again, the
    // window shows the camera as it is. Creating it runs the controller's start-up when
    // no window did before.
    CameraWindow(CameraControl &control, SaveDialog &dialog, QWidget *parent = nullptr);
    // A window with a controller of its own.
    CameraWindow(CameraSdk &sdk, const MicroscopeFactory &microscopes, TimeSource &time,
                 SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
                 QWidget *parent = nullptr);
    ~CameraWindow() override;

    // Load a channel's settings into the camera.
    void SetCameraDia();
    void SetCameraEpi();
    // One image; shutter 1 opens and closes the channel's microscope shutter around it.
    void AcquireDia(int shutter);
    void AcquireEpi(int shutter);
    // Shows a bitmap file in the image box as a square of the window's height times
    // the image size factor, no larger than the screen (or the window) can show.
    void DisplayImage(QLabel *imgTarget, const QString &strPictureFileName);
    void SaveImageAsBmp(const QString &filename);
    void SaveImageAsTiff(const QString &filename);

    // The timing boxes the acquisition pass reads, in milliseconds.
    QString shutterDiaText() const;
    QString diaExposureText() const;
    QString shutterEpiText() const;
    QString epiExposureText() const;

    void PrintStatusMsg(const QString &buffer);

    // The channels' boxes as typed, and set back (an experiment taken up again).
    CameraSettings boxTexts() const;
    void setBoxTexts(const CameraSettings &settings);

    StatusLog &statusLog() { return m_control.statusLog(); }
    CameraControl &control() { return m_control; }
    const CameraDriver &driver() const { return m_control.driver(); }
    const ChannelSetup &channelSetup() const { return m_control.channelSetup(); }
    int measuredTemperature() const { return m_control.measuredTemperature(); }

public Q_SLOTS:
    void btnAcquireDia_Click();
    void btnAcquireEpi_Click();
    void btnSaveDia_Click();
    void btnSaveEpi_Click();
    void cbEMGainDia_Click();
    void cbEMGainEpi_Click();
    void cbDisplaySelect_Click();
    void cbCooler_Click();
    void timerCooler_Timer();
    void cbDiaLive_Click();
    void cbEpiLive_Click();
    void timerDiaLive_Timer();
    void timerEpiLive_Timer();
    void btnGetInfo_Click();
    void btnPreAmpGain_Click();
    void btnClose_Click();

Q_SIGNALS:
    // The camera has shut down: the whole program ends.
    void programEndRequested();

private:
    // One channel's column of boxes, its live box and its live timer.
    struct ChannelBoxes
    {
        CameraChannel channel = CameraChannel::Dia;
        QLineEdit *exposure = nullptr;
        QLineEdit *shutter = nullptr;
        QLineEdit *hbin = nullptr;
        QLineEdit *vbin = nullptr;
        QCheckBox *emGainOn = nullptr;
        QLineEdit *emGain = nullptr;
        QComboBox *emMode = nullptr;
        QCheckBox *live = nullptr;
        QTimer *liveTimer = nullptr;
    };

    ChannelSettings channelSettings(CameraChannel channel) override;
    QString liveRateText() const override;
    bool liveTicked(CameraChannel channel) const override;
    void setLiveTicked(CameraChannel channel, bool ticked) override;
    void setLiveInterval(CameraChannel channel, std::chrono::milliseconds interval) override;
    QString targetTemperatureText() const override;
    QString shutterDelayText(CameraChannel channel) const override;

    void buildControls();
    void load();
    ChannelBoxes &boxes(CameraChannel channel);
    const ChannelBoxes &boxes(CameraChannel channel) const;
    ChannelSettings readSettings(ChannelBoxes &ch);
    void acquire(ChannelBoxes &ch, int shutter);
    void acquireButton(ChannelBoxes &ch);
    void saveButton(ChannelBoxes &ch);
    void emGainClick(ChannelBoxes &ch);
    // The status box follows the log lazily: statusBoxBehind asks for one catch-up at
    // the next turn of the event loop, updateStatusBox makes it.
    void statusBoxBehind();
    void updateStatusBox();
    // A live frame is painted while the next one exposes and reads out, not between the
    // two: holdPaint keeps the image box and the status box from painting until
    // releasePaint, which the next exposure calls, or the event loop's next turn when no
    // frame follows at once.
    void holdPaint();
    void releasePaint(bool now);
    // Loads the file into the box; false, with the line "Error: cannot display ...",
    // when it cannot be read as a picture.
    bool showPicture(QLabel *imgTarget, const QString &file);

    CameraWindow(CameraControl *shared, std::unique_ptr<CameraControl> own, SaveDialog &dialog,
                 QWidget *parent);

    SaveDialog &m_dialog;
    std::unique_ptr<CameraControl> m_ownControl;
    CameraControl &m_control;

    ChannelBoxes m_dia;
    ChannelBoxes m_epi;

    QPlainTextEdit *m_statusBox = nullptr;
    QListWidget *m_info = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_image2 = nullptr;
    QLineEdit *m_setTemp = nullptr;
    QLineEdit *m_actualTemp = nullptr;
    QCheckBox *m_cooler = nullptr;
    QTimer *m_coolerTimer = nullptr;
    QLineEdit *m_liveRefresh = nullptr;
    QLineEdit *m_imageSize = nullptr;
    QCheckBox *m_displaySelect = nullptr;
    QComboBox *m_trigger = nullptr;
    QComboBox *m_shutterTtl = nullptr;
    QLineEdit *m_shutterTime = nullptr;
    QLineEdit *m_preAmpGain = nullptr;

    bool m_inLiveTick = false;
    bool m_paintHeld = false;
    QString m_heldPicture; // the live frame's bitmap, read when the paint is released
    QTimer *m_releasePaint = nullptr;

    bool m_statusBoxPosted = false;
    bool m_statusBoxRebuild = false;
    std::uint64_t m_statusBoxShown = 0; // lines of the log the box has taken
};
