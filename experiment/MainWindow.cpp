#include "experiment/MainWindow.h"

#include "camera/CameraWindow.h"
#include "common/DateTimeText.h"
#include "common/LastResult.h"
#include "common/LineFile.h"
#include "common/MessageList.h"
#include "common/Named.h"
#include "common/NumberText.h"
#include "common/ProgramPaths.h"
#include "common/SaveDialog.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/InstrumentWindows.h"
#include "experiment/NotesFile.h"
#include "experiment/PassTiming.h"
#include "experiment/SwitchCombination.h"
#include "experiment/ZLog.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The first tick after load; later ticks are armed for the instant a pass falls due.
constexpr auto firstTick = 10ms;
constexpr int noSwitchHours = 1000;
// The longest channel period a Start accepts: a year of seconds. Longer ones, and
// ones that read as infinite, would put the next pass beyond any date-time.
constexpr double longestPeriodSeconds = 365.0 * 24 * 3600;
// The longest a medium is fed before it switches: a year of minutes.
constexpr qint64 longestMediumMinutes = 365 * 24 * 60;

QLineEdit *lineEdit(const char *name, const QString &text)
{
    return named(new QLineEdit(text), name);
}

QString dateTime(const QDateTime &when)
{
    return DateTimeText::dateAndTime(when);
}

} // namespace

