#pragma once

#include "common/FailureReport.h"
#include "microscope/GridCalculator.h"
#include "microscope/Microscope.h"
#include "microscope/PositionList.h"
#include "microscope/PositionSubsets.h"

#include <QString>

#include <memory>
#include <optional>

// What the microscope's controller needs of its window: the Z drive option, the status
// list, and a display of the position list that follows each change. Rows count from 0.
class MicroscopePanel
{
public:
    virtual ~MicroscopePanel() = default;

    // Moves to a stored position set Z as well.
    virtual bool zDriveOn() const = 0;
    virtual void addStatus(const QString &line) = 0;

    // The position list has already changed so.
    virtual void positionAppended() = 0;
    virtual void positionReplaced(int row) = 0;
    virtual void positionRemoved(int row) = 0;
    // A new list as a whole: cleared, calculated or recalled.
    virtual void positionsReplaced() = 0;
};

// The four range boxes of a subset, as typed.
struct SubsetRangeTexts
{
    QString rowFrom;
    QString rowTo;
    QString columnFrom;
    QString columnTo;
};

// The microscope's devices, the position list, the array calculator's reference points
// and the subsets, free of widgets. A microscope that is missing, or a call that fails,
// becomes one line in the status list; the timers' reads tell a failure once, when it
// begins.
class MicroscopeController
{
public:
    using Device = Scope::Device;

    // Creates the microscope object; start-up reports when it could not be. The panel is
    // the window, attached when it is made (setPanel).
    explicit MicroscopeController(const MicroscopeFactory &factory,
                                  MicroscopePanel *panel = nullptr);

    void setPanel(MicroscopePanel *panel) { m_panel = panel; }

    Microscope *microscope() const { return m_scope.get(); }
    PositionList &positions() { return m_positions; }
    const PositionList &positions() const { return m_positions; }
    const PositionSubsets &subsets() const { return m_subsets; }
    PositionSubsets &subsets() { return m_subsets; }
    const GridReferences &references() const { return m_references; }

    // "Initializing ...", then the devices present and "Scope Initialized.", or why
    // there is no microscope. Once: a window opened again finds the microscope ready.
    void startUp();
    // The slot a turret reports, counted from 1, for a selector of `entries` entries;
    // one outside them is warned of. Nullopt without a microscope or when the read
    // failed (reported).
    std::optional<int> turretSlot(Device turret, int entries);

    // Slot counted from 1.
    void setTurret(Device turret, int slot);
    void shutter(Device shutter, bool open);
    // The timers' reads: nullopt without a microscope or when the read failed.
    std::optional<bool> shutterOpen(Device shutter);
    std::optional<QString> lampVolts();
    // "X:" x CR LF "Y:" y CR LF "Z:" z CR LF, each as the drive gives it.
    std::optional<QString> currentPosition();

    // The typed speed to the drive, read back for its show box ("X drive speed :3");
    // nullopt when there is nothing to show. `what` names the box in a bound warning.
    std::optional<QString> setSpeed(Device drive, const QString &typed, const QString &what);

    // Each gives the text for the added-position box, nullopt when nothing was stored.
    std::optional<QString> addPosition();
    std::optional<QString> updatePosition(int row);
    void removePosition(int row);
    // Position n (counted from 1) keeps its X and Y and takes z: the focus found there.
    void setStoredZ(int positionNumber, double z);
    void clearPositions();
    // Every list line, each followed by CR LF.
    QString positionsText() const;
    // False, reported, when the list is empty: a file of no positions is not loaded back.
    bool havePositionsToSave();
    // The list to a file a spreadsheet opens, ".csv" added to a chosen name without a
    // suffix; each gives its line, success or failure.
    bool savePositions(const QString &chosen);
    // A file that is not a list, or holds more than the list can, leaves it as it is.
    bool loadPositions(const QString &path);
    // A display row chosen: its number to the status list, and the stage to it.
    void selectRow(int row);
    void goToPosition(const Position &coordinates);

    // The point's text for its box, nullopt when the read failed.
    std::optional<QString> captureReference(GridPoint point);
    void calculate(const GridCounts &counts);

    // Slots 1 to 3; any other slot changes nothing.
    void saveSubset(int slot, const SubsetRangeTexts &ranges);
    void callSubset(int slot);

    // The number typed, bounded to -32767 to 32767 with a warning that names `what`,
    // told once for the same text.
    double boundedNumber(const QString &typed, const QString &what);

private:
    MicroscopePanel &panel() const;
    bool haveScope();
    // The failed call's line; an empty error is the object's last one.
    QString callFailed(const QString &error = {}) const;
    void reportOnce(const QString &key, bool ok, const QString &error = {});
    std::optional<Position> readPosition();

    QString m_creationError;
    std::shared_ptr<Microscope> m_scope;
    MicroscopePanel *m_panel = nullptr;
    bool m_startedUp = false;
    PositionList m_positions;
    PositionSubsets m_subsets;
    GridReferences m_references;
    FailureReport m_timerFailures;
    // Keyed by what the box is, with the text its bound was told for.
    FailureReport m_toldBounds;
};
