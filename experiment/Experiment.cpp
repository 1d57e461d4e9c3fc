#include "experiment/Experiment.h"

#include "common/CurrentFolder.h"
#include "common/DateTimeText.h"
#include "common/FileReason.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "common/ProgramPaths.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "experiment/Leftovers.h"
#include "experiment/NotesFile.h"
#include "experiment/RunContinuity.h"
#include "experiment/ZLog.h"
#include "microscope/Microscope.h"
#include "microscope/PositionList.h"
#include "microscope/StageReader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

double number(const QString &text)
{
    return TextNumber::numericValue(text);
}

} // namespace

Experiment::Experiment(ExperimentState &state, ExperimentPanel &panel,
                       ExperimentInstruments &instruments, TimeSource &time,
                       LastResult &lastResult, const ProgramPaths &paths)
    : m_state(state)
    , m_panel(panel)
    , m_instruments(instruments)
    , m_time(time)
    , m_paths(paths)
    , m_boxes(panel, [this](const QString &line) { appendNotes({line}); })
    , m_pass(instruments, time, state, lastResult, paths,
             [this](const QString &line) { m_panel.addInfo(line); })
    , m_medium(state, m_boxes, instruments, time, lastResult,
               [this](const QStringList &lines) { appendNotes(lines); })
    , m_scheduler(state, m_boxes, instruments, time, m_medium, m_pass,
                  [this](const QStringList &lines) { appendNotes(lines); })
    , m_stateReport([this](const QString &line) { m_panel.addInfo(line); })
{
    m_pass.setMediumName([this](int medium) { return m_panel.mediumName(medium); });
    m_medium.setOnSwitched([this] {
        if (m_keepsState && m_state.expRunning == 1)
            saveState();
    });
    // A pause and its Continue are in the state file: a program that dies paused comes
    // back paused.
    m_scheduler.setOnPauseChanged([this] {
        if (m_keepsState && m_state.expRunning == 1)
            saveState();
    });
    // Marked before the pass, so a resume knows the pass the program died in.
    m_scheduler.setOnPassBegins([this] {
        if (!m_keepsState || m_state.expRunning != 1)
            return;
        m_passBegun = m_state.iteration;
        saveState();
    });
}

void Experiment::addNote(const QString &line)
{
    if (m_state.expRunning == 1)
        appendNotes({line});
}

void Experiment::appendNotes(const QStringList &lines)
{
    LineFile notes(NotesFile::fileName(m_state.expBasePath));
    if (!notes.append(lines))
        m_panel.addInfo(notes.failureLine());
}

void Experiment::stop(Ending ending)
{
    m_panel.addInfo(QStringLiteral("Acquisition aborted!"));
    if (m_state.expRunning == 1)
        appendNotes({(ending == Ending::Operator
                          ? QStringLiteral("Acquisition stopped by the operator - ")
                          : QStringLiteral("Acquisition ended: the program was closed - "))
                     + DateTimeText::dateAndTime(m_time.now())});
    m_state.expRunning = 0;
    m_scheduler.clearPause();
    m_panel.setChannelBoxesEnabled(true);
    if (m_keepsState) {
        saveState();
        stopKeepingState();
        writeDatasets();
    }
}

void Experiment::writeDatasets()
{
    if (!m_datasetWriter || m_state.expBasePath.isEmpty())
        return;
    for (const QString &line : m_datasetWriter(m_state.expBasePath))
        m_panel.addInfo(line);
}

void Experiment::stopKeepingState()
{
    m_keepsState = false;
    m_lock.reset();
    m_boxes.letGo();
}

bool Experiment::lockFor(const QString &basePath, std::unique_ptr<RunLock> *taken)
{
    if (m_lock && m_lock->basePath() == basePath)
        return true;
    QString refusal;
    QString warning;
    *taken = RunLock::take(basePath, &refusal, &warning);
    if (!*taken) {
        m_panel.addInfo(refusal);
        return false;
    }
    if (!warning.isEmpty())
        m_panel.addInfo(warning);
    return true;
}

