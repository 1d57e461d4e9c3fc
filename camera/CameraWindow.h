#pragma once

#include "camera/CameraControl.h"
#include "camera/CameraSettings.h"
#include "camera/ChannelSetup.h"
#include "camera/FramePreview.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class MessageListView;
class QPlainTextEdit;
class QTimer;
class SaveDialog;

// The camera window "Camera": test and live images of the Dia and Epi channels,
// saving, cooling, camera information and shutting the camera down. What the handlers
// do with the camera is the controller's: the window writes the controller's settings as
// its boxes change, shows them when made and whenever they change, and shows what comes
// back.
class CameraWindow : public QWidget
{
    Q_OBJECT

public:
    // A view of the camera's controller, which outlives it: closed and opened again, the
    // window shows the camera as it is. Creating it runs the controller's start-up when
    // nothing did before.
    CameraWindow(CameraControl &control, SaveDialog &dialog, QWidget *parent = nullptr);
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

    void PrintStatusMsg(const QString &buffer);

    // Waits until the live frame handed over last is ready to show: the picture the next
    // exposure shows (the window never waits for it itself, it shows the last one ready).
    void finishLiveFrame();

public Q_SLOTS:
    void btnAcquireDia_Click();
    void btnAcquireEpi_Click();
    void btnSaveDia_Click();
    void btnSaveEpi_Click();
    void cbEMGainDia_Click();
    void cbEMGainEpi_Click();
    void cbDisplaySelect_Click();
    void cbCooler_Click();
    void cbDiaLive_Click();
    void cbEpiLive_Click();
    void btnGetInfo_Click();
    void btnPreAmpGain_Click();
    void btnClose_Click();

Q_SIGNALS:
    // The camera has shut down: the whole program ends.
    void programEndRequested();

private:
    // One channel's column of boxes and its live box.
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
    };

    void buildControls();
    void load();
    ChannelBoxes &boxes(CameraChannel channel);
    // The boxes show the controller's values; while they change, nothing is written back.
    void showSettings();
    // An edit goes into the controller at once.
    void writeEdits();
    void channelEdited(const ChannelBoxes &ch);
    // As a read of the channel's settings leaves it: enabled and editable while EM gain is
    // on, disabled and read-only while it is off.
    void emGainFollows(CameraChannel channel, bool on);
    void acquire(CameraChannel channel, int shutter);
    void saveButton(CameraChannel channel);
    void emGainClick(ChannelBoxes &ch);
    // The status box follows the log lazily: statusBoxBehind asks for one catch-up at
    // the next turn of the event loop, updateStatusBox makes it.
    void statusBoxBehind();
    void updateStatusBox();
    // A live frame is painted while the next one exposes and reads out, not between the
    // two: holdPaint keeps the image box and the status box from painting until
    // releasePaint, which the next exposure calls, or the event loop's next turn when no
    // frame follows at once. The frame's bitmap is read and scaled to the box on the
    // preview's thread meanwhile; the box shows the last one ready.
    void holdPaint();
    void releasePaint(bool now);
    void liveFrameReady();
    void showReadyFrame();
    // Loads the file into the box; false, with the line "Error: cannot display ...",
    // when it cannot be read as a picture.
    bool showPicture(QLabel *imgTarget, const QString &file);

    SaveDialog &m_dialog;
    CameraControl &m_control;
    bool m_showing = false;

    ChannelBoxes m_dia;
    ChannelBoxes m_epi;

    QPlainTextEdit *m_statusBox = nullptr;
    MessageListView *m_info = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_image2 = nullptr;
    QLineEdit *m_setTemp = nullptr;
    QLineEdit *m_actualTemp = nullptr;
    QCheckBox *m_cooler = nullptr;
    QLineEdit *m_liveRefresh = nullptr;
    QLineEdit *m_imageSize = nullptr;
    QCheckBox *m_displaySelect = nullptr;
    QComboBox *m_trigger = nullptr;
    QComboBox *m_shutterTtl = nullptr;
    QLineEdit *m_shutterTime = nullptr;
    QLineEdit *m_preAmpGain = nullptr;

    bool m_paintHeld = false;
    FramePreview *m_preview = nullptr;
    std::optional<FramePreview::Ready> m_readyFrame; // made ready, not shown yet
    QTimer *m_releasePaint = nullptr;

    bool m_statusBoxPosted = false;
    bool m_statusBoxRebuild = false;
    std::uint64_t m_statusBoxShown = 0; // lines of the log the box has taken
};
