/*
 * Builds the operator's window for an experiment and keeps it in step with the run. Start, Stop,
 * the resume offer and the timer's ticks go to the Experiment object, which reads the boxes and
 * writes lines back through the private ExperimentPanel interface. Afterwards the window refreshes
 * the progress row where needed and asks the experiment how long to wait, so a single-shot timer
 * carries the run from tick to tick. ExperimentState is shared: the window sets the initial medium
 * there and reads whether a run is on.
 */
#include "experiment/MainWindow.h"

#include "common/ElidedLabel.h"
#include "common/MessageList.h"
#include "common/Named.h"
#include "common/ProgramPaths.h"
#include "common/Question.h"
#include "common/SaveDialog.h"
#include "common/WindowPlacement.h"
#include "experiment/ExperimentState.h"

#include <QCheckBox>
#include <QCloseEvent>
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
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The first tick after load; later ticks are armed for the instant a pass falls due.
constexpr auto firstTick = 10ms;

// The box is created without a parent; the layout it is added to hands it to the surrounding group
// box, which then deletes it.
QLineEdit *lineEdit(const char *name, const QString &text)
{
    return named(new QLineEdit(text), name);
}

} // namespace

// The experiment receives this window as its panel before the constructor body has made a single
// box, so its own constructor must not call the panel. The state, dialog, question and paths are
// kept as references and have to outlive the window.
MainWindow::MainWindow(ExperimentState &state, ExperimentInstruments &instruments,
                       ShowInstrument showInstrument, TimeSource &time, SaveDialog &dialog,
                       Question &question, const ProgramPaths &paths, LastResult &lastResult,
                       QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_showInstrument(std::move(showInstrument))
    , m_dialog(dialog)
    , m_question(question)
    , m_paths(paths)
    , m_experiment(state, *this, instruments, time, lastResult, paths)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Time-lapse imaging"));

    auto *heading = named(new QLabel(QStringLiteral("Time-lapse imaging")), "lblHeading");
    QFont headingFont = heading->font();
    // Scaled from the label's own font, so the heading follows the desktop's size: 10 points
    // become 16.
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
    // The number boxes hold plain text. The window does not check or convert it; the panel getters
    // hand it on as typed.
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
    // The default name shows whole.
    for (QLineEdit *name : {m_tbMed1Name, m_tbMed2Name}) {
        // Both boxes get the width of the second default name plus four average characters, so
        // m_tbMed2Name must be filled before this loop runs.
        name->setMinimumWidth(name->fontMetrics().horizontalAdvance(m_tbMed2Name->text())
                              + 4 * name->fontMetrics().averageCharWidth());
    }
    m_tbMed2Period = lineEdit("tbMed2Period", QStringLiteral("240"));
    // Neither button is checked here, so the initial medium can remain unchosen; MediumSchedule
    // then takes medium 1 and warns about it.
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
    auto *btnMonitor = named(new QPushButton(QStringLiteral("Run monitor")), "btnRunMonitor");
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {btnStart, btnStop, btnMicroscope, btnCamera, btnValves, btnMonitor})
        buttons->addWidget(b);
    // Takes up the spare height, which keeps the buttons together at the top.
    buttons->addStretch();

    m_lstInfo = MessageList::create(QStringLiteral("lstInfo"));

    // Progress of the running experiment, apart from the message list.
    // A long line is cut, not the window widened: its whole text is in its tooltip.
    m_lblProgress = named(new ElidedLabel(QStringLiteral("No experiment running")),
                          "lblProgress");
    m_pbProgress = named(new QProgressBar, "pbProgress");
    // A range of 0 to 0 would turn the bar into a moving busy indicator, so the idle bar runs from
    // 0 to 1 and stands at 0.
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
    // Settings and message list share spare width equally, 2 to 2, while the button column with
    // stretch 0 keeps its natural width.
    body->addLayout(settings, 2);
    body->addLayout(buttons);
    body->addWidget(m_lstInfo, 2);

    auto *root = new QVBoxLayout(WindowPlacement::scrollingContent(*this));
    root->addWidget(heading);
    root->addLayout(body);
    root->addLayout(progress);
    WindowPlacement::placeOnFirstShow(*this);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("TimerPositionTimeLapse"));
    // Used by the plain start() in Form_Load(); armScheduler() replaces the interval with the wait
    // it is given.
    m_timer->setInterval(firstTick);
    // Each tick arms its successor after its work is done, so a pass that takes longer than its
    // interval cannot pile up further ticks.
    m_timer->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent of the interval, which is 3 seconds for a
    // wait of 60.
    m_timer->setTimerType(Qt::PreciseTimer);

    connect(btnStart, &QPushButton::clicked, this, &MainWindow::btnStartExp_Click);
    connect(btnStop, &QPushButton::clicked, this, &MainWindow::btnStopExp_Click);
    connect(btnMicroscope, &QPushButton::clicked, this, &MainWindow::btnMicroscope_Click);
    connect(btnCamera, &QPushButton::clicked, this, &MainWindow::btnCamera_Click);
    connect(btnValves, &QPushButton::clicked, this, &MainWindow::btnValveController1_Click);
    connect(btnMonitor, &QPushButton::clicked, this, &MainWindow::btnRunMonitor_Click);
    // The signal is clicked, not toggled: setChecked() does not emit it, so the handlers can set
    // each other's button, and restoreSettings() can set both, without being called again.
    connect(m_obMed1, &QRadioButton::clicked, this, &MainWindow::obMed1_Click);
    connect(m_obMed2, &QRadioButton::clicked, this, &MainWindow::obMed2_Click);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::TimerPositionTimeLapse_Timer);

    // Comes last because it writes to the message list and starts the timer, which both have to
    // exist by then.
    Form_Load();
}