void Experiment::tick()
{
    if (m_state.expRunning == 1 && !m_scheduler.isTicking()
        && ExperimentState::isLater(m_time.now(), m_state.nextAcquTime))
        m_boxes.follow(m_state.iteration, DateTimeText::dateAndTime(m_time.now()));
    const int before = m_scheduler.passesDone();
    m_scheduler.tick();
    if (!m_keepsState || m_scheduler.passesDone() == before)
        return;
    if (m_state.expRunning == 1) {
        const QString warning = m_diskGuard.checkPass(
            imageFolder(), diskRun(m_boxes.diaTicked(), m_boxes.epiTicked(),
                                   number(m_boxes.diaPeriodText()),
                                   number(m_boxes.epiPeriodText()), 2));
        if (!warning.isEmpty())
            m_panel.addInfo(warning);
    }
    // After the last pass the file says the experiment ended.
    saveState();
    if (m_state.expRunning != 1) {
        stopKeepingState();
        writeDatasets();
    }
}

QString Experiment::imageFolder() const
{
    return QFileInfo(m_state.expBasePath).absolutePath();
}

DiskGuard::Run Experiment::diskRun(bool dia, bool epi, double diaPeriod, double epiPeriod,
                                   double passes)
{
    DiskGuard::Run run;
    run.positions = m_instruments.stagePort().positions().count();
    run.dia = dia;
    run.epi = epi;
    run.diaPeriod = diaPeriod;
    run.epiPeriod = epiPeriod;
    run.passes = passes;
    if (CameraPort *camera = m_instruments.openCameraPort()) {
        if (const std::optional<FrameSize> frame = camera->frameSize(Channel::Dia))
            run.diaImageBytes = DiskGuard::imageBytes(frame->width, frame->height);
        if (const std::optional<FrameSize> frame = camera->frameSize(Channel::Epi))
            run.epiImageBytes = DiskGuard::imageBytes(frame->width, frame->height);
    }
    return run;
}

ExperimentRecord::Saved Experiment::savedState() const
{
    ExperimentRecord::Saved saved;
    saved.ended = m_state.expRunning != 1;
    saved.basePath = m_state.expBasePath;
    ExperimentRecord::Settings &s = saved.settings;
    s.dia = m_boxes.diaTicked();
    s.epi = m_boxes.epiTicked();
    s.diaPeriod = m_boxes.diaPeriodText();
    s.epiPeriod = m_boxes.epiPeriodText();
    s.iterations = m_boxes.iterationsText();
    s.experimentName = m_texts.experimentName;
    s.remarks = m_texts.remarks;
    s.subsets = m_texts.subsets;
    s.mediumSwitch = m_boxes.mediumSwitchOn();
    s.medium1Name = m_boxes.mediumName(1);
    s.medium1Period = m_boxes.mediumPeriodText(1);
    s.medium2Name = m_boxes.mediumName(2);
    s.medium2Period = m_boxes.mediumPeriodText(2);
    for (int i = 0; i < 3; ++i)
        s.switchSubset[i] = m_boxes.switchSubsetTicked(i + 1);
    saved.positions = m_instruments.stagePort().positions().records();
    saved.iteration = m_state.iteration;
    saved.passesDone = m_scheduler.passesDone();
    saved.nextAcquTime = m_state.nextAcquTime;
    saved.baseInterval = m_state.baseInterval;
    saved.periodRatio = m_state.periodRatio;
    saved.cycleCounter = m_state.cycleCounter;
    saved.diaOn = m_state.diaOn;
    saved.epiOn = m_state.epiOn;
    saved.initialMedium = m_state.initialMedium;
    saved.currentMedium = m_state.currentMedium;
    saved.lastSwitchTime = m_state.lastSwitchTime;
    saved.nextSwitchTime = m_state.nextSwitchTime;
    saved.startedAt = m_startedAt;
    saved.passBegun = std::max(m_passBegun, saved.passesDone);
    saved.stage = m_instruments.stagePort().settings();
    saved.stageWhole = true;
    if (const auto &pause = m_scheduler.pause(); pause && !saved.ended)
        saved.pause = ExperimentRecord::Pause{pause->since, pause->pass, pause->position,
                                              pause->holdMedium};
    if (MediumValves *valves = m_instruments.openMediumValves())
        saved.valves = valves->valveSettings();
    if (CameraPort *camera = m_instruments.openCameraPort())
        saved.camera = camera->cameraSettings();
    return saved;
}

void Experiment::saveState()
{
    QString error;
    const QString key = QStringLiteral("state file");
    if (ExperimentRecord::write(savedState(), &error, &m_positionsText))
        m_stateReport.succeed(key);
    else
        m_stateReport.fail(key, error);
}