MainWindow::MainWindow(ExperimentState &state, InstrumentWindows &windows, TimeSource &time,
                       SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
                       QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_windows(windows)
    , m_time(time)
    , m_dialog(dialog)
    , m_paths(paths)
    , m_lastResult(lastResult)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Time-lapse imaging"));

    auto *heading = named(new QLabel(QStringLiteral("Time-lapse imaging")), "lblHeading");
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    auto *info = named(new QGroupBox(QStringLiteral("Info")), "frameInfo");
    auto *infoLayout = new QGridLayout(info);
    m_tbExpName = lineEdit("tbExpName", QString());
    m_tbRemarks = named(new QPlainTextEdit, "tbRemarks");
    m_tbRemarks->setMaximumHeight(80);
    infoLayout->addWidget(new QLabel(QStringLiteral("Experiment Name")), 0, 0);
    infoLayout->addWidget(m_tbExpName, 0, 1);
    infoLayout->addWidget(new QLabel(QStringLiteral("Remarks")), 1, 0, Qt::AlignTop);
    infoLayout->addWidget(m_tbRemarks, 1, 1);

    auto *timeLapse = named(new QGroupBox(QStringLiteral("Time-lapse")), "frameTimeLapse");
    auto *tlLayout = new QGridLayout(timeLapse);
    m_cbDia = named(new QCheckBox(QStringLiteral("Dia [sec]")), "cbDia");
    m_cbEpi = named(new QCheckBox(QStringLiteral("Epi [sec]")), "cbEpi");
    m_tbTLIntervalDia = lineEdit("tbTLIntervalDia", QStringLiteral("60"));
    m_tbTLIntervalEpi = lineEdit("tbTLIntervalEpi", QStringLiteral("60"));
    m_tbIterations = lineEdit("tbIterations", QStringLiteral("1"));
    m_tbSubset = lineEdit("tbSubset", QStringLiteral("1"));
    tlLayout->addWidget(m_cbDia, 0, 0);
    tlLayout->addWidget(m_tbTLIntervalDia, 0, 1);
    tlLayout->addWidget(m_cbEpi, 1, 0);
    tlLayout->addWidget(m_tbTLIntervalEpi, 1, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("Iterations")), 2, 0);
    tlLayout->addWidget(m_tbIterations, 2, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("Duration [h]")), 3, 0);
    tlLayout->addWidget(lineEdit("Text1", QStringLiteral("12")), 3, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("# subsets")), 4, 0);
    tlLayout->addWidget(m_tbSubset, 4, 1);

    auto *medium = named(new QGroupBox(QStringLiteral("Medium Switch")), "frameMediumSwitch");
    auto *medLayout = new QGridLayout(medium);
    m_cbMedSwitch = named(new QCheckBox(QStringLiteral("Check1")), "cbMedSwitch");
    m_tbMed1Name = lineEdit("tbMed1Name", QStringLiteral("YPD"));
    m_tbMed1Period = lineEdit("tbMed1Period", QStringLiteral("240"));
    m_tbMed2Name = lineEdit("tbMed2Name", QStringLiteral("SD +Leu+Met+Ura"));
    m_tbMed2Period = lineEdit("tbMed2Period", QStringLiteral("240"));
    m_obMed1 = named(new QRadioButton(QStringLiteral("Option1")), "obMed1");
    m_obMed2 = named(new QRadioButton(QStringLiteral("Option2")), "obMed2");
    m_cbSwitchSub1 = named(new QCheckBox(QStringLiteral("Sub #1")), "cbSwitchSub1");
    m_cbSwitchSub2 = named(new QCheckBox(QStringLiteral("Sub #2")), "cbSwitchSub2");
    m_cbSwitchSub3 = named(new QCheckBox(QStringLiteral("Sub#3")), "cbSwitchSub3");
    medLayout->addWidget(m_cbMedSwitch, 0, 0);
    medLayout->addWidget(new QLabel(QStringLiteral("ON")), 0, 1);
    medLayout->addWidget(new QLabel(QStringLiteral("Name")), 1, 1);
    medLayout->addWidget(new QLabel(QStringLiteral("P [min]")), 1, 2);
    medLayout->addWidget(new QLabel(QStringLiteral("Initial")), 1, 3);
    medLayout->addWidget(new QLabel(QStringLiteral("Medium 1")), 2, 0);
    medLayout->addWidget(m_tbMed1Name, 2, 1);
    medLayout->addWidget(m_tbMed1Period, 2, 2);
    medLayout->addWidget(m_obMed1, 2, 3);
    medLayout->addWidget(new QLabel(QStringLiteral("Medium 2")), 3, 0);
    medLayout->addWidget(m_tbMed2Name, 3, 1);
    medLayout->addWidget(m_tbMed2Period, 3, 2);
    medLayout->addWidget(m_obMed2, 3, 3);
    auto *subsets = new QHBoxLayout;
    subsets->addWidget(m_cbSwitchSub1);
    subsets->addWidget(m_cbSwitchSub2);
    subsets->addWidget(m_cbSwitchSub3);
    medLayout->addLayout(subsets, 4, 0, 1, 4);

    auto *btnStart = named(new QPushButton(QStringLiteral("Start")), "btnStartExp");
    auto *btnStop = named(new QPushButton(QStringLiteral("Stop")), "btnStopExp");
    auto *btnMicroscope = named(new QPushButton(QStringLiteral("Microscope")), "btnMicroscope");
    auto *btnCamera = named(new QPushButton(QStringLiteral("Camera")), "btnCamera");
    auto *btnValves = named(new QPushButton(QStringLiteral("Valve #1")), "btnValveController1");
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {btnStart, btnStop, btnMicroscope, btnCamera, btnValves})
        buttons->addWidget(b);
    buttons->addStretch();

    m_lstInfo = MessageList::create(QStringLiteral("lstInfo"));

    // Progress of the running experiment, apart from the message list.
    m_lblProgress = named(new QLabel(QStringLiteral("No experiment running")), "lblProgress");
    m_pbProgress = named(new QProgressBar, "pbProgress");
    m_pbProgress->setRange(0, 1);
    m_pbProgress->setValue(0);
    m_pbProgress->setFormat(QStringLiteral("%v of %m passes"));
    auto *progress = new QHBoxLayout;
    progress->addWidget(m_lblProgress, 1);
    progress->addWidget(m_pbProgress);

    auto *settings = new QVBoxLayout;
    settings->addWidget(info);
    settings->addWidget(timeLapse);
    settings->addWidget(medium);
    auto *body = new QHBoxLayout;
    body->addLayout(settings, 2);
    body->addLayout(buttons);
    body->addWidget(m_lstInfo, 2);

    auto *root = new QVBoxLayout(this);
    root->addWidget(heading);
    root->addLayout(body);
    root->addLayout(progress);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("TimerPositionTimeLapse"));
    m_timer->setInterval(firstTick);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);

    connect(btnStart, &QPushButton::clicked, this, &MainWindow::btnStartExp_Click);
    connect(btnStop, &QPushButton::clicked, this, &MainWindow::btnStopExp_Click);
    connect(btnMicroscope, &QPushButton::clicked, this, &MainWindow::btnMicroscope_Click);
    connect(btnCamera, &QPushButton::clicked, this, &MainWindow::btnCamera_Click);
    connect(btnValves, &QPushButton::clicked, this, &MainWindow::btnValveController1_Click);
    connect(m_obMed1, &QRadioButton::clicked, this, &MainWindow::obMed1_Click);
    connect(m_obMed2, &QRadioButton::clicked, this, &MainWindow::obMed2_Click);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::TimerPositionTimeLapse_Timer);

    Form_Load();
}

