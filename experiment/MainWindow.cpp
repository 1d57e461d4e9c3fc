/*
 * Builds the main window and ties its boxes and buttons to the settings, the experiment and the
 * clock. An edit in a box is written at once into the settings, and a replaced set of settings
 * comes back by signal and refills the boxes. Message lines take the same way round: addInfo hands
 * them to the settings, whose signal appends them to the list. Buttons that change the run call
 * the experiment and then arm the clock, whose signals bring the progress line and the Pause
 * button up to date.
 */
#include "experiment/MainWindow.h"

#include "common/ElidedLabel.h"
#include "common/MessageList.h"
#include "common/Named.h"
#include "common/ProgramPaths.h"
#include "common/Question.h"
#include "common/SaveDialog.h"
#include "common/WindowPlacement.h"
#include "experiment/Experiment.h"
#include "experiment/ExperimentClock.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/ExperimentState.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QLineEdit *lineEdit(const char *name, const QString &text)
{
    return named(new QLineEdit(text), name);
}

} // namespace

// Works in a fixed order: make the widgets, lay them out, connect the buttons and the incoming
// signals, fill the boxes from the settings, and only then let the boxes write back. The
// references are kept, not copied, so the state, settings, experiment and clock must outlive the
// window.
MainWindow::MainWindow(ExperimentState &state, ExperimentSettings &settings,
                       Experiment &experiment, ExperimentClock &clock,
                       ShowInstrument showInstrument, SaveDialog &dialog, Question &question,
                       const ProgramPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_settings(settings)
    , m_experiment(experiment)
    , m_clock(clock)
    , m_showInstrument(std::move(showInstrument))
    , m_dialog(dialog)
    , m_question(question)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Time-lapse imaging"));

    auto *heading = named(new QLabel(QStringLiteral("Time-lapse imaging")), "lblHeading");
    QFont headingFont = heading->font();
    // Relative to the platform's font, so the heading keeps its proportion: 10 points become 16.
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
    // The default name shows whole.
    for (QLineEdit *name : {m_tbMed1Name, m_tbMed2Name}) {
        // Both name boxes get the width of medium 2's default text plus four average characters
        // for the frame and cursor. It is measured now, while the box still holds that default; a
        // later text does not change the minimum.
        name->setMinimumWidth(name->fontMetrics().horizontalAdvance(m_tbMed2Name->text())
                              + 4 * name->fontMetrics().averageCharWidth());
    }
    m_tbMed2Period = lineEdit("tbMed2Period", QStringLiteral("240"));
    // The two options share one parent, the group box, so Qt treats them as exclusive: ticking one
    // unticks the other.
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

    // Watched from another room: by a process of its own that reads the run's files.
    auto *watch = named(new QGroupBox(QStringLiteral("Watch")), "frameWatch");
    auto *watchLayout = new QGridLayout(watch);
    m_tbNotifyUrl = lineEdit("tbNotifyUrl", QString());
    m_tbNotifyUrl->setPlaceholderText(QStringLiteral("https://..."));
    m_cbStatusPage =
        named(new QCheckBox(QStringLiteral("Status page on this computer, port")), "cbStatusPage");
    m_tbStatusPort = lineEdit("tbStatusPort", QString::number(WatchSettings::DefaultPort));
    watchLayout->addWidget(new QLabel(QStringLiteral("Tell me at (webhook URL)")), 0, 0);
    watchLayout->addWidget(m_tbNotifyUrl, 0, 1, 1, 2);
    watchLayout->addWidget(m_cbStatusPage, 1, 0, 1, 2);
    watchLayout->addWidget(m_tbStatusPort, 1, 2);

    auto *btnStart = named(new QPushButton(QStringLiteral("Start")), "btnStartExp");
    auto *btnStop = named(new QPushButton(QStringLiteral("Stop")), "btnStopExp");
    auto *btnMicroscope = named(new QPushButton(QStringLiteral("Microscope")), "btnMicroscope");
    auto *btnCamera = named(new QPushButton(QStringLiteral("Camera")), "btnCamera");
    auto *btnValves = named(new QPushButton(QStringLiteral("Valve #1")), "btnValveController1");
    auto *btnMonitor = named(new QPushButton(QStringLiteral("Run monitor")), "btnRunMonitor");
    m_btnPause = named(new QPushButton(QStringLiteral("Pause")), "btnPause");
    // Pause has no meaning before a run; showProgress enables it once one is running.
    m_btnPause->setEnabled(false);
    m_cbHoldMedium = named(new QCheckBox(QStringLiteral("Hold medium switches while paused")),
                           "cbHoldMediumWhilePaused");
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {btnStart, btnStop, m_btnPause})
        buttons->addWidget(b);
    buttons->addWidget(m_cbHoldMedium);
    for (QPushButton *b : {btnMicroscope, btnCamera, btnValves, btnMonitor})
        buttons->addWidget(b);
    // Takes up the spare height, so the buttons stay together at the top.
    buttons->addStretch();

    m_lstInfo = MessageList::create(QStringLiteral("lstInfo"));

    // Progress of the running experiment, apart from the message list.
    // A long line is cut, not the window widened: its whole text is in its tooltip.
    m_lblProgress = named(new ElidedLabel(QStringLiteral("No experiment running")),
                          "lblProgress");
    m_pbProgress = named(new QProgressBar, "pbProgress");
    // An empty bar needs a range with some width: Qt shows a busy indicator for a range of 0 to 0.
    m_pbProgress->setRange(0, 1);
    m_pbProgress->setValue(0);
    m_pbProgress->setFormat(QStringLiteral("%v of %m passes"));
    auto *progress = new QHBoxLayout;
    progress->addWidget(m_lblProgress, 1);
    progress->addWidget(m_pbProgress);

    auto *boxes = new QVBoxLayout;
    boxes->addWidget(info);
    boxes->addWidget(timeLapse);
    boxes->addWidget(medium);
    boxes->addWidget(watch);
    auto *body = new QHBoxLayout;
    // The boxes and the message list share the spare width equally, 2 to 2, and the buttons
    // between them get no stretch.
    body->addLayout(boxes, 2);
    body->addLayout(buttons);
    body->addWidget(m_lstInfo, 2);

    auto *root = new QVBoxLayout(WindowPlacement::scrollingContent(*this));
    root->addWidget(heading);
    root->addLayout(body);
    root->addLayout(progress);
    WindowPlacement::placeOnFirstShow(*this);
    // Start, Stop and the list of what the run does stay in sight whatever opens later.
    WindowPlacement::keepUncovered(*this);

    connect(btnStart, &QPushButton::clicked, this, &MainWindow::btnStartExp_Click);
    connect(btnStop, &QPushButton::clicked, this, &MainWindow::btnStopExp_Click);
    connect(m_btnPause, &QPushButton::clicked, this, &MainWindow::btnPause_Click);
    // Only stored here. Ticking it during a pause does not alter that pause, because
    // btnPause_Click reads the value when it asks for one.
    connect(m_cbHoldMedium, &QCheckBox::toggled, this,
            [this](bool hold) { m_settings.setHoldMediumWhilePaused(hold); });
    connect(btnMicroscope, &QPushButton::clicked, this, &MainWindow::btnMicroscope_Click);
    connect(btnCamera, &QPushButton::clicked, this, &MainWindow::btnCamera_Click);
    connect(btnValves, &QPushButton::clicked, this, &MainWindow::btnValveController1_Click);
    connect(btnMonitor, &QPushButton::clicked, this, &MainWindow::btnRunMonitor_Click);
    // Connected to clicked, not toggled: Qt emits clicked for the user's own click and not for
    // setChecked, so showSettings can tick an option without writing to the shared initialMedium.
    connect(m_obMed1, &QRadioButton::clicked, this, &MainWindow::obMed1_Click);
    connect(m_obMed2, &QRadioButton::clicked, this, &MainWindow::obMed2_Click);
    // Progress hangs on the clock's two signals, so the Start, Stop and Pause handlers do not
    // redraw it themselves. After a pass the experiment is asked for its after-pass wording,
    // otherwise for the ordinary one.
    connect(&m_clock, &ExperimentClock::passDone, this, [this] { showProgress(true); });
    connect(&m_clock, &ExperimentClock::armed, this, [this] { showProgress(); });
    // The one place where a new line enters the list. Code that wants a line shown goes through
    // addInfo, so that the line is also among those kept for a window made later.
    connect(&m_settings, &ExperimentSettings::infoAdded, this,
            [this](const QString &line) { MessageList::append(m_lstInfo, line); });
    connect(&m_settings, &ExperimentSettings::channelBoxesEnabledChanged, this,
            [this](bool enabled) {
                m_cbDia->setEnabled(enabled);
                m_cbEpi->setEnabled(enabled);
            });
    connect(&m_settings, &ExperimentSettings::settingsRestored, this,
            &MainWindow::showSettings);

    // What was said before the window was made (a resume's lines) shows first.
    for (const QString &line : m_settings.lines())
        MessageList::append(m_lstInfo, line);
    // Must come after the replay's signal connections but before followBoxes: the boxes still hold
    // the built-in defaults, and filling them now writes nothing back into the settings.
    showSettings(m_state.initialMedium);
    // The watch settings are not part of the values showSettings copies, so they are shown here,
    // once, when the window is made.
    const WatchSettings &watched = m_settings.watch();
    m_tbNotifyUrl->setText(watched.notifyUrl);
    m_cbStatusPage->setChecked(watched.statusPage);
    m_tbStatusPort->setText(watched.statusPort);
    // The signal reports only later changes; a run resumed before this window existed may already
    // have set the channel boxes' state.
    m_cbDia->setEnabled(m_settings.channelBoxesEnabled());
    m_cbEpi->setEnabled(m_settings.channelBoxesEnabled());
    // From here on each edit reaches the settings. Connected any earlier, the filling above would
    // have been written back box by box.
    followBoxes();
    showProgress();

    Form_Load();
}