bool Experiment::offerResume(const Ask &ask)
{
    QString error;
    const std::optional<ExperimentRecord::Saved> saved =
        ExperimentRecord::readUnended(m_paths.home, m_time.now(), &error);
    if (!error.isEmpty())
        m_panel.addInfo(error);
    if (!saved)
        return false;
    // A run that another copy of the program is making is not offered: two programs
    // would write one Z log and one image series.
    std::unique_ptr<RunLock> lock;
    if (!lockFor(saved->basePath, &lock))
        return false;
    // Joined, not through arg(): a base path may hold "%1".
    const QString question =
        saved->pause
            ? QStringLiteral("The experiment ") + saved->basePath
                  + QStringLiteral(" was paused at pass ")
                  + QString::number(saved->pause->pass > 0 ? saved->pause->pass
                                                            : saved->passesDone + 1)
                  + QStringLiteral(", position ") + QString::number(saved->pause->position)
                  + QStringLiteral(". Resume it, paused?")
            : QStringLiteral("The experiment ") + saved->basePath
                  + QStringLiteral(" did not end: ") + QString::number(saved->passesDone)
                  + QStringLiteral(" passes of ") + saved->settings.iterations
                  + QStringLiteral(" were done. Resume it?");
    if (!ask(question))
        return false;
    if (lock)
        m_lock = std::move(lock);
    resume(*saved);
    return true;
}

void Experiment::resume(const ExperimentRecord::Saved &saved)
{
    std::unique_ptr<RunLock> lock;
    if (!lockFor(saved.basePath, &lock))
        return;
    const ExperimentRecord::Settings &s = saved.settings;
    m_panel.restoreSettings(s, saved.initialMedium);
    m_texts = {s.experimentName, s.remarks, s.subsets};
    StagePort &stage = m_instruments.stagePort();
    if (!stage.setPositions(saved.positions))
        m_panel.addInfo(
            QStringLiteral("Error: the positions of the experiment were not restored"));
    else if (saved.positions.isEmpty())
        m_panel.addInfo(QStringLiteral("Warning: the state file of the experiment holds no "
                                       "positions; its passes take no images"));
    // The camera window's start-up moves the current folder to the home folder: it is
    // opened first, so the images go on beside the notes file.
    m_instruments.cameraPort();
    const QString folder = QFileInfo(saved.basePath).absolutePath();
    if (!CurrentFolder::set(folder))
        m_panel.addInfo(QStringLiteral("Error: cannot enter ") + folder
                        + QStringLiteral("; the images go to ") + CurrentFolder::path());

    restoreInstruments(saved);
    removeLeftovers(saved.basePath);

    // A pass the program died in keeps its number and counts as made: the run goes on
    // with the next, so no pass number is in the Z log twice. One that had written no
    // Z log line took no image: it is made again under its own number.
    int passesDone = saved.passesDone;
    int iteration = saved.iteration;
    bool madeAgain = false;
    QStringList cut;
    // Paused in a pass, the program died with the pass waiting for Continue: it goes on
    // from where it stopped, as a Continue would have.
    const bool pausedInPass = saved.pause && saved.pause->pass > 0;
    if (pausedInPass) {
        iteration = saved.pause->pass;
    } else if (saved.passBegun && *saved.passBegun > saved.passesDone) {
        const int pass = *saved.passBegun;
        const std::optional<int> reached = RunContinuity::reachedPosition(saved.basePath, pass);
        cut << RunContinuity::cutShortLine(pass, reached);
        madeAgain = reached == 0;
        if (!madeAgain) {
            passesDone = pass;
            iteration = pass + 1;
        } else {
            iteration = pass;
        }
    }
    m_startedAt = saved.startedAt;
    m_pass.setRunStart(m_startedAt);
    m_passBegun = passesDone;

    m_state.expBasePath = saved.basePath;
    m_scheduler.resume(s.dia, s.epi, number(s.diaPeriod), number(s.epiPeriod), passesDone);
    m_state.baseInterval = saved.baseInterval;
    m_state.periodRatio = saved.periodRatio;
    m_state.cycleCounter = saved.cycleCounter;
    // The pass made again chooses its channels again, from where its first try chose.
    if (madeAgain && s.dia && s.epi)
        m_state.cycleCounter = saved.cycleCounter - 1;
    m_state.diaOn = saved.diaOn;
    m_state.epiOn = saved.epiOn;
    m_state.iteration = iteration;
    m_state.initialMedium = saved.initialMedium;
    m_state.currentMedium = saved.currentMedium;
    m_state.lastSwitchTime = saved.lastSwitchTime;
    m_state.nextSwitchTime = saved.nextSwitchTime;
    m_state.nextAcquTime = saved.nextAcquTime;
    if (saved.pause)
        m_scheduler.restorePause({saved.pause->since, saved.pause->pass, saved.pause->position,
                                  saved.pause->holdMedium});

    // The pass that fell due while the program was down runs at the next tick; the
    // ones due after it, a step + 1 s apart, are not made up.
    const QDateTime now = m_time.now();
    qint64 missed = 0;
    if (saved.nextAcquTime && saved.passesDone > 0) {
        const qint64 late = saved.nextAcquTime->secsTo(now) - 1;
        const qint64 apart = std::max<qint64>(1, TextNumber::toInt64(saved.baseInterval) + 1);
        if (late > 0)
            missed = late / apart;
    }
    const QStringList lines =
        QStringList{QStringLiteral("Resumed acquisition - ") + DateTimeText::dateAndTime(now),
                    QStringLiteral("Passes missed while the program was down: %1").arg(missed)}
        + cut;
    for (const QString &line : lines)
        m_panel.addInfo(line);
    appendNotes(lines);

    // The pass the program died in was the last one: nothing is left to make.
    if (m_state.iteration > number(s.iterations)) {
        m_panel.addInfo(QStringLiteral("Acquisition terminated."));
        m_state.expRunning = 0;
        saveState();
        if (!m_keepsState)
            m_lock.reset();
        writeDatasets();
        return;
    }
    m_state.expRunning = 1;
    m_panel.setChannelBoxesEnabled(false);
    m_keepsState = true;
    m_boxes.takeUp();
    if (lock)
        m_lock = std::move(lock);
    m_diskGuard.reset();
    m_stateReport.clear();
    saveState();
    if (m_onRunBegun)
        m_onRunBegun();
}