MainWindow::~MainWindow() = default;

void MainWindow::Form_Load()
{
    addInfo(QStringLiteral("Welcome ..."));
    m_state.expRunning = 0;
    m_timer->start();
}

void MainWindow::addInfo(const QString &line)
{
    MessageList::append(m_lstInfo, line);
}

double MainWindow::number(const QLineEdit *box) const
{
    return TextNumber::numericValue(box->text());
}

void MainWindow::btnMicroscope_Click()
{
    MicroscopeWindow &w = m_windows.microscopeWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Microscope initialized ..."));
}

void MainWindow::btnCamera_Click()
{
    CameraWindow &w = m_windows.cameraWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Camera initialized ..."));
}

void MainWindow::btnValveController1_Click()
{
    ValveWindow &w = m_windows.valveWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Valve controller initialized ..."));
}

void MainWindow::obMed1_Click()
{
    if (m_obMed1->isChecked()) {
        m_state.initialMedium = 1;
        m_obMed2->setChecked(false);
    } else {
        m_state.initialMedium = 2;
        m_obMed2->setChecked(true);
    }
}

void MainWindow::obMed2_Click()
{
    if (m_obMed2->isChecked()) {
        m_state.initialMedium = 2;
        m_obMed1->setChecked(false);
    } else {
        m_state.initialMedium = 1;
        m_obMed1->setChecked(true);
    }
}

void MainWindow::btnStopExp_Click()
{
    addInfo(QStringLiteral("Acquisition aborted!"));
    m_state.expRunning = 0;
    m_cbDia->setEnabled(true);
    m_cbEpi->setEnabled(true);
    showProgress();
    armScheduler();
}

