#pragma once

#include "camera/CameraSettings.h"
#include "microscope/StageSettings.h"
#include "valves/ValveSettings.h"
#include "microscope/PositionList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The state of a running experiment on disk, so a run the program did not live to end
// can be resumed: <base path>_state.json beside the notes file, replaced whole after
// every pass and medium switch and marked ended at the end or at Stop; and, in the
// home folder, last_experiment.json naming the base path of the last experiment, which
// the program reads when it starts.
namespace ExperimentRecord {

// The main window's settings as they stood at Start, as typed.
struct Settings
{
    bool dia = false;
    bool epi = false;
    QString diaPeriod;
    QString epiPeriod;
    QString iterations;
    QString experimentName;
    QString remarks;
    QString subsets;
    bool mediumSwitch = false;
    QString medium1Name;
    QString medium1Period;
    QString medium2Name;
    QString medium2Period;
    bool switchSubset[3] = {false, false, false};
};

// A pause under way: since when, the pass it took effect in and the position that pass
// goes on from (pass 0: between passes), whether the medium schedule is held.
struct Pause
{
    QDateTime since;
    int pass = 0;
    int position = 1;
    bool holdMedium = false;
};

struct Saved
{
    bool ended = false;
    QString basePath;
    Settings settings;
    QList<Position> positions;
    int iteration = 0;
    int passesDone = 0;
    std::optional<QDateTime> nextAcquTime;
    double baseInterval = 0.0;
    double periodRatio = 0.0;
    double cycleCounter = 0.0;
    int diaOn = 0;
    int epiOn = 0;
    std::optional<int> initialMedium;
    std::optional<int> currentMedium;
    std::optional<QDateTime> lastSwitchTime;
    std::optional<QDateTime> nextSwitchTime;
    // Files written before these were kept lack them: then nothing is restored of them.
    // The moment of Start, the earliest time the file can hold.
    std::optional<QDateTime> startedAt;
    // The number of the pass that began last: one more than passesDone while a pass
    // runs, so a pass the program died in is known on resume.
    std::optional<int> passBegun;
    std::optional<StageSettings> stage;
    // The stage's settings are whole: a file written before the autofocus and the
    // selectors' texts were kept holds only the Z drive option, the speeds and the subsets.
    bool stageWhole = false;
    std::optional<ValveSettings> valves;
    // The camera window's boxes, when it was open.
    std::optional<CameraSettings> camera;
    // Written only while paused, so a run never paused keeps the file it had.
    std::optional<Pause> pause;
};

QString fileName(const QString &basePath);
QString homeRecordName(const QString &home);

// The position list as JSON text, kept between writes: during a run the list seldom
// changes, and turning a thousand positions into text is most of the work of a write.
class PositionsText
{
public:
    const QByteArray &of(const QList<Position> &positions);

private:
    QList<Position> m_positions;
    QByteArray m_text;
    bool m_made = false;
};

QByteArray toJson(const Saved &saved, PositionsText *positions = nullptr);
// nullopt, with the reason, for a file that is not such a state.
std::optional<Saved> fromJson(const QByteArray &json, QString *error);

// The position list of a state file, names included, for a reader that wants no more
// of it (the run monitor); nullopt, with the reason, when there is none to be read.
std::optional<QList<Position>> positionsIn(const QByteArray &json, QString *error);

// Written whole to a temporary name, then renamed over the old one.
// The data reach the disk before the rename, so a power cut leaves the old state or
// the new one, never half of one.
bool write(const Saved &saved, QString *error, PositionsText *positions = nullptr);
bool writeHomeRecord(const QString &home, const QString &basePath, QString *error);

// The most the home record and the state file may hold; larger ones are not ours.
constexpr qint64 MaxHomeRecordBytes = 64 * 1024;
constexpr qint64 MaxStateBytes = 16 * 1024 * 1024;

// The reason a state no real run can hold is refused (counters beyond the iterations,
// times before the experiment's start or more than a year after it, or after now when
// the start is not known); empty when it can be resumed.
QString implausible(const Saved &saved, const QDateTime &now);

// The base path of the last experiment, as the home record names it; nullopt when there
// is no record, or it cannot be read or names no plain absolute path (then with the
// reason in error).
std::optional<QString> readHomeRecord(const QString &home, QString *error);

// The last experiment's state when it did not end; nullopt when there is none, it
// ended, or it cannot be read (then with the reason in error). The base path is the
// home record's: a state file that names another is refused.
std::optional<Saved> readUnended(const QString &home, const QDateTime &now, QString *error);
std::optional<Saved> readUnended(const QString &home, QString *error);

} // namespace ExperimentRecord
