#pragma once

#include "common/BoundedNumber.h"
#include "common/FailureReport.h"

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
    // One tick of the test's timer; the texts are read as their leading number, at most
    // 10080 minutes apart and 1000000 cycles, with a line when a text asks for more.
    // A frequency below 0 counts as 0. A cycle blocks the thread for about 24.4 s.
    void tick(const QString &frequencyText, const QString &iterationsText);

    // While this says so, due cycles wait for a later tick (a medium switch is purging).
    void setHoldBack(std::function<bool()> holdBack) { m_holdBack = std::move(holdBack); }

    bool isRunning() const { return m_running; }
    int counter() const { return m_counter; }

private:
    double cycles(const QString &text);
    double frequencyMinutes(const QString &text);
    double bounded(const QString &text, const QString &what, double low, double high,
                   const QString &unit, BoundedNumber::Rounding rounding);
    void runCycle();

    ValveBoard &m_board;
    TimeSource &m_time;
    Log m_log;
    std::function<bool()> m_holdBack;
    QDateTime m_due;
    // The texts already warned about in this run.
    FailureReport m_bounds;
    int m_counter = 0;
    bool m_running = false;
};