void MainWindow::btnStartExp_Click()
{
    addInfo(QStringLiteral("Experiment started ..."));
    // A click handled inside a pass's medium switch (its purge wait lets clicks through)
    // would restart the counters under the pass, which then counts itself as the new
    // experiment's first and skips its start lines.
    if (m_tickRunning) {
        addInfo(QStringLiteral("Error: a pass is switching the medium, Start once it is done"));
        return;
    }
    const bool dia = m_cbDia->isChecked();
    const bool epi = m_cbEpi->isChecked();
    if (!dia && !epi) {
        addInfo(QStringLiteral("Error: select channel!"));
        m_state.expRunning = 0;
        showProgress();
        return;
    }
    const double diaPeriod = number(m_tbTLIntervalDia);
    const double epiPeriod = number(m_tbTLIntervalEpi);
    // Periods that are not positive would give no step or a step backwards in time.
    if (dia && diaPeriod <= 0) {
        addInfo(QStringLiteral("Error: Dia period must be more than 0 s"));
        return;
    }
    if (epi && epiPeriod <= 0) {
        addInfo(QStringLiteral("Error: Epi period must be more than 0 s"));
        return;
    }
    const QString longest = NumberText::general(longestPeriodSeconds);
    if (dia && !(diaPeriod <= longestPeriodSeconds)) {
        addInfo(QStringLiteral("Error: Dia period must be at most ") + longest + QStringLiteral(" s"));
        return;
    }
    if (epi && !(epiPeriod <= longestPeriodSeconds)) {
        addInfo(QStringLiteral("Error: Epi period must be at most ") + longest + QStringLiteral(" s"));
        return;
    }
    if (m_cbMedSwitch->isChecked()) {
        for (int med : {1, 2}) {
            const double minutes = number(med == 1 ? m_tbMed1Period : m_tbMed2Period);
            if (minutes <= 0) {
                addInfo(QStringLiteral("Error: Medium %1 period must be more than 0 min").arg(med));
                return;
            }
            if (!(minutes <= double(longestMediumMinutes))) {
                addInfo(QStringLiteral("Error: Medium %1 period must be at most %2 min")
                            .arg(med)
                            .arg(longestMediumMinutes));
                return;
            }
        }
    }

    // A cancelled dialog stops the Start: going on with whatever name the dialog held
    // last would overwrite that experiment's notes file and Z log.
    const std::optional<QString> chosen = m_dialog.getSaveFileName(this, m_paths.home);
    if (!chosen) {
        addInfo(QStringLiteral("Start cancelled."));
        return;
    }
    const QString basePath = *chosen;

    MicroscopeWindow &min = m_windows.microscopeWindow();
    NotesFile::StartRecord record;
    record.experimentName = m_tbExpName->text();
    record.basePath = basePath;
    record.subsets = m_tbSubset->text();
    record.startingTime = m_time.now();
    record.objective = min.nosepieceText();
    record.lens = min.lensText();
    record.filterBlock = min.filterBlockText();
    record.mediumSwitch = m_cbMedSwitch->isChecked();
    record.medium1Name = m_tbMed1Name->text();
    record.medium1Period = m_tbMed1Period->text();
    record.medium2Name = m_tbMed2Name->text();
    record.medium2Period = m_tbMed2Period->text();
    record.remarks = m_tbRemarks->toPlainText();
    record.dia = dia;
    record.epi = epi;
    record.diaPeriod = m_tbTLIntervalDia->text();
    record.epiPeriod = m_tbTLIntervalEpi->text();

    // Both files are written before anything of the running state changes, so a start
    // that cannot write them leaves a running experiment as it was.
    LineFile notes(NotesFile::fileName(basePath));
    if (!notes.create(NotesFile::startLines(record))) {
        addInfo(notes.failureLine());
        return;
    }
    LineFile zlog(ZLog::fileName(basePath));
    if (!zlog.create({ZLog::headerLine()})) {
        addInfo(zlog.failureLine());
        return;
    }

    m_state.expBasePath = basePath;
    m_schedule.start(m_state, dia, epi, diaPeriod, epiPeriod);
    m_state.expRunning = 1;
    addInfo(QStringLiteral("Dia : ") + NumberText::general(diaPeriod) + QStringLiteral(" Epi : ")
            + NumberText::general(epiPeriod));
    addInfo(QStringLiteral("Interval : ") + NumberText::general(m_state.baseInterval)
            + QStringLiteral(" Dia : ") + QString::number(m_state.diaOn)
            + QStringLiteral(" Epi : ") + QString::number(m_state.epiOn));
    m_cbDia->setEnabled(false);
    m_cbEpi->setEnabled(false);
    m_state.iteration = 1;
    m_passesDone = 0;
    showProgress();
    armScheduler();
}

void MainWindow::armScheduler()
{
    if (m_state.expRunning != 1) {
        m_timer->stop();
        return;
    }
    m_timer->start(PassTiming::untilDue(m_time.msecsSinceEpoch(), m_state.nextAcquTime));
}

void MainWindow::appendNotes(const QStringList &lines)
{
    LineFile notes(NotesFile::fileName(m_state.expBasePath));
    if (!notes.append(lines)) {
        addInfo(notes.failureLine());
    }
}

