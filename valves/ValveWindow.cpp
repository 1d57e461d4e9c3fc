/*
 * Builds the window on the valve station and turns clicks into calls on the station's board,
 * controller and test, which keep the state that must survive the window. Control also runs the
 * other way: the controller reads and sets the line boxes, valve map and purge time through the
 * ValvePanel overrides, and the station sends its messages and connection changes back through
 * callbacks. The constructor therefore builds the widgets before it attaches, and the destructor
 * detaches before they go. A timer drives the valve test.
 */
#include "valves/ValveWindow.h"

#include "common/MessageList.h"
#include "common/WindowPlacement.h"
#include "valves/SwitchCombination.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {

// A tick returns at once until a cycle is due, so this sets how late a cycle can start: about 100
// ms when the thread is free.
constexpr std::chrono::milliseconds testTimerInterval{100};

QString portName(BoardPort port)
{
    return QString(QLatin1Char(BoardCommands::portLetter(port)));
}

QLineEdit *lineEdit(const QString &name, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton *button(const QString &name, const QString &caption, QWidget *parent)
{
    auto *pushButton = new QPushButton(caption, parent);
    pushButton->setObjectName(name);
    return pushButton;
}

} // namespace

ValveWindow::ValveWindow(ValveStation &station, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_station(station)
    , m_board(m_station.board())
    , m_controller(m_station.controller())
    , m_test(m_station.test())
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Valve controller"));

    auto *title = new QLabel(QStringLiteral("Valve controller #1"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);

    m_lstText = MessageList::create(QStringLiteral("lstText"));
    m_lstText->setParent(this);
    m_lstText->setMinimumWidth(m_lstText->fontMetrics().horizontalAdvance(
        QStringLiteral("Subset 1, 2 & 3 - Medium switch: 2 -> 1")));

    auto *ports = new QHBoxLayout;
    ports->addWidget(makePortControl());
    for (const BoardPort port : allBoardPorts)
        ports->addWidget(makePortFrame(port));

    auto *lower = new QHBoxLayout;
    lower->addWidget(makeMediumControls());
    lower->addWidget(makeTestFrame());
    lower->addWidget(m_lstText, 1);

    auto *layout = new QVBoxLayout(WindowPlacement::scrollingContent(*this));
    layout->addWidget(title);
    layout->addLayout(ports);
    layout->addLayout(lower, 1);
    WindowPlacement::placeOnFirstShow(*this);

    // What the station said before the window was made (a resume's reconnection).
    for (const QString &line : m_station.lines())
        appendMessage(line);
    // From here on the controller can reach the line boxes and new messages go straight to the
    // list, so the widgets must exist and the kept lines must already be shown, or the order of
    // the messages would break.
    m_station.attach(this, logToList());
    // setChecked does not emit clicked, so unticking the box here does not run enableChk_Click and
    // disable the board again.
    m_board.setOnLost([this] { m_enableChk->setChecked(false); });
    m_station.setOnChanged([this] { showPort(); });
    // The board may already be connected when the window opens, for example after a restore, so
    // the box takes its state from the board.
    showPort();

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(testTimerInterval);
    connect(m_timer1, &QTimer::timeout, this, &ValveWindow::Timer1_Timer);
    // The timer runs from the start, test or no test; ValveTest::tick ignores it until start has
    // been called. As a child of the window it stops when the window is destroyed.
    m_timer1->start();
}

// The station and board outlive the window and hold callbacks that capture it, so they are cleared
// while the widgets still exist. Detaching the panel also makes the station's next readyToSwitch
// ask for a new window.
ValveWindow::~ValveWindow()
{
    m_board.setOnLost({});
    m_station.setOnChanged({});
    m_station.attach(nullptr, {});
}

QWidget *ValveWindow::makePortControl()
{
    auto *frame = new QGroupBox(QStringLiteral("Port control"), this);
    m_enableChk = new QCheckBox(frame);
    m_enableChk->setObjectName(QStringLiteral("enableChk"));
    m_portNum = lineEdit(QStringLiteral("portNum"), m_station.portText(), frame);
    // Connected after the first text is set. Text set later from code also comes through here,
    // which in showPort only stores the same text again.
    connect(m_portNum, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_station.setPortText(text); });
    auto *grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(QStringLiteral("Enabled"), frame), 0, 0);
    grid->addWidget(m_enableChk, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Number"), frame), 1, 0);
    grid->addWidget(m_portNum, 1, 1);
    grid->setRowStretch(2, 1);
    connect(m_enableChk, &QCheckBox::clicked, this, &ValveWindow::enableChk_Click);
    return frame;
}

