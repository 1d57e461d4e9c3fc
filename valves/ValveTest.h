#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class TimeSource;
class ValveBoard;

// The endurance test of all 24 lines: a fixed pattern over ports A, B and C, then ten
// flashes of every line, repeated a set number of cycles a set number of minutes apart.
// It writes the board directly and leaves the line boxes alone.
class ValveTest
{
public:
    using Log = std::function<void(const QString &line)>;

    ValveTest(ValveBoard &board, TimeSource &time, Log log);

    void start();
    void stop();
    // One tick of the test's timer; the texts are read as their leading number.
    // A cycle blocks the thread for about 24.4 s.
    void tick(const QString &frequencyText, const QString &iterationsText);

    // While this says so, due cycles wait for a later tick (a medium switch is purging).
    void setHoldBack(std::function<bool()> holdBack) { m_holdBack = std::move(holdBack); }

    bool isRunning() const { return m_running; }
    int counter() const { return m_counter; }

private:
    void runCycle();

    ValveBoard &m_board;
    TimeSource &m_time;
    Log m_log;
    std::function<bool()> m_holdBack;
    QDateTime m_due;
    int m_counter = 0;
    bool m_running = false;
};