void MainWindow::TimerPositionTimeLapse_Timer()
{
    // A tick that falls due while one runs (during the purge wait of a medium switch)
    // is dropped, not queued; the running one arms the next when it ends.
    if (m_tickRunning)
        return;
    {
        const QScopedValueRollback<bool> running(m_tickRunning, true);
        schedulerTick();
    }
    armScheduler();
}

void MainWindow::schedulerTick()
{
    if (!ExperimentState::isLater(m_time.now(), m_state.nextAcquTime))
        return;

    if (m_state.iteration == 1 && m_state.expRunning == 1) {
        const QDateTime now = m_time.now();
        addInfo(QStringLiteral("start acquisition - ") + dateTime(now));
        addInfo(QStringLiteral("file : ") + m_state.expBasePath);
        appendNotes({NotesFile::startAcquisitionLine(now)});
        addInfo(QStringLiteral("medium: ")
                + (m_state.currentMedium ? QString::number(*m_state.currentMedium) : QString())
                + QStringLiteral(" MedSwitch: ")
                + QString::number(m_cbMedSwitch->isChecked() ? 1 : 0));
        firstPassMediumStep();
    }
    if (m_state.expRunning != 1)
        return;

    const QDateTime passStart = m_time.now();
    const qint64 stepSeconds = TextNumber::toInt64(m_state.baseInterval);
    m_state.nextAcquTime = passStart.addSecs(stepSeconds);
    MicroscopeWindow &min = m_windows.microscopeWindow();
    min.addAcquTiming(QStringLiteral("Now # : ") + dateTime(passStart) + QStringLiteral(" dT : ")
                      + dateTime(*m_state.nextAcquTime));
    min.addAcquTiming(QStringLiteral("Iteration # : ") + QString::number(m_state.iteration));
    if (m_cbDia->isChecked() && m_cbEpi->isChecked()) {
        const ChannelSchedule::Pass pass = m_schedule.choose(m_state, number(m_tbTLIntervalDia),
                                                             number(m_tbTLIntervalEpi));
        for (const QString &line : pass.timingLines)
            min.addAcquTiming(line);
        for (const QString &line : pass.warnings)
            addInfo(line);
    }
    scheduledMediumStep();
    min.GoToPositions();
    ++m_state.iteration;
    ++m_passesDone;

    QString warning;
    const qint64 took = passStart.secsTo(m_time.now());
    if (took > stepSeconds) {
        warning = QStringLiteral("Warning: pass %1 took %2 s, longer than the %3 s step")
                      .arg(m_passesDone)
                      .arg(took)
                      .arg(stepSeconds);
    }
    if (m_state.iteration > number(m_tbIterations)) {
        addInfo(QStringLiteral("Acquisition terminated."));
        m_state.expRunning = 0;
    }
    showProgress(warning);
}

void MainWindow::mediumSwitch(int med)
{
    if (med != 1 && med != 2) {
        addInfo(QStringLiteral("Error : wrong medium assignment!"));
        return;
    }
    const auto combination = SwitchCombination::fromSubsets(
        m_cbSwitchSub1->isChecked(), m_cbSwitchSub2->isChecked(), m_cbSwitchSub3->isChecked());
    if (combination) {
        ValveWindow &valves = m_windows.valveWindow();
        if (med == 1)
            valves.valveSwitch2To1(combination->case1, combination->case2);
        else
            valves.valveSwitch1To2(combination->case1, combination->case2);
        m_lastResult.code = 0; // the sequences give no result
        addInfo(combination->line);
        appendNotes({combination->line});
        // The valve controller says so in its own log, which the operator of a long
        // experiment may not be watching.
        if (!valves.isConnected()) {
            addInfo(QStringLiteral("Warning: valve controller port closed, the switch did not "
                                   "reach the valves"));
        }
    } else {
        addInfo(QStringLiteral("Warning: Select subset(s) to switch!"));
    }
    const QDateTime now = m_time.now();
    m_state.currentMedium = med;
    m_state.lastSwitchTime = now;
    // Whole minutes; a period that comes to 0 or less would switch again at the very
    // next pass, so the medium is kept for one minute instead.
    const QLineEdit *period = med == 1 ? m_tbMed1Period : m_tbMed2Period;
    qint64 minutes = TextNumber::toInt64(number(period));
    if (minutes <= 0) {
        addInfo(QStringLiteral("Warning: Medium %1 period is not above 0 min, next switch in 1 min")
                    .arg(med));
        minutes = 1;
    } else if (minutes > longestMediumMinutes) {
        // Typed during the run: beyond a year the next switch would overflow the clock.
        addInfo(QStringLiteral("Warning: Medium %1 period too long, next switch in %2 min")
                    .arg(med)
                    .arg(longestMediumMinutes));
        minutes = longestMediumMinutes;
    }
    m_state.nextSwitchTime = now.addSecs(60 * minutes);
}