QWidget *ValveWindow::makePortFrame(BoardPort port)
{
    const QString letter = portName(port);
    auto *frame = new QGroupBox(QStringLiteral("Port %1").arg(letter), this);
    auto *grid = new QGridLayout(frame);
    // The port's numeric value picks the row, here as in m_allBoxes, so it must stay within 0 to
    // 2.
    auto &boxes = m_lineBoxes[std::size_t(port)];
    for (int line = 1; line <= linesPerPort; ++line) {
        auto *box = new QCheckBox(QStringLiteral("I/O %1").arg(line), frame);
        box->setObjectName(QStringLiteral("Check_IO%1%2").arg(letter).arg(line));
        boxes[std::size_t(line - 1)] = box;
        grid->addWidget(box, (line - 1) % 4, (line - 1) / 4);
        // clicked, not toggled: a box set from code runs its handling through the
        // controller, and only when its state really changes.
        connect(box, &QCheckBox::clicked, this, [this, port, line] { lineBox_Click(port, line); });
    }
    auto *all = new QCheckBox(QStringLiteral("All"), frame);
    all->setObjectName(QStringLiteral("Check_IO%1all").arg(letter));
    m_allBoxes[std::size_t(port)] = all;
    grid->addWidget(all, 4, 0, 1, 2);
    connect(all, &QCheckBox::clicked, this, [this, port] { allBoxClicked(port); });
    return frame;
}

QWidget *ValveWindow::makeMediumControls()
{
    // One row per subset, in the order Input 1, Input 2, Purge, Main. roleNames, roleLabels and
    // subsetValves rely on the same order, so a change here must be made in all of them.
    static const std::array<std::array<const char *, 4>, 3> defaults{{
        {"A1", "A2", "A3", "A4"},
        {"B1", "B4", "B3", "B2"},
        {"B5", "B8", "B7", "B6"},
    }};
    static const std::array<const char *, 4> roleNames{"In1", "In2", "Purge", "Main"};
    static const std::array<const char *, 4> roleLabels{"Input 1", "Input 2", "Purge", "Main"};

    auto *frame = new QGroupBox(QStringLiteral("Medium controls"), this);
    auto *grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(QStringLiteral("Subset"), frame), 0, 0);
    for (int role = 0; role < 4; ++role)
        grid->addWidget(new QLabel(QString::fromLatin1(roleLabels[role]), frame), role + 1, 0);
    for (int subset = 1; subset <= 3; ++subset) {
        auto *box = new QCheckBox(QStringLiteral("#%1").arg(subset), frame);
        box->setObjectName(QStringLiteral("cbSub%1").arg(subset));
        m_subsetBoxes[std::size_t(subset - 1)] = box;
        grid->addWidget(box, 0, subset);
        for (int role = 0; role < 4; ++role) {
            // Subset 2 with role 2, for instance, becomes tbSub2Purge and starts as B3.
            auto *edit = lineEdit(
                QStringLiteral("tbSub%1%2").arg(subset).arg(QString::fromLatin1(roleNames[role])),
                QString::fromLatin1(defaults[subset - 1][role]), frame);
            edit->setMaximumWidth(48);
            m_valveMap[std::size_t(subset - 1)][std::size_t(role)] = edit;
            grid->addWidget(edit, role + 1, subset);
        }
    }
    m_tbPurgeTime = lineEdit(QStringLiteral("tbPurgeTime"), QStringLiteral("2"), frame);
    grid->addWidget(new QLabel(QStringLiteral("Purge time [s]"), frame), 5, 0, 1, 2);
    grid->addWidget(m_tbPurgeTime, 5, 2, 1, 2);
    auto *to2 = button(QStringLiteral("btnSwitch1To2"), QStringLiteral("Switch 1 to 2"), frame);
    auto *to1 = button(QStringLiteral("btnSwitch2To1"), QStringLiteral("Switch 2 to 1"), frame);
    grid->addWidget(to2, 6, 0, 1, 2);
    grid->addWidget(to1, 6, 2, 1, 2);
    connect(to2, &QPushButton::clicked, this, &ValveWindow::btnSwitch1To2_Click);
    connect(to1, &QPushButton::clicked, this, &ValveWindow::btnSwitch2To1_Click);
    return frame;
}

