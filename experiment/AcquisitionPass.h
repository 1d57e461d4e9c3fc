#pragma once

#include "common/FailureReport.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class ExperimentInstruments;
class TimeSource;
struct Position;
struct ExperimentState;
struct LastResult;
struct ProgramPaths;

// One acquisition pass: visits every position of the microscope's list in order,
// takes the Dia and/or Epi image the state asks for at each, saves each as a TIFF
// beside the experiment's notes file, writes one Z log line per image just before it
// is taken, and brings the stage back to the first position.
//
// The host times the light: shutter, shutter delay, start, exposure; the Dia shutter
// stays open until the camera reports the image complete, the Epi shutter closes at
// once and the Epi image is saved after the move to the next position is commanded,
// so its readout overlaps the stage move.
//
// Each image carries its own metadata, made of the values the pass has at hand: its
// name, channel, the exposure the camera took, its Z log line's X, Y and Z, its time
// since the run's start on the clock that names it, the pass, the position, the medium
// and the autofocus's outcome there.
class AcquisitionPass
{
public:
    using Report = std::function<void(const QString &line)>;

    AcquisitionPass(ExperimentInstruments &instruments, TimeSource &time, ExperimentState &state,
                    LastResult &lastResult, const ProgramPaths &paths, Report report);

    // The pass from position `from` on (1: the whole pass). Nullopt when it went to its
    // end; else the position it stopped before, at a safe point (every image before it
    // saved, its Z log line written) because the pause asked it to.
    // A pass asked for while one runs (a click handled during its waits) is not made.
    std::optional<int> run(int from = 1);
    bool isRunning() const { return m_running; }
    // Asked before each position: true stops the pass there.
    void setPauseHere(std::function<bool()> pauseHere) { m_pauseHere = std::move(pauseHere); }

    // What each image's metadata tells beyond the pass's own values: the run's start,
    // which the planes' times count from (unset: left out), and the media's names.
    void setRunStart(std::optional<QDateTime> start) { m_runStart = std::move(start); }
    void setMediumName(std::function<QString(int medium)> name) { m_mediumName = std::move(name); }

    // "exp1_dia_pos3_t20110307_140509.tif" for the base path ".../exp1": images carry
    // the name of their experiment, as its notes file and Z log do, so the images of
    // experiments in one folder do not mix. Without an experiment the prefix is empty.
    static QString imageName(const QString &basePath, bool dia, int positionNumber,
                             const QString &timeStamp);

private:
    // Where the operator stored the position, which its focus keeps near: the Z it
    // held when the pass first met it, until the position is changed by anyone else.
    struct StoredAt
    {
        double x = 0;
        double y = 0;
        double z = 0;
        // The focus this pass wrote into the list last.
        double written = 0;
    };
    double storedZ(int number, const Position &listed);

    ExperimentInstruments &m_instruments;
    TimeSource &m_time;
    ExperimentState &m_state;
    LastResult &m_lastResult;
    const ProgramPaths &m_paths;
    Report m_report;
    FailureReport m_focusTold;
    std::function<bool()> m_pauseHere;
    // The pass before ended by sending Z to the first position's.
    bool m_zSentToFirst = false;
    std::optional<QDateTime> m_runStart;
    std::function<QString(int)> m_mediumName;
    bool m_running = false;
    // By position number.
    QHash<int, StoredAt> m_storedAt;
};