void MainWindow::firstPassMediumStep()
{
    if (!m_cbMedSwitch->isChecked()) {
        m_state.nextSwitchTime = m_time.now().addSecs(qint64(noSwitchHours) * 3600);
        addInfo(QStringLiteral("No medium switch!"));
        return;
    }
    const int initial = m_state.initialMedium.value_or(0);
    const int med = initial == 2 ? 2 : 1;
    const QString name = (med == 1 ? m_tbMed1Name : m_tbMed2Name)->text();
    mediumSwitch(med);
    const QString shown = name + QStringLiteral(" - ") + dateTime(m_time.now());
    if (initial == 1 || initial == 2)
        addInfo(QStringLiteral("Initial medium: ") + shown);
    else
        addInfo(QStringLiteral("Warning: Initial medium set to ") + shown);
    appendNotes({NotesFile::initialMediumLine(name, *m_state.lastSwitchTime)});
}

void MainWindow::scheduledMediumStep()
{
    if (!ExperimentState::isLater(m_time.now(), m_state.nextSwitchTime))
        return;
    if (!m_cbMedSwitch->isChecked())
        return;
    const int med = m_state.currentMedium.value_or(0) == 1 ? 2 : 1;
    const QString name = (med == 1 ? m_tbMed1Name : m_tbMed2Name)->text();
    mediumSwitch(med);
    addInfo(QStringLiteral("Medium switched to ") + name + QStringLiteral(" - ")
            + dateTime(m_time.now()));
    appendNotes({NotesFile::mediumSwitchedLine(name, *m_state.lastSwitchTime)});
}

void MainWindow::showProgress(const QString &warning)
{
    const int total = std::max(1, TextNumber::toInt32(number(m_tbIterations)));
    m_pbProgress->setRange(0, total);
    m_pbProgress->setValue(std::min(m_passesDone, total));
    QStringList parts;
    if (m_state.expRunning == 1) {
        parts << QStringLiteral("Pass %1 of %2 done").arg(m_passesDone).arg(total);
        if (m_state.nextAcquTime && m_passesDone > 0)
            parts << QStringLiteral("next pass after ") + dateTime(*m_state.nextAcquTime);
        else
            parts << QStringLiteral("first pass at the next tick");
        if (m_state.currentMedium && m_cbMedSwitch->isChecked()) {
            const QString name = (*m_state.currentMedium == 1 ? m_tbMed1Name : m_tbMed2Name)
                                     ->text();
            QString medium = QStringLiteral("medium ") + name;
            if (m_state.nextSwitchTime)
                medium += QStringLiteral(", next switch after ") + dateTime(*m_state.nextSwitchTime);
            parts << medium;
        }
    } else if (m_passesDone > 0) {
        parts << QStringLiteral("Experiment ended after %1 of %2 passes").arg(m_passesDone).arg(total);
    } else {
        parts << QStringLiteral("No experiment running");
    }
    if (!warning.isEmpty())
        parts << warning;
    m_lblProgress->setText(parts.join(QStringLiteral(" \u00b7 ")));
}
