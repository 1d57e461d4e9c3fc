#include "valves/ValveController.h"

#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "valves/ValveBoard.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double defaultPurgeSeconds = 2.0;
// Nothing cuts a purge short, not even the experiment's Stop: a longer one would hold the
// switch, and the experiment pass that started it, for longer than any medium needs.
constexpr double longestPurgeSeconds = 3600.0;
// Switches asked for during a purge wait one after the other, each with its own purge;
// beyond this many they would pile up faster than they run.
constexpr qsizetype mostHeldBack = 10;
// Between two passes of event handling the purge wait gives the processor up for this
// long: short enough for clicks and 100 ms timers, long enough not to spin a core.
constexpr std::chrono::milliseconds purgePollStep{10};

enum class Role { Input1, Input2, Purge, Main };

QString valveName(const SubsetValves &valves, Role role)
{
    switch (role) {
    case Role::Input1:
        return valves.input1;
    case Role::Input2:
        return valves.input2;
    case Role::Purge:
        return valves.purge;
    case Role::Main:
        return valves.main;
    }
    return {};
}

QString switchLogLine(const QList<int> &subsets)
{
    QString names;
    if (subsets.size() == 1)
        names = QString::number(subsets.at(0));
    else if (subsets.size() == 2)
        names = QStringLiteral("%1 & %2").arg(subsets.at(0)).arg(subsets.at(1));
    else
        names = QStringLiteral("1, 2 & 3");
    return QStringLiteral("Subset %1 - Medium switch: 2 -> 1").arg(names);
}

} // namespace

ValveController::ValveController(ValveBoard &board, ValvePanel *panel, TimeSource &time, Log log)
    : m_board(board)
    , m_panel(panel)
    , m_time(time)
    , m_log(std::move(log))
{}

void ValveController::portUpdate(BoardPort port)
{
    std::uint8_t mask = 0;
    for (int line = 1; line <= linesPerPort; ++line) {
        if (panel().lineTicked(port, line))
            mask |= BoardCommands::lineMask(line);
    }
    m_board.writePort(port, mask);
}

void ValveController::allClicked(BoardPort port, bool ticked)
{
    for (int line = 1; line <= linesPerPort; ++line)
        setLine(port, line, ticked);
    portUpdate(port);
}

void ValveController::setLine(BoardPort port, int line, bool ticked)
{
    if (panel().lineTicked(port, line) == ticked)
        return;
    panel().setLineTicked(port, line, ticked);
    lineClicked(port);
}

void ValveController::checkValve(const QString &name, int val)
{
    if (const std::optional<BoardLine> line = BoardLine::fromValveName(name))
        setLine(line->port, line->line, val != 0);
    else
        m_log(QStringLiteral("Error: Valve name inconsistent!"));
    for (const BoardPort port : allBoardPorts)
        portUpdate(port);
}

void ValveController::sleepFor(double seconds)
{
    // Bounded before it becomes milliseconds; the time left is counted from the start of
    // the wait, so no deadline is ever added up.
    const qint64 waitMs = std::isfinite(seconds) && seconds > 0
        ? TextNumber::toInt64(std::ceil(std::min(seconds, longestPurgeSeconds) * 1000.0))
        : 0;
    const qint64 startMs = m_time.elapsedMs();
    for (;;) {
        m_time.processEvents();
        const qint64 leftMs = waitMs - (m_time.elapsedMs() - startMs);
        if (leftMs <= 0)
            return;
        m_time.sleep(std::min(std::chrono::milliseconds(leftMs), purgePollStep));
    }
}

ValvePanel &ValveController::panel() const
{
    Q_ASSERT(m_panel);
    return *m_panel;
}

std::optional<QString> ValveController::switchNow(int medium, int case1, int case2)
{
    if (!m_board.isEnabled())
        return QStringLiteral("the valve controller is not connected");
    if (m_switching)
        return QStringLiteral("another medium switch is running");
    if (subsetsOfSwitch(case1, case2).isEmpty()) {
        m_log(QStringLiteral("Error: No switch!"));
        return QStringLiteral("no subset to switch");
    }
    const int failedBefore = m_board.failedSends();
    m_switching = true;
    runSwitch({medium, case1, case2});
    while (!m_heldBack.isEmpty())
        runSwitch(m_heldBack.takeFirst());
    m_switching = false;
    // The first cause: a port lost in the middle of the switch makes every later
    // command "not connected".
    if (m_board.failedSends() != failedBefore)
        return m_board.firstFailureSince(failedBefore);
    return std::nullopt;
}

void ValveController::switchMedium(int medium, int case1, int case2)
{
    if (subsetsOfSwitch(case1, case2).isEmpty()) {
        m_log(QStringLiteral("Error: No switch!"));
        return;
    }
    const PendingSwitch request{medium, case1, case2};
    if (m_switching) {
        // This call comes from inside the running switch's purge wait, which is below us
        // on the stack: waiting here would never end. It runs once that switch is done.
        if (m_heldBack.size() >= mostHeldBack) {
            m_log(QStringLiteral("Error: switch dropped, %1 switches already held back")
                      .arg(mostHeldBack));
            return;
        }
        m_heldBack.append(request);
        m_log(QStringLiteral("Switch held back until the running switch ends"));
        return;
    }
    m_switching = true;
    runSwitch(request);
    while (!m_heldBack.isEmpty())
        runSwitch(m_heldBack.takeFirst());
    m_switching = false;
}

void ValveController::runSwitch(const PendingSwitch &request)
{
    const QList<int> subsets = subsetsOfSwitch(request.case1, request.case2);
    QList<SubsetValves> valves;
    for (const int subset : subsets)
        valves.append(panel().subsetValves(subset));

    const Role newInput = request.medium == 1 ? Role::Input1 : Role::Input2;
    const Role oldInput = request.medium == 1 ? Role::Input2 : Role::Input1;
    if (request.medium == 1)
        m_log(switchLogLine(subsets));

    const auto step = [&](Role role, int val) {
        for (const SubsetValves &subset : valves)
            checkValve(valveName(subset, role), val);
    };
    step(oldInput, 1);
    step(Role::Main, 1);
    step(newInput, 0);
    step(Role::Purge, 0);
    sleepFor(purgeSeconds());
    step(Role::Purge, 1);
    step(Role::Main, 0);
}

double ValveController::purgeSeconds()
{
    static const QRegularExpression decimal(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    const QString text = panel().purgeTimeText();
    bool ok = false;
    const double seconds = decimal.match(text).hasMatch() ? text.trimmed().toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(seconds)) {
        m_log(QStringLiteral("Warning: purge time invalid, using 2 s"));
        return defaultPurgeSeconds;
    }
    if (seconds > longestPurgeSeconds) {
        m_log(QStringLiteral("Warning: purge time too long, using %1 s")
                  .arg(qint64(longestPurgeSeconds)));
        return longestPurgeSeconds;
    }
    // A negative time is still a number: like 0, it ends the wait after one pass of events.
    return seconds;
}
