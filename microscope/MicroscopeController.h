#pragma once

#include "common/FailureReport.h"
#include "microscope/GridCalculator.h"
#include "microscope/Microscope.h"
#include "microscope/PositionFile.h"
#include "microscope/PositionList.h"
#include "microscope/PositionSubsets.h"
#include "microscope/StageSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The four range boxes of a subset, as typed.
struct SubsetRangeTexts
{
    QString rowFrom;
    QString rowTo;
    QString columnFrom;
    QString columnTo;
};

// The microscope's devices, the position list, the array calculator's reference points,
// the subsets and the settings the pass and Start read, free of widgets. A microscope
// that is missing, or a call that fails, becomes one line in the status list; the
// timers' reads tell a failure once, when it begins.
//
// What a window shows goes out as signals: the status and acquisition timing lines,
// the speeds read back, each change of the position list (rows count from 0) and of
// the settings. The newest lines of each list are kept, so a window made later shows
// what was said before it.
// Whether an experiment is running over the position list, and its notes file: the
// list's changes are held to what keeps every position number at its place.
struct PositionsInRun
{
    bool running = false;
    bool paused = false;
};

class MicroscopeController final : public QObject
{
    Q_OBJECT

public:
    using Device = Scope::Device;

    // Lines of each list kept for a window made later; the oldest go first.
    static constexpr int KeptLines = 5000;

    // Creates the microscope object; start-up reports when it could not be.
    explicit MicroscopeController(const MicroscopeFactory &factory, QObject *parent = nullptr);

    Microscope *microscope() const { return m_scope.get(); }
    PositionList &positions() { return m_positions; }
    const PositionList &positions() const { return m_positions; }
    const PositionSubsets &subsets() const { return m_subsets; }
    const GridReferences &references() const { return m_references; }

    // "Initializing ...", then the devices present and "Scope Initialized.", or why
    // there is no microscope; then the turrets' slots, which the selectors' texts take.
    // Once: a window opened again finds the microscope ready.
    // Told how the experiment stands before each change of the list, and where a change
    // made during a run is written down (its notes file).
    void setRunGuard(std::function<PositionsInRun()> status,
                     std::function<void(const QString &line)> notes)
    {
        m_runStatus = std::move(status);
        m_runNotes = std::move(notes);
    }

    void startUp();
    // The slot the turret reported at start-up, counted from 1; nullopt when it was
    // not read.
    std::optional<int> slotAtStartUp(Device turret) const;

    // The settings as they stand now, the subsets' slots among them.
    StageSettings settings() const;
    // Each changes one setting, told by settingsChanged.
    void setZDrive(bool on);
    void setXSpeedText(const QString &typed);
    void setYSpeedText(const QString &typed);
    void setAutofocusOn(bool on);
    void setAutofocusRange(const QString &typed);
    void setAutofocusImages(const QString &typed);
    void setAutofocusMaxDrift(const QString &typed);
    void setFilterBlockText(const QString &text);
    void setNosepieceText(const QString &text);
    void setLightPathText(const QString &text);
    void setLensText(const QString &text);
    // Every setting as given, each subset's slot saved again (slots not given keep
    // theirs); told by settingsRestored.
    void restore(const StageSettings &settings);

    void addStatus(const QString &line);
    void addAcquTiming(const QString &line);
    QStringList statusLines() const;
    QStringList acquTimingLines() const;
    // The speed show boxes' texts, as last read back ("X drive speed :3").
    QString shownXspeed() const { return m_shownXspeed; }
    QString shownYspeed() const { return m_shownYspeed; }

    // Slot counted from 1.
    void setTurret(Device turret, int slot);
    void shutter(Device shutter, bool open);
    // The timers' reads: nullopt without a microscope or when the read failed.
    std::optional<bool> shutterOpen(Device shutter);
    std::optional<QString> lampVolts();
    // "X:" x CR LF "Y:" y CR LF "Z:" z CR LF, each as the drive gives it.
    std::optional<QString> currentPosition();

    // The speed text to its drive, read back for its show box.
    void setXspeed();
    void setYspeed();

