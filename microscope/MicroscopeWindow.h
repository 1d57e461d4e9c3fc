#pragma once

#include "microscope/GridCalculator.h"
#include "microscope/Microscope.h"
#include "microscope/PositionList.h"
#include "microscope/PositionSubsets.h"

#include <QHash>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class TextBox;
class TimeSource;

// The microscope window "Microscope": device controls (filter block, nosepiece, light
// path, lens note, shutters, lamp, stage speeds), the position list, the array
// position calculator, the position subsets and the scheduler's timing list.
//
// Creating it runs the start-up: the microscope object is created, the devices probed
// and reported, the selectors filled and set from the turrets, and the three 100 ms
// timers started. A microscope that cannot be created or a call that fails becomes a
// line in the status list; the window works on without it.
class MicroscopeWindow : public QWidget
{
    Q_OBJECT

public:
    MicroscopeWindow(const MicroscopeFactory &factory, TimeSource &time,
                     QWidget *parent = nullptr);
    ~MicroscopeWindow() override;

    // The positions the acquisition pass visits. Read it here; the window's own
    // procedures change it, together with lstPositions.
    PositionList &positions() { return m_positions; }
    const PositionList &positions() const { return m_positions; }
    const PositionSubsets &subsets() const { return m_subsets; }
    const GridReferences &references() const { return m_references; }

    bool zDriveOn() const;
    Microscope *microscope() const { return m_scope.get(); }

    void addStatus(const QString &line);
    void addAcquTiming(const QString &line);

    QString filterBlockText() const;
    QString nosepieceText() const;
    QString lensText() const;

    // One acquisition pass, run by whoever set the handler; nothing without one.
    void GoToPositions();
    void setGoToPositionsHandler(std::function<void()> handler);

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
    void lstPositions_Click();
    void goToPosition(const Position &coordinates);
    void ClearCollection(PositionList &collection);

    void GetReferencePoint(GridPoint point);
    void GetArrayPositions();

    void btnSaveSubset_Click();
    void btnCallSubset_Click();
    void CallSubset(int SubIndex);

private:
    void buildControls();
    void startUp(const QString &creationError);
    void probeDevices();
    void fillSelector(QComboBox *box, const QStringList &entries, const QString &defaultText,
                      std::optional<Scope::Device> turret);
    void setTurret(Scope::Device device, int index);
    void shutter(Scope::Device device, bool open);
    void setSpeed(Scope::Device drive, QLineEdit *from, QLineEdit *show, const QString &what);
    // The box's number, bounded to -32767 to 32767 with a warning that names what it is.
    double boundedNumberIn(const QLineEdit *box, const QString &what);

    // The stage position read as numbers, X, Y, Z in that order; nullopt when a read
    // failed (reported).
    std::optional<Position> readStage();
    static QString stageText(const Position &p, const QString &last);
    // The selected row of lstPositions, -1 when none.
    int selectedRow() const;
    void showAllPositions();

    bool haveScope();
    // The object's last error, unless the caller kept an earlier one.
    void reportFailure(const QString &error = {});
    // For the timers: a failure is reported when it begins, not on every tick.
    void reportFailureOnce(const QString &what, bool ok, const QString &error = {});

    std::shared_ptr<Microscope> m_scope;
    TimeSource &m_time;
    PositionList m_positions;
    PositionSubsets m_subsets;
    GridReferences m_references;
    std::function<void()> m_goToPositions;
    QSet<QString> m_failing;
    // The text each box held when its bound was last told.
    QHash<const QLineEdit *, QString> m_toldBounds;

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

    QListWidget *m_lstPositions = nullptr;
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
