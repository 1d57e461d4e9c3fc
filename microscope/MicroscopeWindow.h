#pragma once

#include "microscope/GridCalculator.h"
#include "microscope/Microscope.h"
#include "microscope/MicroscopeController.h"
#include "microscope/PositionList.h"
#include "microscope/PositionSubsets.h"
#include "microscope/StageSettings.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class OpenDialog;
class PositionListModel;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class SaveDialog;
class TextBox;
class TimeSource;

// The microscope window "Microscope": device controls (filter block, nosepiece, light
// path, lens note, shutters, lamp, stage speeds), the position list, the array
// position calculator, the position subsets and the scheduler's timing list.
//
// Creating it runs the start-up: the microscope object is created, the devices probed
// and reported, the selectors filled and set from the turrets, and the three 100 ms
// timers started. The position list is saved and loaded through the dialogs given,
// which start in `startFolder`. A microscope that cannot be created or a call that
// fails becomes a line in the status list; the window works on without it. What the
// handlers do with the microscope and the lists is the controller's; the window reads
// its boxes and shows what comes back.
class MicroscopeWindow : public QWidget, private MicroscopePanel
{
    Q_OBJECT

public:
    // A view of the microscope's controller, which outlives it: closed and opened again,
    // the window shows the list and the devices as they are.
    MicroscopeWindow(MicroscopeController &controller, TimeSource &time, SaveDialog &saveDialog,
                     OpenDialog &openDialog, QString startFolder, QWidget *parent = nullptr);
    // A window with a controller of its own.
    MicroscopeWindow(const MicroscopeFactory &factory, TimeSource &time, SaveDialog &saveDialog,
                     OpenDialog &openDialog, QString startFolder, QWidget *parent = nullptr);
    // On the platform's dialogs, starting in the program's home folder.
    MicroscopeWindow(const MicroscopeFactory &factory, TimeSource &time,
                     QWidget *parent = nullptr);
    ~MicroscopeWindow() override;

    // The positions the acquisition pass visits. Read it here; the window's own
    // procedures change it, together with lstPositions.
    PositionList &positions() { return m_controller.positions(); }
    const PositionList &positions() const { return m_controller.positions(); }
    // Replaces the whole list and shows it; false, with the list kept, when it cannot.
    bool setPositions(const QList<Position> &records);
    const PositionSubsets &subsets() const { return m_controller.subsets(); }
    const GridReferences &references() const { return m_controller.references(); }

    bool zDriveOn() const override;
    Microscope *microscope() { return m_controller.microscope(); }
    MicroscopeController &controller() { return m_controller; }
    // The Z drive option, the speed boxes and the subsets, as a resumed experiment
    // restores them.
    StageSettings stageSettings() const;
    void restoreStageSettings(const StageSettings &settings);

    void addStatus(const QString &line) override;
    void addAcquTiming(const QString &line);

    QString filterBlockText() const;
    QString nosepieceText() const;
    QString lensText() const;

    // One acquisition pass, run by whoever set the handler; nothing without one.
    void GoToPositions();
    void setGoToPositionsHandler(std::function<void()> handler);
    // The autofocus boxes, read as the pass reaches each position.
    bool autofocusOn() const;
    QString autofocusRangeText() const;
    QString autofocusImagesText() const;
    // Focuses at the stage's current place ("Focus now").
    void setFocusNowHandler(std::function<void()> handler);

    // Shows the stage's joystick window; the button "Stage joystick" is there only with
    // a handler (a simulated stage).
    void setJoystickHandler(std::function<void()> handler);

public Q_SLOTS:
    // Speed boxes to the drives, read back into the show boxes.
    void setXspeed();
    void setYspeed();

    void cbFBC_Click();
    void cbNosepiece_Click();
    void cbLightPath_Click();
    void cbLens_Click();
    // Turret slots, counted from 1.
    void FBCPosition(int index);
    void NosepiecePosition(int index);
    void LightPathPosition(int index);

    void cbDiaOpen_Click();
    void cbDiaClose_Click();
    void cbEpiOpen_Click();
    void cbEpiClose_Click();

    void shutterTimer_Timer();
    void TimerDiaLamp_Timer();
    void timerPosition_Timer();