MainWindow::~MainWindow() = default;

void MainWindow::Form_Load()
{
    addInfo(QStringLiteral("Welcome ..."));
}

// Makes every settings box write its new content straight into the settings, without an Apply
// step, so an edit during a run counts from the experiment's next read. Call it once only: a
// second call would connect each box twice.
void MainWindow::followBoxes()
{
    // The lambdas capture this reference by reference, which binds them to the settings object
    // itself and not to the local name, so they stay valid after this function returns.
    ExperimentSettings &s = m_settings;
    connect(m_cbDia, &QCheckBox::toggled, this, [&s](bool on) { s.setDia(on); });
    connect(m_cbEpi, &QCheckBox::toggled, this, [&s](bool on) { s.setEpi(on); });
    connect(m_tbTLIntervalDia, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setDiaPeriod(t); });
    connect(m_tbTLIntervalEpi, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setEpiPeriod(t); });
    connect(m_tbIterations, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setIterations(t); });
    connect(m_tbExpName, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setExperimentName(t); });
    // QPlainTextEdit's textChanged carries no text, unlike QLineEdit's, so the remarks are read
    // from the box.
    connect(m_tbRemarks, &QPlainTextEdit::textChanged, this,
            [this] { m_settings.setRemarks(m_tbRemarks->toPlainText()); });
    connect(m_tbSubset, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setSubsets(t); });
    connect(m_cbMedSwitch, &QCheckBox::toggled, this,
            [&s](bool on) { s.setMediumSwitch(on); });
    connect(m_tbMed1Name, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setMediumName(1, t); });
    connect(m_tbMed1Period, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setMediumPeriod(1, t); });
    connect(m_tbMed2Name, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setMediumName(2, t); });
    connect(m_tbMed2Period, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setMediumPeriod(2, t); });
    connect(m_tbNotifyUrl, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setNotifyUrl(t); });
    connect(m_cbStatusPage, &QCheckBox::toggled, this, [&s](bool on) { s.setStatusPage(on); });
    connect(m_tbStatusPort, &QLineEdit::textChanged, this,
            [&s](const QString &t) { s.setStatusPort(t); });
    int subset = 1;
    for (QCheckBox *box : {m_cbSwitchSub1, m_cbSwitchSub2, m_cbSwitchSub3}) {
        // subset is captured by value, so each box keeps its own number: the first sends 1, which
        // the settings store at index 0. By reference all three would refer to a counter that is
        // gone.
        connect(box, &QCheckBox::toggled, this,
                [&s, subset](bool on) { s.setSwitchSubset(subset, on); });
        ++subset;
    }
}

