#pragma once

#include "microscope/GridCalculator.h"
#include "microscope/Microscope.h"
#include "microscope/MicroscopeController.h"
#include "microscope/PositionList.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class OpenDialog;
class PositionListModel;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class MessageListView;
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
// A view of the microscope's controller, which is started up before and outlives it:
// made, the window shows the controller's settings, its kept status and timing lines
// and the list, fills the selectors and starts the three 100 ms timers. Its boxes write
// into the controller as they change. The position list is saved and loaded through
// the dialogs given, which start in `startFolder`. What the handlers do with the
// microscope and the lists is the controller's; the window shows what comes back.
class MicroscopeWindow : public QWidget
{
    Q_OBJECT

public:
    MicroscopeWindow(MicroscopeController &controller, TimeSource &time, SaveDialog &saveDialog,
                     OpenDialog &openDialog, QString startFolder, QWidget *parent = nullptr);
    // On the platform's dialogs, starting in the program's home folder.
    MicroscopeWindow(MicroscopeController &controller, TimeSource &time,
                     QWidget *parent = nullptr);

    // One acquisition pass, run by whoever set the handler; nothing without one.
    void GoToPositions();
    void setGoToPositionsHandler(std::function<void()> handler);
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
    // The name box's text to the selected position; without one, it waits for the
    // next position added.
    void tbPositionName_Edited();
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
    // The counts of a plate chosen in cbPlateSize (an index of GridCalculator::Plates).
    void cbPlateSize_Click(int index);

    void btnSaveSubset_Click();
    void btnCallSubset_Click();
    void CallSubset(int SubIndex);
    void btnFocusNow_Click();

private:
    // The display of the position list follows the controller's changes.
    void positionAppended();
    void positionReplaced(int row);
    void positionRemoved(int row);
    void positionsReplaced();

    void buildControls();
    // What the controller holds and has said into the boxes and lists, the selectors
    // filled, the timers started; from then on the window follows the controller.
    void load();
    // The boxes write into the controller as they change.
    void connectSettings();
    // The controller's settings into the boxes that show otherwise; restored, the Z
    // drive option is chosen whichever it is.
    void showSettings(bool restored);
    // Filled with the entries, showing the text (on the turret's slot when it has one).
    void showSelector(QComboBox *box, const QString &text, std::optional<int> slot = {});
    void addStatus(const QString &line);
    // The selected row of lstPositions, -1 when none.
    int selectedRow() const;
    // The name box shows the selected position's name, "pos<n>" in grey for one
    // without; with none selected, the name typed for the next position, or its
    // "pos<n>". A name being typed stays unless `chosen`: another row was chosen.
    void showName(bool chosen);

    TimeSource &m_time;
    SaveDialog &m_saveDialog;
    OpenDialog &m_openDialog;
    const QString m_startFolder;
    MicroscopeController &m_controller;
    std::function<void()> m_goToPositions;
    std::function<void()> m_showJoystick;
    std::function<void()> m_focusNow;
    QCheckBox *m_cbAutofocus = nullptr;
    QLineEdit *m_tbAFRange = nullptr;
    QLineEdit *m_tbAFImages = nullptr;
    QLineEdit *m_tbAFMaxDrift = nullptr;
    QPushButton *m_btnJoystick = nullptr;
    // Set while the window itself changes lstPositions: a selection that changes then
    // is not the operator's and moves nothing.
    bool m_listChanging = false;
    // Set while the window shows the controller's settings: the boxes' changes then are
    // the controller's own.
    bool m_showing = false;

    MessageListView *m_lstStatus = nullptr;
    MessageListView *m_lstAcquTiming = nullptr;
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
    QLineEdit *m_tbPositionName = nullptr;
    TextBox *m_tbXYZPosition = nullptr;
    TextBox *m_tbCurrentXYZ = nullptr;
    QRadioButton *m_obZdriveON = nullptr;
    QRadioButton *m_obZdriveOFF = nullptr;

    std::array<QLineEdit *, 9> m_tbPoints{};
    QLineEdit *m_tbrAB = nullptr;
    QLineEdit *m_tbrBC = nullptr;
    QLineEdit *m_tbc12 = nullptr;
    QLineEdit *m_tbc23 = nullptr;
    QCheckBox *m_cbNameWells = nullptr;
    QComboBox *m_cbPlateSize = nullptr;

    QComboBox *m_cbSubset = nullptr;
    QLineEdit *m_tbRowFrom = nullptr;
    QLineEdit *m_tbRowTo = nullptr;
    QLineEdit *m_tbColumnFrom = nullptr;
    QLineEdit *m_tbColumnTo = nullptr;
};