void Experiment::start(const StartTexts &texts, const AskBasePath &askBasePath,
                       const Ask &askGoOn)
{
    m_panel.addInfo(QStringLiteral("Experiment started ..."));
    // A click handled inside a pass's medium switch or its waits for the stage (they let
    // clicks through) would restart the counters under the pass, which then counts
    // itself as the new experiment's first and skips its start lines.
    if (m_pass.isRunning()) {
        m_panel.addInfo(QStringLiteral("Error: a pass is under way, Start once it is done"));
        return;
    }
    if (m_scheduler.isTicking()) {
        m_panel.addInfo(
            QStringLiteral("Error: a pass is switching the medium, Start once it is done"));
        return;
    }
    const bool dia = m_panel.diaTicked();
    const bool epi = m_panel.epiTicked();
    if (!dia && !epi) {
        m_panel.addInfo(QStringLiteral("Error: select channel!"));
        m_state.expRunning = 0;
        return;
    }
    const double diaPeriod = number(m_panel.diaPeriodText());
    const double epiPeriod = number(m_panel.epiPeriodText());
    // Periods that are not positive would give no step or a step backwards in time.
    if (dia && diaPeriod <= 0) {
        m_panel.addInfo(QStringLiteral("Error: Dia period must be more than 0 s"));
        return;
    }
    if (epi && epiPeriod <= 0) {
        m_panel.addInfo(QStringLiteral("Error: Epi period must be more than 0 s"));
        return;
    }
    const QString longest = NumberText::general(LongestPeriodSeconds);
    if (dia && !(diaPeriod <= LongestPeriodSeconds)) {
        m_panel.addInfo(QStringLiteral("Error: Dia period must be at most ") + longest
                        + QStringLiteral(" s"));
        return;
    }
    if (epi && !(epiPeriod <= LongestPeriodSeconds)) {
        m_panel.addInfo(QStringLiteral("Error: Epi period must be at most ") + longest
                        + QStringLiteral(" s"));
        return;
    }
    if (m_panel.mediumSwitchOn()) {
        for (int med : {1, 2}) {
            const double minutes = number(m_panel.mediumPeriodText(med));
            if (minutes <= 0) {
                m_panel.addInfo(
                    QStringLiteral("Error: Medium %1 period must be more than 0 min").arg(med));
                return;
            }
            if (!(minutes <= double(MediumSchedule::LongestPeriodMinutes))) {
                m_panel.addInfo(QStringLiteral("Error: Medium %1 period must be at most %2 min")
                                    .arg(med)
                                    .arg(MediumSchedule::LongestPeriodMinutes));
                return;
            }
        }
    }

    // A new base name ends the running experiment: never without a word.
    if (m_state.expRunning == 1 && askGoOn) {
        const Progress now = progress();
        if (!askGoOn(QStringLiteral("An experiment is running (pass %1 of %2). End it and "
                                    "start a new one?")
                         .arg(now.done)
                         .arg(now.total))) {
            m_panel.addInfo(QStringLiteral("Start cancelled."));
            return;
        }
    }

    // Every switch of such a run would be told as not made.
    if (m_panel.mediumSwitchOn() && !m_instruments.mediumValves().isConnected() && askGoOn
        && !askGoOn(QStringLiteral("Medium switching is on, but the valve controller is not "
                                   "connected. Start anyway?"))) {
        m_panel.addInfo(QStringLiteral("Start cancelled."));
        return;
    }

    // A cancelled dialog stops the Start: going on with whatever name the dialog held
    // last would overwrite that experiment's notes file and Z log.
    const std::optional<QString> chosen = askBasePath();
    if (!chosen) {
        m_panel.addInfo(QStringLiteral("Start cancelled."));
        return;
    }
    const QString basePath = *chosen;
    // The records are written only as regular files at their own names: a link, a pipe
    // or a folder there is told, and nothing is asked or written.
    QStringList existing;
    for (const QString &record : {NotesFile::fileName(basePath), ZLog::fileName(basePath)}) {
        if (const QString taken = FileReason::ofTakenName(record); !taken.isEmpty()) {
            m_panel.addInfo(QStringLiteral("Error: cannot write ") + record
                            + QStringLiteral(": ") + taken);
            m_panel.addInfo(QStringLiteral("Start cancelled."));
            return;
        }
        if (QFileInfo::exists(record))
            existing << record;
    }
    // The notes file and the Z log of an earlier run under this name would be emptied,
    // leaving its images without their records.
    const QString overwrite =
        existing.size() == 2
            ? existing[0] + QStringLiteral(" and ") + existing[1]
                  + QStringLiteral(" exist. Overwrite them?")
            : existing.value(0) + QStringLiteral(" exists. Overwrite it?");
    if (!existing.isEmpty() && askGoOn && !askGoOn(overwrite)) {
        m_panel.addInfo(QStringLiteral("Start cancelled."));
        return;
    }
    // Another copy of the program running this base would share its files with this one.
    std::unique_ptr<RunLock> lock;
    if (!lockFor(basePath, &lock))
        return;

    // The starting time is the moment of Start, before a microscope that is first used
    // here has made its start-up.
    const QDateTime startingTime = m_time.now();
    StagePort &stage = m_instruments.stagePort();
    NotesFile::StartRecord record;
    record.experimentName = texts.experimentName;
    record.basePath = basePath;
    record.subsets = texts.subsets;
    record.startingTime = startingTime;
    const StageSettings microscope = stage.settings();
    record.objective = microscope.nosepiece;
    record.lens = microscope.lens;
    record.filterBlock = microscope.filterBlock;
    record.mediumSwitch = m_panel.mediumSwitchOn();
    record.medium1Name = m_panel.mediumName(1);
    record.medium1Period = m_panel.mediumPeriodText(1);
    record.medium2Name = m_panel.mediumName(2);
    record.medium2Period = m_panel.mediumPeriodText(2);
    record.remarks = texts.remarks;
    record.dia = dia;
    record.epi = epi;
    record.diaPeriod = m_panel.diaPeriodText();
    record.epiPeriod = m_panel.epiPeriodText();

    const DiskGuard::StartCheck fit = m_diskGuard.checkStart(
        QFileInfo(basePath).absolutePath(),
        diskRun(dia, epi, diaPeriod, epiPeriod, number(m_panel.iterationsText())));
    if (!fit.line.isEmpty())
        m_panel.addInfo(fit.line);
    if (!fit.fits && askGoOn && !askGoOn(fit.question)) {
        m_panel.addInfo(QStringLiteral("Start cancelled."));
        return;
    }

    // Both files are written before anything of the running state changes, so a start
    // that cannot write them leaves a running experiment as it was.
    LineFile notes(NotesFile::fileName(basePath));
    QStringList startLines = NotesFile::startLines(record);
    // Its images are taken at the focus found, not at the stored Z: the notes say so.
    if (const AutofocusOption af = stage.settings().autofocus; af.on)
        startLines << QStringLiteral("Autofocus ON - range ") + af.range
                          + QStringLiteral(" µm either side, at most ") + af.images
                          + QStringLiteral(" images");
    if (!notes.create(startLines)) {
        m_panel.addInfo(notes.failureLine());
        return;
    }
    LineFile zlog(ZLog::fileName(basePath));
    if (!zlog.create({ZLog::headerLine()})) {
        m_panel.addInfo(zlog.failureLine());
        return;
    }

    // A Start over a running experiment ends that one: its notes say so, and its state
    // must not offer it for resuming.
    if (m_state.expRunning == 1 && m_state.expBasePath != basePath)
        appendNotes({QStringLiteral("Acquisition ended by a new Start - ")
                     + DateTimeText::dateAndTime(startingTime)});
    if (m_keepsState) {
        ExperimentRecord::Saved replaced = savedState();
        replaced.ended = true;
        QString error;
        if (!ExperimentRecord::write(replaced, &error, &m_positionsText))
            m_panel.addInfo(error);
    }
    m_state.expBasePath = basePath;
    m_scheduler.start(dia, epi, diaPeriod, epiPeriod);
    m_state.expRunning = 1;
    // Accepted as the boxes read, but worth a word to the operator.
    if (stage.positions().count() == 0)
        m_panel.addInfo(
            QStringLiteral("Warning: the position list is empty; passes take no images"));
    // With the Z drive off the stored Z of the positions is not used: when they differ,
    // the operator is told at which Z every one is imaged.
    if (!stage.settings().zDrive && stage.positions().count() > 1) {
        double low = stage.positions().at(1).z;
        double high = low;
        for (const Position &p : stage.positions().records()) {
            low = std::min(low, p.z);
            high = std::max(high, p.z);
        }
        if (high - low > 1.0) {
            QString at;
            if (Microscope *scope = stage.microscope()) {
                const DriveReading z = StageReader::readDrive(*scope, Scope::Device::ZDrive);
                if (z.ok())
                    at = QStringLiteral(", ") + QString::number(z.number(), 'f', 1);
            }
            m_panel.addInfo(QStringLiteral("Z drive OFF: every position is imaged at the focus "
                                           "drive's Z") + at);
        }
    }
    m_scheduler.checkIterations();
    m_panel.addInfo(QStringLiteral("Dia : ") + NumberText::general(diaPeriod)
                    + QStringLiteral(" Epi : ") + NumberText::general(epiPeriod));
    m_panel.addInfo(QStringLiteral("Interval : ") + NumberText::general(m_state.baseInterval)
                    + QStringLiteral(" Dia : ") + QString::number(m_state.diaOn)
                    + QStringLiteral(" Epi : ") + QString::number(m_state.epiOn));
    m_panel.setChannelBoxesEnabled(false);
    m_state.iteration = 1;

    removeLeftovers(basePath);
    m_texts = texts;
    m_startedAt = startingTime;
    m_pass.setRunStart(m_startedAt);
    m_passBegun = 0;
    m_keepsState = true;
    m_boxes.takeUp();
    if (lock)
        m_lock = std::move(lock);
    m_diskGuard.reset();
    m_stateReport.clear();
    QString error;
    if (!ExperimentRecord::writeHomeRecord(m_paths.home, basePath, &error))
        m_panel.addInfo(error);
    saveState();
    if (m_onRunBegun)
        m_onRunBegun();
}

