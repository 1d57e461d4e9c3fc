#pragma once

#include <QObject>
#include <QTimer>

class Experiment;

// The scheduler's timer, free of windows: armed for the instant the experiment's next
// pass falls due (idle while none runs); at its timeout the experiment ticks and the
// timer is armed again. A tick that falls due while one runs (inside a medium switch's
// purge wait) is dropped; the running one arms the next when it ends.
class ExperimentClock : public QObject
{
    Q_OBJECT

public:
    explicit ExperimentClock(Experiment &experiment, QObject *parent = nullptr);

    // The first tick, shortly after the program's start.
    void start();
    // After Start, Stop or a resume: the timer follows the experiment's next wait
    // (told by armed).
    void arm();
    // The timer's tick.
    void tick();

    const QTimer &timer() const { return m_timer; }

Q_SIGNALS:
    // A tick made a pass (or ended the experiment after its last one).
    void passDone();
    // Armed anew after Start, Stop or a resume: the experiment's progress changed.
    void armed();

private:
    void follow();

    Experiment &m_experiment;
    QTimer m_timer;
};
