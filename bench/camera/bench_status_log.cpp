// Appends status messages to the camera window's log, the window shown, up to 10^6 of
// them, and prints what one message costs its caller when the log holds 10 messages
// and when it has taken 10^6: appending must not grow with the log. The status box
// catches up once per turn of the event loop; what that costs is printed too (the
// event loop turns every 100 messages here, painting the window each time), apart
// from the caller's figure. The last line is that figure against the goal.
#include "bench/camera/BenchTiming.h"

#include <QApplication>

#include <QPlainTextEdit>

#include <cstdio>

using namespace BenchTiming;

namespace {

constexpr double GoalMicroseconds = 5.0;
constexpr int Repeats = 1000;       // of the ten messages into a nearly empty log
constexpr int Messages = 1000000;
constexpr int PerTurn = 100;        // messages between two turns of the event loop
constexpr int Last = 1000;          // messages the figure at 10^6 is the mean of

QString message(int i)
{
    return QStringLiteral("0   100 message %1").arg(i);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    CameraBench<ManualTimeSource> rig;
    CameraWindow &window = rig.window;
    StatusLog &log = rig.control.statusLog();
    QApplication::processEvents();

    // Ten messages into a log that holds only its empty first line, again and again.
    double atTenMs = 0;
    for (int r = 0; r < Repeats; ++r) {
        log.replace(QString());
        QApplication::processEvents();
        const auto t0 = Clock::now();
        for (int i = 0; i < 10; ++i)
            window.PrintStatusMsg(message(i));
        atTenMs += msSince(t0);
    }
    const double atTen = atTenMs * 1000.0 / (Repeats * 10);

    // Then 10^6 messages in one log, the event loop turning every PerTurn of them.
    log.replace(QString());
    QApplication::processEvents();
    double lastMs = 0;
    double catchUpMs = 0;
    double onlyCatchUpMs = 0;
    int turns = 0;
    for (int i = 0; i < Messages; i += PerTurn) {
        const auto t0 = Clock::now();
        for (int j = i; j < i + PerTurn; ++j)
            window.PrintStatusMsg(message(j));
        if (i >= Messages - Last)
            lastMs += msSince(t0);
        const auto t1 = Clock::now();
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        onlyCatchUpMs += msSince(t1);
        QApplication::processEvents();
        catchUpMs += msSince(t1);
        ++turns;
    }
    const double atMillion = lastMs * 1000.0 / Last;
    const double perTurn = catchUpMs * 1000.0 / turns;

    // The catch-up after bursts of other sizes, the box full.
    std::vector<std::pair<int, double>> bursts;
    for (int size : {1, 10, 100, 1000, 2000, 5000, 20000}) {
        double ms = 0;
        constexpr int Turns = 20;
        for (int t = 0; t < Turns; ++t) {
            for (int j = 0; j < size; ++j)
                window.PrintStatusMsg(message(j));
            const auto t1 = Clock::now();
            QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
            ms += msSince(t1);
            QApplication::processEvents();
        }
        bursts.emplace_back(size, ms * 1000.0 / Turns);
    }

    const auto *box = window.findChild<QPlainTextEdit *>(QStringLiteral("ebStatusBox"));
    std::printf("status log, microseconds per message, the caller's cost:\n");
    std::printf("  at 10 messages (mean of %d x 10):            %7.2f\n", Repeats, atTen);
    std::printf("  at 10^6 messages (mean of the last %d):    %7.2f\n", Last, atMillion);
    std::printf("  ratio at 10^6 / at 10:                          %7.2f\n", atMillion / atTen);
    std::printf("status box catch-up and repaint, once per turn of the event loop:\n");
    std::printf("  microseconds per turn (%d messages a turn):    %7.1f\n", PerTurn, perTurn);
    std::printf("  of which the box's catch-up alone:              %7.1f\n",
                onlyCatchUpMs * 1000.0 / turns);
    std::printf("  the same per message:                           %7.2f\n", perTurn / PerTurn);
    for (const auto &[size, us] : bursts)
        std::printf("  catch-up after %5d messages: %8.1f µs, %6.2f µs a message\n", size, us,
                    us / size);
    std::printf("kept: log %zu lines, %lld bytes; box %d lines\n", log.lines().size(),
                static_cast<long long>(log.bytes()), box ? box->blockCount() : -1);
    const bool meets = atTen <= GoalMicroseconds && atMillion <= GoalMicroseconds;
    std::printf("status message: %.2f µs at 10, %.2f µs at 10^6 messages: %s the goal of "
                "<= %.0f µs per message at 10 and at 10^6 messages\n",
                atTen, atMillion, meets ? "meets" : "misses", GoalMicroseconds);
    return 0;
}