void Experiment::restoreInstruments(const ExperimentRecord::Saved &saved)
{
    if (saved.stage) {
        StagePort &stage = m_instruments.stagePort();
        if (saved.stageWhole) {
            stage.restore(*saved.stage);
        } else {
            // A state file of before keeps the Z drive option, the speeds and the
            // subsets; the rest stays as the microscope has it.
            StageSettings restored = stage.settings();
            restored.zDrive = saved.stage->zDrive;
            restored.xSpeed = saved.stage->xSpeed;
            restored.ySpeed = saved.stage->ySpeed;
            restored.subsets = saved.stage->subsets;
            stage.restore(restored);
        }
    }
    if (saved.camera)
        m_instruments.cameraPort().restoreCameraSettings(*saved.camera);
    if (!saved.valves)
        return;
    MediumValves &valves = m_instruments.mediumValves();
    if (!valves.restoreValveSettings(*saved.valves))
        m_panel.addInfo(QStringLiteral("Error: the valve controller cannot connect again on port ")
                        + saved.valves->port
                        + QStringLiteral("; medium switches do not reach the valves"));
}

void Experiment::removeLeftovers(const QString &basePath)
{
    const QString line = Leftovers::line(Leftovers::remove(basePath), basePath);
    if (!line.isEmpty())
        m_panel.addInfo(line);
}