MainWindow::~MainWindow() = default;

// Marks the shared state as not running, whatever it held before, and starts the first tick. That
// tick is handled once the event loop runs, after the constructor has returned.
void MainWindow::Form_Load()
{
    addInfo(QStringLiteral("Welcome ..."));
    m_state.expRunning = 0;
    m_timer->start();
}

// Also the experiment's way to tell the operator something, through the panel interface. It needs
// m_lstInfo, so it must not be called before the constructor has created the list.
void MainWindow::addInfo(const QString &line)
{
    MessageList::append(m_lstInfo, line);
}

// The line is added after each click, also when the instrument's window existed already; the
// camera and valve handlers work the same way.
void MainWindow::btnMicroscope_Click()
{
    m_showInstrument(Instrument::Microscope);
    addInfo(QStringLiteral("Microscope initialized ..."));
}

void MainWindow::btnCamera_Click()
{
    m_showInstrument(Instrument::Camera);
    addInfo(QStringLiteral("Camera initialized ..."));
}

void MainWindow::btnValveController1_Click()
{
    m_showInstrument(Instrument::Valves);
    addInfo(QStringLiteral("Valve controller initialized ..."));
}

void MainWindow::btnRunMonitor_Click()
{
    // The handler is set after construction and may be absent; calling an empty std::function
    // would throw.
    if (m_showRunMonitor)
        m_showRunMonitor();
    else
        addInfo(QStringLiteral("Error: no run monitor in this program"));
}

// The choice goes straight into the shared state, where MediumSchedule::firstPassStep() picks it
// up. A click moves no valve by itself, so a change after the first pass does not alter the medium
// being fed.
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

// Refusing the question ignores the event, so the window stays and the experiment goes on
// untouched. With no experiment running there is no question.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_state.expRunning == 1
        && !m_question.ask(this, windowTitle(),
                           QStringLiteral("An experiment is running. Close this window and "
                                          "end the experiment?"))) {
        event->ignore();
        return;
    }
    // The flag is read again instead of being remembered from above: if the experiment ended while
    // the question was open, there is nothing left to stop.
    if (m_state.expRunning == 1)
        btnStopExp_Click();
    event->accept();
    // Emitted after the stop and just for an accepted close, since listeners end the program on
    // it.
    Q_EMIT closed();
}

// The experiment is stopped first because both following calls ask it for its present state;
// arming before the stop would take the wait from the schedule still running.
void MainWindow::btnStopExp_Click()
{
    m_experiment.stop();
    showProgress();
    armScheduler();
}

// Three texts are handed over directly; the other settings are read through the panel. The file
// dialog and the question are passed as functions, so they appear if and when the experiment calls
// them. Progress and timer are refreshed whether or not a run began, which also covers a start
// that was cancelled.
void MainWindow::btnStartExp_Click()
{
    Experiment::StartTexts texts;
    texts.experimentName = m_tbExpName->text();
    texts.remarks = m_tbRemarks->toPlainText();
    texts.subsets = m_tbSubset->text();
    m_experiment.start(
        texts, [this] { return m_dialog.getSaveFileName(this, m_paths.home); },
        [this](const QString &text) { return m_question.ask(this, windowTitle(), text); });
    showProgress();
    armScheduler();
    if (m_startClicked)
        m_startClicked();
}

// When nothing is resumed, the progress row and the timer are left as they are, so a first tick
// already armed still comes.
void MainWindow::offerResume()
{
    if (m_experiment.offerResume(
            [this](const QString &text) { return m_question.ask(this, windowTitle(), text); })) {
        showProgress();
        armScheduler();
    }
}