QWidget *ValveWindow::makeTestFrame()
{
    auto *frame = new QGroupBox(QStringLiteral("Test"), this);
    // Minutes from the start of one cycle to the start of the next. With both boxes at 1, the
    // single cycle takes about 24.4 s, but the test reports its end only at the next due time, a
    // minute after the cycle began.
    m_tbFrequency = lineEdit(QStringLiteral("tbFrequency"), QStringLiteral("1"), frame);
    m_nbIterations = lineEdit(QStringLiteral("nbIterations"), QStringLiteral("1"), frame);
    auto *on = button(QStringLiteral("IntensiveTestOn"), QStringLiteral("Start"), frame);
    auto *off = button(QStringLiteral("IntensiveTestOff"), QStringLiteral("Stop"), frame);
    auto *grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(QStringLiteral("Frequency"), frame), 0, 0);
    grid->addWidget(m_tbFrequency, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("# iteration"), frame), 1, 0);
    grid->addWidget(m_nbIterations, 1, 1);
    grid->addWidget(on, 2, 0);
    grid->addWidget(off, 2, 1);
    grid->setRowStretch(3, 1);
    connect(on, &QPushButton::clicked, this, &ValveWindow::IntensiveTestOn_Click);
    connect(off, &QPushButton::clicked, this, &ValveWindow::IntensiveTestOff_Click);
    return frame;
}

void ValveWindow::valveSwitch2To1(int case1, int case2)
{
    m_controller.valveSwitch2To1(case1, case2);
}

void ValveWindow::valveSwitch1To2(int case1, int case2)
{
    m_controller.valveSwitch1To2(case1, case2);
}

void ValveWindow::checkValve(const QString &str, int val)
{
    m_controller.checkValve(str, val);
}

void ValveWindow::SleepFor(double seconds)
{
    m_controller.sleepFor(seconds);
}

// Writes the port again from its boxes as they stand. The valve test changes lines without
// touching the boxes, so this brings the board back in step with them.
void ValveWindow::vbPortA()
{
    m_controller.portUpdate(BoardPort::A);
}

void ValveWindow::vbPortB()
{
    m_controller.portUpdate(BoardPort::B);
}

void ValveWindow::vbPortC()
{
    m_controller.portUpdate(BoardPort::C);
}

void ValveWindow::enableChk_Click()
{
    // The click has already changed the box, so its state is what the operator asks for: unticked
    // closes the connection, ticked tries to open it.
    if (!m_enableChk->isChecked()) {
        m_board.disable();
        return;
    }
    // A failed attempt takes the tick back, so the box does not show a connection that is not
    // there.
    if (!m_board.enable(m_station.portText()))
        m_enableChk->setChecked(false);
}

void ValveWindow::showPort()
{
    m_portNum->setText(m_station.portText());
    m_enableChk->setChecked(m_board.isEnabled());
}

