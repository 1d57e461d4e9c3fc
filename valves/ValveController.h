#pragma once

#include "valves/BoardCommands.h"
#include "valves/SwitchCombination.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class TimeSource;
class ValveBoard;

// The four valves that feed one subset of the device, as board line names.
struct SubsetValves
{
    QString input1;
    QString input2;
    QString purge;
    QString main;
};

// What the valve controller reads from, and sets in, its window: the 24 line boxes,
// the valve map and the purge time. The boxes, not the port states, are the source of
// every port update.
class ValvePanel
{
public:
    virtual ~ValvePanel() = default;

    virtual bool lineTicked(BoardPort port, int line) const = 0;
    // Changes the box only; the controller runs the box's click handling itself.
    virtual void setLineTicked(BoardPort port, int line, bool ticked) = 0;
    // subset is 1, 2 or 3.
    virtual SubsetValves subsetValves(int subset) const = 0;
    virtual QString purgeTimeText() const = 0;
};

// Manual line control, valve actions by name and the medium switch sequences.
// A set line closes its valve: after a switch to medium N the Input N line of every
// switched subset is clear and its other input line is set.
class ValveController
{
public:
    using Log = std::function<void(const QString &line)>;

    // The panel is the window, attached when it is made (setPanel).
    ValveController(ValveBoard &board, ValvePanel *panel, TimeSource &time, Log log);

    void setPanel(ValvePanel *panel) { m_panel = panel; }

    // The port's mask rebuilt from its eight line boxes, written to the board.
    void portUpdate(BoardPort port);
    // An operator's click on a line box: the box has already changed.
    void lineClicked(BoardPort port) { portUpdate(port); }
    // An All box clicked to the given state: the eight boxes follow one by one, each
    // acting as a click when it really changes, then one more port update.
    void allClicked(BoardPort port, bool ticked);
    // A line box set from code: acts as a click only when its state really changes.
    void setLine(BoardPort port, int line, bool ticked);

    // Sets one valve by name (non-zero val sets the line), then updates A, B and C.
    void checkValve(const QString &name, int val);
    void valveSwitch2To1(int case1, int case2) { switchMedium(1, case1, case2); }
    void valveSwitch1To2(int case1, int case2) { switchMedium(2, case1, case2); }
    // A switch the experiment counts on: made now or not at all, never held back. The
    // reason when its commands did not all reach the board; nullopt when they did.
    std::optional<QString> switchNow(int medium, int case1, int case2);
    // Waits the given time, an hour at most, while the window keeps handling its events.
    void sleepFor(double seconds);

    // True from the first valve action of a switch to the end of the last held-back one.
    // A switch asked for meanwhile is held back, ten at most; one more is dropped.
    bool isSwitching() const { return m_switching; }

private:
    struct PendingSwitch
    {
        int medium = 1;
        int case1 = 0;
        int case2 = 0;
    };

    void switchMedium(int medium, int case1, int case2);
    void runSwitch(const PendingSwitch &request);
    double purgeSeconds();

    ValveBoard &m_board;
    ValvePanel &panel() const;

    ValvePanel *m_panel = nullptr;
    TimeSource &m_time;
    Log m_log;
    QList<PendingSwitch> m_heldBack;
    bool m_switching = false;
};