// Refills the boxes after the settings were replaced as a whole, and once while the window is
// made. The watch boxes and the hold box are not touched.
void MainWindow::showSettings(std::optional<int> initialMedium)
{
    // Each box writes back what it shows; the values stay as they are.
    const ExperimentSettings::Values v = m_settings.values();
    m_cbDia->setChecked(v.dia);
    m_cbEpi->setChecked(v.epi);
    m_tbTLIntervalDia->setText(v.diaPeriod);
    m_tbTLIntervalEpi->setText(v.epiPeriod);
    m_tbIterations->setText(v.iterations);
    m_tbExpName->setText(v.experimentName);
    // Setting the same text again would still put the cursor back to the start and clear the undo
    // history, so equal remarks are left alone.
    if (m_tbRemarks->toPlainText() != v.remarks)
        m_tbRemarks->setPlainText(v.remarks);
    m_tbSubset->setText(v.subsets);
    m_cbMedSwitch->setChecked(v.mediumSwitch);
    m_tbMed1Name->setText(v.medium1Name);
    m_tbMed1Period->setText(v.medium1Period);
    m_tbMed2Name->setText(v.medium2Name);
    m_tbMed2Period->setText(v.medium2Period);
    m_cbSwitchSub1->setChecked(v.switchSubset[0]);
    m_cbSwitchSub2->setChecked(v.switchSubset[1]);
    m_cbSwitchSub3->setChecked(v.switchSubset[2]);
    // An empty optional equals neither 1 nor 2, so without an initial medium neither line ticks an
    // option.
    m_obMed1->setChecked(initialMedium == 1);
    m_obMed2->setChecked(initialMedium == 2);
}