void ValveWindow::lineBox_Click(BoardPort port, int line)
{
    // The line number is not needed, because the controller rebuilds the whole port's mask from
    // its eight boxes.
    Q_UNUSED(line);
    m_controller.lineClicked(port);
}

void ValveWindow::allBoxClicked(BoardPort port)
{
    // Reads the All box without changing it. Called from code rather than by a click, it applies
    // the state the box already has.
    m_controller.allClicked(port, m_allBoxes[std::size_t(port)]->isChecked());
}

void ValveWindow::Check_IOAall_Click()
{
    allBoxClicked(BoardPort::A);
}

void ValveWindow::Check_IOBall_Click()
{
    allBoxClicked(BoardPort::B);
}

void ValveWindow::Check_IOCall_Click()
{
    allBoxClicked(BoardPort::C);
}

void ValveWindow::switchFromButtons(int medium)
{
    const std::optional<SwitchCombination> combination = SwitchCombination::fromSubsets(
        m_subsetBoxes[0]->isChecked(), m_subsetBoxes[1]->isChecked(),
        m_subsetBoxes[2]->isChecked());
    // Without a combination the controller is never called, so no valve moves and no switch is
    // held back.
    if (!combination) {
        appendMessage(QStringLiteral("Warning: Select subset(s) to switch!"));
        return;
    }
    // The argument is the medium to switch to: 1 means from 2 to 1, and any other value means from
    // 1 to 2.
    if (medium == 1)
        valveSwitch2To1(combination->case1, combination->case2);
    else
        valveSwitch1To2(combination->case1, combination->case2);
}

void ValveWindow::btnSwitch1To2_Click()
{
    switchFromButtons(2);
}

void ValveWindow::btnSwitch2To1_Click()
{
    switchFromButtons(1);
}

void ValveWindow::IntensiveTestOn_Click()
{
    // Only marks the test as due; the first cycle begins on a later timer tick. Pressed during a
    // run, it starts the count again at cycle 1.
    m_test.start();
}

void ValveWindow::IntensiveTestOff_Click()
{
    // Clears the lines of all three ports even when no test is running, while the line boxes keep
    // their ticks. A cycle blocks the thread, so a click made during one takes effect only after
    // it ends.
    m_test.stop();
}

void ValveWindow::Timer1_Timer()
{
    // The texts are handed over afresh on each tick, so an edit during a run counts from the next
    // due cycle.
    m_test.tick(m_tbFrequency->text(), m_nbIterations->text());
}

bool ValveWindow::lineTicked(BoardPort port, int line) const
{
    // Lines count from 1 and the array from 0. The range is not checked, so line must be 1 to 8.
    return m_lineBoxes[std::size_t(port)][std::size_t(line - 1)]->isChecked();
}

void ValveWindow::setLineTicked(BoardPort port, int line, bool ticked)
{
    // Emits no clicked signal, so nothing is written to the board here; the controller follows
    // with its own port update.
    m_lineBoxes[std::size_t(port)][std::size_t(line - 1)]->setChecked(ticked);
}

// Returns the names as typed, unchecked, so edits to the map show up at the next call. subset must
// be 1 to 3.
SubsetValves ValveWindow::subsetValves(int subset) const
{
    const auto &row = m_valveMap[std::size_t(subset - 1)];
    return {row[0]->text(), row[1]->text(), row[2]->text(), row[3]->text()};
}

QString ValveWindow::purgeTimeText() const
{
    return m_tbPurgeTime->text();
}

// The returned function captures the window, so it may be used only until the destructor replaces
// it in the station with an empty one.
std::function<void(const QString &)> ValveWindow::logToList()
{
    // Only called once the list exists: nothing logs while the window is being built.
    return [this](const QString &line) { appendMessage(line); };
}

void ValveWindow::appendMessage(const QString &line)
{
    MessageList::append(m_lstText, line);
}