Experiment::Progress Experiment::progress(bool afterPass) const
{
    Progress out;
    const int done = m_scheduler.passesDone();
    out.total = std::max(1, TextNumber::toInt32(number(m_boxes.iterationsText())));
    out.done = std::min(done, out.total);
    QStringList parts;
    if (m_state.expRunning == 1) {
        if (const auto &pause = m_scheduler.pause())
            parts << QStringLiteral("Paused since ") + DateTimeText::dateAndTime(pause->since);
        else if (m_scheduler.pauseAsked())
            parts << QStringLiteral("Pausing after the current image...");
        parts << QStringLiteral("Pass %1 of %2 done").arg(done).arg(out.total);
        // The first pass of an experiment started within the step of the one before
        // waits for the due time that one left.
        const bool waiting = m_state.nextAcquTime && *m_state.nextAcquTime >= m_time.now();
        if (m_state.nextAcquTime && (done > 0 || waiting))
            parts << (done > 0 ? QStringLiteral("next pass after ")
                               : QStringLiteral("first pass after "))
                         + DateTimeText::dateAndTime(*m_state.nextAcquTime);
        else
            parts << QStringLiteral("first pass at the next tick");
        if (const std::optional<QDateTime> end = expectedEnd(done, out.total))
            parts << QStringLiteral("expected end after ") + DateTimeText::dateAndTime(*end);
        if (m_state.currentMedium && m_boxes.mediumSwitchOn()) {
            QString medium = QStringLiteral("medium ") + m_boxes.mediumName(*m_state.currentMedium);
            if (m_state.nextSwitchTime)
                medium += QStringLiteral(", next switch after ")
                          + DateTimeText::dateAndTime(*m_state.nextSwitchTime);
            parts << medium;
        }
        if (!m_medium.failure().isEmpty())
            parts << m_medium.failure();
    } else if (done > 0) {
        parts << QStringLiteral("Experiment ended after %1 of %2 passes").arg(done).arg(out.total);
    } else {
        parts << QStringLiteral("No experiment running");
    }
    if (afterPass && !m_scheduler.lastPassWarning().isEmpty())
        parts << m_scheduler.lastPassWarning();
    out.text = parts.join(QStringLiteral(" \u00b7 "));
    return out;
}

std::optional<QDateTime> Experiment::expectedEnd(int done, int total) const
{
    const int remaining = total - done;
    if (remaining <= 0)
        return std::nullopt;
    const QDateTime now = m_time.now();
    // Passes shorter than the step start step + 1 s apart; longer ones one after the
    // other. Before the first pass has been timed, passes are taken as instant.
    const double took = m_scheduler.meanPassSeconds().value_or(0.0);
    const double apart = std::max(double(TextNumber::toInt64(m_state.baseInterval) + 1), took);
    QDateTime next = now;
    if (m_state.nextAcquTime && m_state.nextAcquTime->addSecs(1) > now)
        next = m_state.nextAcquTime->addSecs(1);
    const double seconds = std::ceil(apart * (remaining - 1) + took);
    // Beyond any date-time the program can show (Iterations typed in the billions).
    constexpr double farthest = 1e12;
    if (!(seconds <= farthest))
        return std::nullopt;
    const QDateTime end = next.addSecs(qint64(seconds));
    if (!end.isValid())
        return std::nullopt;
    return end;
}