// Does not touch the list widget: the line comes back through infoAdded, and appending it here too
// would show it twice.
void MainWindow::addInfo(const QString &line)
{
    m_settings.addInfo(line);
}

void MainWindow::btnMicroscope_Click()
{
    // The window is brought up first; the line is added only after that call has returned.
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
    // The callback may be empty, in which case the click is answered with a line in the list.
    if (m_showRunMonitor)
        m_showRunMonitor();
    else
        addInfo(QStringLiteral("Error: no run monitor in this program"));
}

// Carries the user's choice into the shared state as 1 or 2 and keeps the two options opposite.
// The settings hold no initial medium, which is why it goes to the state directly.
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

// Closing the window ends a running experiment, so it asks first. With no experiment running the
// question is passed over and the window closes at once.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_state.expRunning == 1
        && !m_question.ask(this, windowTitle(),
                           QStringLiteral("An experiment is running. Close this window and "
                                          "end the experiment?"))) {
        // Answered with no: the window stays open and the run goes on untouched.
        event->ignore();
        return;
    }
    // Read again after the answer, so a run that is no longer going by then is not stopped a
    // second time. The ending passed tells the experiment that the program was closed and Stop was
    // not pressed.
    if (m_state.expRunning == 1) {
        m_experiment.stop(Experiment::Ending::ProgramClosed);
        experimentChanged();
    }
    event->accept();
    // Sent only for a close that was accepted, after the experiment has been stopped.
    Q_EMIT closed();
}

void MainWindow::btnStopExp_Click()
{
    m_experiment.stop();
    experimentChanged();
}

void MainWindow::btnPause_Click()
{
    // One button serves both ways, and the experiment's own pause state decides which, not the
    // button's text. The hold option matters only when a pause is asked for; continuing takes no
    // option.
    if (m_experiment.isPaused())
        m_experiment.continueRun();
    else
        m_experiment.pause(m_settings.holdMediumWhilePaused());
    experimentChanged();
}

void MainWindow::btnStartExp_Click()
{
    // The file dialog and the yes-or-no question are passed as functions, so the experiment
    // decides whether and when to ask while the window supplies itself as their parent. The name,
    // remarks and subsets are taken as typed at this click.
    m_experiment.start(
        m_settings.startTexts(), [this] { return m_dialog.getSaveFileName(this, m_paths.home); },
        [this](const QString &text) { return m_question.ask(this, windowTitle(), text); });
    // Done whatever became of the start, so the clock is armed from the experiment's state as it
    // now stands. The callback after it likewise follows each click, not each successful start.
    experimentChanged();
    if (m_startClicked)
        m_startClicked();
}

void MainWindow::offerResume()
{
    // The clock is armed only when the experiment reports that it resumed; a refusal leaves
    // everything as it was in this window.
    if (m_experiment.offerResume(
            [this](const QString &text) { return m_question.ask(this, windowTitle(), text); }))
        experimentChanged();
}

void MainWindow::TimerPositionTimeLapse_Timer()
{
    m_clock.tick();
}

// To be called after each action that may change when the next step is due: starting, stopping,
// pausing, continuing or resuming.
void MainWindow::experimentChanged()
{
    m_clock.arm();
}

void MainWindow::mediumSwitch(int med)
{
    m_experiment.mediumSwitch(med);
}

void MainWindow::showProgress(bool afterPass)
{
    const Experiment::Progress progress = m_experiment.progress(afterPass);
    // The range goes first because QProgressBar ignores a value outside its range: with the
    // initial 0 to 1 still set, 3 would be dropped, but after a range of 0 to 10 it shows "3 of 10
    // passes".
    m_pbProgress->setRange(0, progress.total);
    m_pbProgress->setValue(progress.done);
    m_lblProgress->setText(progress.text);
    // Set together on each refresh, so the button is live only during a run and its text names
    // what the next click will do.
    m_btnPause->setEnabled(m_state.expRunning == 1);
    m_btnPause->setText(m_experiment.isPaused() ? QStringLiteral("Continue")
                                                : QStringLiteral("Pause"));
}
