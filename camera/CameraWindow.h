#pragma once

#include "camera/CameraDriver.h"
#include "camera/ChannelSetup.h"
#include "camera/StatusLog.h"
#include "common/ProgramPaths.h"
#include "microscope/Microscope.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class CameraSdk;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class SaveDialog;
class TimeSource;
struct LastResult;

// The camera window "Camera": test and live images of the Dia and Epi channels,
// saving, cooling, camera information and shutting the camera down. Creating it is
// its start-up: the current folder moves to the home folder, the camera is
// initialised and the window gets a microscope object of its own for the shutters.
class CameraWindow : public QWidget
{
    Q_OBJECT

public:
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

    StatusLog &statusLog() { return m_log; }
    const CameraDriver &driver() const { return m_driver; }
    const ChannelSetup &channelSetup() const { return m_setup; }
    int measuredTemperature() const { return m_measured; }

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
    struct Channel
    {
        QString name; // "Dia", "Epi"
        Scope::Device shutterDevice = Scope::Device::DiaShutter;
        QString bitmap;
        QString tiff;
        QString tiffEx;
        QLineEdit *exposure = nullptr;
        QLineEdit *shutter = nullptr;
        QLineEdit *hbin = nullptr;
        QLineEdit *vbin = nullptr;
        QCheckBox *emGainOn = nullptr;
        QLineEdit *emGain = nullptr;
        QComboBox *emMode = nullptr;
        QCheckBox *live = nullptr;
        QTimer *liveTimer = nullptr;
        int liveFlag = 0;
    };

    void buildControls();
    void load();
    void setUpChannel(Channel &channel);
    void acquire(Channel &channel, int shutter);
    void acquireButton(Channel &channel);
    void saveButton(Channel &channel);
    void emGainClick(Channel &channel);
    void liveClick(Channel &channel, Channel &other);
    void liveTick(Channel &channel);
    void setLiveInterval(Channel &channel);
    std::int32_t shutterDelay(const Channel &channel);
    // The status box follows the log lazily: statusBoxBehind asks for one catch-up at
    // the next turn of the event loop, updateStatusBox makes it.
    void statusBoxBehind();
    void updateStatusBox();
    void saveTiffEx(const QString &filename);
    void reportSave(const QString &filename, std::int32_t code);
    void operateShutter(Scope::Device shutter, bool open);
    std::int32_t targetTemperature(bool report);
    QByteArray palette() const;

    CameraSdk &m_sdk;
    MicroscopeFactory m_microscopes;
    TimeSource &m_time;
    SaveDialog &m_dialog;
    ProgramPaths m_paths;
    StatusLog m_log;
    CameraDriver m_driver;
    ChannelSetup m_setup;
    std::shared_ptr<Microscope> m_scope;

    Channel m_dia;
    Channel m_epi;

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

    int m_coolingFlag = 0;
    std::int32_t m_measured = 0;
    bool m_temperatureFailing = false;
    QString m_targetTextReported;
    bool m_statusBoxPosted = false;
    bool m_statusBoxRebuild = false;
    std::uint64_t m_statusBoxShown = 0; // lines of the log the box has taken
};