    // Each gives the text for the added-position box, nullopt when nothing was stored.
    // The position added takes the name given (none when empty); a name that cannot be
    // a position's adds nothing. An updated position keeps its name.
    std::optional<QString> addPosition(const QString &name = {});
    std::optional<QString> updatePosition(int row);
    // The name of the position at a display row (none when empty); false, told, when
    // it cannot be a position's.
    bool setPositionName(int row, const QString &name);
    void removePosition(int row);
    // Position n (counted from 1) keeps its X and Y and takes z: the focus found there.
    void setStoredZ(int positionNumber, double z);
    void clearPositions();
    // Replaces the whole list; false, with the list kept, when it cannot.
    bool setPositions(const QList<Position> &records);
    // Every list line, each followed by CR LF.
    QString positionsText() const;
    // False, reported, when the list is empty: a file of no positions is not loaded back.
    bool havePositionsToSave();
    // The list to a file a spreadsheet opens, ".csv" added to a chosen name without a
    // suffix, or to a .pos file for the name ending so; each gives its line, success or
    // failure.
    bool savePositions(const QString &chosen);
    // A file that is not a list, or holds more than the list can, leaves it as it is.
    // A .pos list's micrometres become drive units by the microscope's scale.
    bool loadPositions(const QString &path);
    // A display row chosen: its number to the status list, and the stage to it.
    void selectRow(int row);
    void goToPosition(const Position &coordinates);

    // The point's text for its box, nullopt when the read failed.
    std::optional<QString> captureReference(GridPoint point);
    void calculate(const GridCounts &counts, GridNames names = GridNames::None);

    // Slots 1 to 3; any other slot changes nothing.
    void saveSubset(int slot, const SubsetRangeTexts &ranges);
    void callSubset(int slot);

    // The number typed, bounded to -32767 to 32767 with a warning that names `what`,
    // told once for the same text.
    double boundedNumber(const QString &typed, const QString &what);

Q_SIGNALS:
    void statusAdded(const QString &line);
    void acquTimingAdded(const QString &line);
    void xSpeedShown(const QString &shown);
    void ySpeedShown(const QString &shown);
    void settingsChanged();
    void settingsRestored();

    // The position list has already changed so.
    void positionAppended();
    void positionReplaced(int row);
    void positionRemoved(int row);
    // A new list as a whole: cleared, calculated, loaded or recalled.
    void positionsReplaced();

private:
    bool haveScope();
    // The failed call's line; an empty error is the object's last one.
    QString callFailed(const QString &error = {}) const;
    void reportOnce(const QString &key, bool ok, const QString &error = {});
    std::optional<Position> readPosition();
    // The scale the microscope declares, 1 µm a unit for a drive it does not (then
    // with *declared false), and the focus where it stands.
    StageUnits stageUnits(bool *declared);
    // The line for a list in micrometres on a microscope that declares no scale.
    void tellAssumedScale(const QString &path);
    // False, told with what follows from it, for a name that cannot be a position's.
    bool nameTaken(const QString &name, const QString &otherwise);
    // The slot a turret reports, for a selector of `entries` entries; one outside them
    // is warned of. Nullopt without a microscope or when the read failed (reported).
    std::optional<int> turretSlot(Device turret, int entries);
    void readTurret(Device turret, const QStringList &entries, QString &shown);
    // The typed speed to the drive, read back; nullopt when there is nothing to show.
    // `what` names the box in a bound warning.
    std::optional<QString> setSpeed(Device drive, const QString &typed, const QString &what);
    void change(QString &setting, const QString &value);

    QString m_creationError;
    std::shared_ptr<Microscope> m_scope;
    bool m_startedUp = false;
    // Without the subsets, which m_subsets holds.
    StageSettings m_settings;
    std::optional<int> m_filterBlockSlot;
    std::optional<int> m_nosepieceSlot;
    std::optional<int> m_lightPathSlot;
    std::deque<QString> m_statusLines;
    std::deque<QString> m_acquTimingLines;
    QString m_shownXspeed;
    QString m_shownYspeed;
    PositionList m_positions;
    PositionSubsets m_subsets;
    GridReferences m_references;
    FailureReport m_timerFailures;
    // Keyed by what the box is, with the text its bound was told for.
    FailureReport m_toldBounds;
    // False, told, when the change named `what` would give an existing position
    // number another place while an experiment runs.
    bool listMayChange(const QString &what, bool updateWhilePaused = false);
    void noteInRun(const QString &line);
    std::function<PositionsInRun()> m_runStatus;
    std::function<void(const QString &)> m_runNotes;
};