void MainWindow::TimerPositionTimeLapse_Timer()
{
    // A tick that falls due while one runs is dropped; the running one arms the next
    // when it ends.
    if (m_experiment.isTicking())
        return;
    // A tick need not complete a pass. With 4 passes before and 5 after, the progress is redrawn
    // as following a pass; with 4 and 4 it is left alone.
    const int before = m_experiment.passesDone();
    m_experiment.tick();
    if (m_experiment.passesDone() != before)
        showProgress(true);
    // Runs even when no pass was done: the single-shot timer has expired, and without a new start
    // the schedule would end here.
    armScheduler();
}

// Starting a running timer restarts it, so at most one tick is pending however often this is
// called. No wait at all means there is nothing to schedule, and a pending tick is cancelled.
void MainWindow::armScheduler()
{
    const std::optional<std::chrono::milliseconds> wait = m_experiment.nextWait();
    if (wait)
        m_timer->start(*wait);
    else
        m_timer->stop();
}

void MainWindow::mediumSwitch(int med)
{
    m_experiment.mediumSwitch(med);
}

void MainWindow::showProgress(bool afterPass)
{
    const Experiment::Progress progress = m_experiment.progress(afterPass);
    // The range must come before the value, because QProgressBar ignores a value outside its
    // range. Going from 0..1 to 5 of 50 passes, setting 5 first would have no effect.
    m_pbProgress->setRange(0, progress.total);
    m_pbProgress->setValue(progress.done);
    m_lblProgress->setText(progress.text);
}

// This and the getters below read the boxes at the moment of the call and keep no copy, so an edit
// during a run shows in the next read.
bool MainWindow::diaTicked() const
{
    return m_cbDia->isChecked();
}

bool MainWindow::epiTicked() const
{
    return m_cbEpi->isChecked();
}

QString MainWindow::diaPeriodText() const
{
    return m_tbTLIntervalDia->text();
}

QString MainWindow::epiPeriodText() const
{
    return m_tbTLIntervalEpi->text();
}

QString MainWindow::iterationsText() const
{
    return m_tbIterations->text();
}

bool MainWindow::mediumSwitchOn() const
{
    return m_cbMedSwitch->isChecked();
}

// Anything but 1 reads the boxes of medium 2, here and in mediumPeriodText(); callers have to pass
// 1 or 2. MediumSchedule::mediumSwitch() checks this before it reads a period.
QString MainWindow::mediumName(int med) const
{
    return (med == 1 ? m_tbMed1Name : m_tbMed2Name)->text();
}

QString MainWindow::mediumPeriodText(int med) const
{
    return (med == 1 ? m_tbMed1Period : m_tbMed2Period)->text();
}

// Subsets count from 1. An unknown number is reported as not ticked, so it adds nothing to a
// switch.
bool MainWindow::switchSubsetTicked(int subset) const
{
    switch (subset) {
    case 1:
        return m_cbSwitchSub1->isChecked();
    case 2:
        return m_cbSwitchSub2->isChecked();
    case 3:
        return m_cbSwitchSub3->isChecked();
    default:
        return false;
    }
}

// Locks the two channel ticks alone; their interval boxes stay editable.
void MainWindow::setChannelBoxesEnabled(bool enabled)
{
    m_cbDia->setEnabled(enabled);
    m_cbEpi->setEnabled(enabled);
}

// Fills the boxes from a saved record. It does not write m_state.initialMedium, and setChecked()
// does not trigger the click handlers that would, so the state has to be given that value
// separately.
void MainWindow::restoreSettings(const ExperimentRecord::Settings &settings,
                                 std::optional<int> initialMedium)
{
    m_cbDia->setChecked(settings.dia);
    m_cbEpi->setChecked(settings.epi);
    m_tbTLIntervalDia->setText(settings.diaPeriod);
    m_tbTLIntervalEpi->setText(settings.epiPeriod);
    m_tbIterations->setText(settings.iterations);
    m_tbExpName->setText(settings.experimentName);
    m_tbRemarks->setPlainText(settings.remarks);
    m_tbSubset->setText(settings.subsets);
    m_cbMedSwitch->setChecked(settings.mediumSwitch);
    m_tbMed1Name->setText(settings.medium1Name);
    m_tbMed1Period->setText(settings.medium1Period);
    m_tbMed2Name->setText(settings.medium2Name);
    m_tbMed2Period->setText(settings.medium2Period);
    // The array counts from 0 and the subsets from 1: index 0 belongs to Sub #1.
    m_cbSwitchSub1->setChecked(settings.switchSubset[0]);
    m_cbSwitchSub2->setChecked(settings.switchSubset[1]);
    m_cbSwitchSub3->setChecked(settings.switchSubset[2]);
    // An empty initialMedium equals neither number, so these lines check neither button. For 2, it
    // is the second call that clears Option1, because the buttons exclude each other within their
    // group box.
    m_obMed1->setChecked(initialMedium == 1);
    m_obMed2->setChecked(initialMedium == 2);
}