    void btnAddPosition_Click();
    void Updateposition();
    void RemovePosition();
    void btnClearArray_Click();
    void btnPrintPositions_Click();
    // The list to and from a file a spreadsheet opens, through the dialogs.
    void btnSavePositions_Click();
    void btnLoadPositions_Click();
    void lstPositions_Click();
    void goToPosition(const Position &coordinates);
    void ClearCollection(PositionList &collection);

    void GetReferencePoint(GridPoint point);
    void GetArrayPositions();

    void btnSaveSubset_Click();
    void btnCallSubset_Click();
    void CallSubset(int SubIndex);
    void btnFocusNow_Click();

private:
    // The display of the position list follows the controller's changes.
    void positionAppended() override;
    void positionReplaced(int row) override;
    void positionRemoved(int row) override;
    void positionsReplaced() override;

    void buildControls();
    void startUp();
    void fillSelector(QComboBox *box, const QStringList &entries, const QString &defaultText,
                      std::optional<Scope::Device> turret);
    void setSpeed(Scope::Device drive, QLineEdit *from, QLineEdit *show, const QString &what);
    // The selected row of lstPositions, -1 when none.
    int selectedRow() const;

    MicroscopeWindow(MicroscopeController *shared, std::unique_ptr<MicroscopeController> own,
                     TimeSource &time, SaveDialog &saveDialog, OpenDialog &openDialog,
                     QString startFolder, QWidget *parent);

    TimeSource &m_time;
    SaveDialog &m_saveDialog;
    OpenDialog &m_openDialog;
    const QString m_startFolder;
    std::unique_ptr<MicroscopeController> m_ownController;
    MicroscopeController &m_controller;
    std::function<void()> m_goToPositions;
    std::function<void()> m_showJoystick;
    std::function<void()> m_focusNow;
    QCheckBox *m_cbAutofocus = nullptr;
    QLineEdit *m_tbAFRange = nullptr;
    QLineEdit *m_tbAFImages = nullptr;
    QPushButton *m_btnJoystick = nullptr;
    // Set while the window itself changes lstPositions: a selection that changes then
    // is not the operator's and moves nothing.
    bool m_listChanging = false;

    QListWidget *m_lstStatus = nullptr;
    QListWidget *m_lstAcquTiming = nullptr;
    QComboBox *m_cbFBC = nullptr;
    QComboBox *m_cbNosepiece = nullptr;
    QComboBox *m_cbLightPath = nullptr;
    QComboBox *m_cbLens = nullptr;
    QRadioButton *m_cbDiaOpen = nullptr;
    QRadioButton *m_cbDiaClose = nullptr;
    QRadioButton *m_cbEpiOpen = nullptr;
    QRadioButton *m_cbEpiClose = nullptr;
    QLineEdit *m_tbDiaLampVolts = nullptr;
    QLineEdit *m_tbXspeed = nullptr;
    QLineEdit *m_tbYspeed = nullptr;
    QLineEdit *m_tbShowXspeed = nullptr;
    QLineEdit *m_tbShowYspeed = nullptr;
    QTimer *m_shutterTimer = nullptr;
    QTimer *m_timerDiaLamp = nullptr;
    QTimer *m_timerPosition = nullptr;

    QListView *m_lstPositions = nullptr;
    PositionListModel *m_positionModel = nullptr;
    TextBox *m_tbXYZPosition = nullptr;
    TextBox *m_tbCurrentXYZ = nullptr;
    QRadioButton *m_obZdriveON = nullptr;
    QRadioButton *m_obZdriveOFF = nullptr;

    std::array<QLineEdit *, 9> m_tbPoints{};
    QLineEdit *m_tbrAB = nullptr;
    QLineEdit *m_tbrBC = nullptr;
    QLineEdit *m_tbc12 = nullptr;
    QLineEdit *m_tbc23 = nullptr;

    QComboBox *m_cbSubset = nullptr;
    QLineEdit *m_tbRowFrom = nullptr;
    QLineEdit *m_tbRowTo = nullptr;
    QLineEdit *m_tbColumnFrom = nullptr;
    QLineEdit *m_tbColumnTo = nullptr;
};
