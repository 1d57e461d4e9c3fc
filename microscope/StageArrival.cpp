/*
 * Polls the stage drives until their readings hold still, then judges whether they stopped at the
 * target. untilStanding keeps a band of readings for each drive waited for and ends once these
 * bands have all held for their settle times, or on a stop, a failed read or the time limit. Waits
 * that run out are charged to a budget that a StageWait carries from one call to the next.
 * offTarget puts into words which drives stand away from the target.
 */
#include "microscope/StageArrival.h"

#include "common/NumberText.h"
#include "common/TimeSource.h"
#include "microscope/StageReader.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace StageArrival {

namespace {

using Device = Scope::Device;

// Index 0, 1, 2 means X, Y, Z here and in the arrays from waitedFor and coordinates, so their
// orders must agree.
constexpr std::array<Device, 3> Drives{Device::XDrive, Device::YDrive, Device::ZDrive};

std::array<bool, 3> waitedFor(Axes axes)
{
    return {axes.x, axes.y, axes.z};
}

std::array<double, 3> coordinates(const Position &p)
{
    return {p.x, p.y, p.z};
}

bool within(double reading, double wanted, double tolerance)
{
    return std::fabs(reading - wanted) <= tolerance;
}

} // namespace

StageWait::StageWait(Microscope &scope, TimeSource &time, Stopped stopped,
                     std::chrono::milliseconds budget)
    : m_scope(scope)
    , m_time(time)
    , m_stopped(std::move(stopped))
    , m_budget(budget)
    , m_budgetLeft(budget)
{}

Outcome StageWait::untilStanding(const Position &target, Axes axes)
{
    const std::array<bool, 3> waited = waitedFor(axes);
    const std::array<double, 3> wanted = coordinates(target);
    std::array<DriveSettling, 3> settling{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (waited[i])
            settling[i] = m_scope.settling(Drives[i]);
    }
    std::array<double, 3> reading{};
    Outcome outcome;
    auto read = [&] {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!waited[i])
                continue;
            const DriveReading r = StageReader::readDrive(m_scope, Drives[i]);
            if (!r.ok()) {
                m_readError = r.error;
                return false;
            }
            reading[i] = r.number();
        }
        // Set only once every waited drive has been read, so a failed read leaves the earlier set
        // in place. Drives not waited for show 0.
        outcome.reading = {reading[0], reading[1], reading[2]};
        return true;
    };
    auto there = [&] {
        for (std::size_t i = 0; i < 3; ++i) {
            if (waited[i] && !within(reading[i], wanted[i], settling[i].tolerance))
                return false;
        }
        return true;
    };
    auto ended = [&](Result result, qint64 startMs) {
        outcome.result = result;
        outcome.waited = std::chrono::milliseconds(m_time.elapsedMs() - startMs);
        return outcome;
    };

    // The first read comes before the budget test, so a NotWaited outcome still tells where the
    // drives are.
    const qint64 startMs = m_time.elapsedMs();
    if (!read())
        return ended(Result::ReadFailed, startMs);
    // A reading at the target once is no stand: a hunting drive passes through it.
    if (budgetSpent())
        return ended(Result::NotWaited, startMs);

    // With 290 s of a 300 s budget used up, this wait gets 10 s instead of 60.
    const qint64 longestMs =
        std::min<qint64>(std::chrono::milliseconds(LongestWait).count(), m_budgetLeft.count());
    // Each drive's readings since the last one that left its tolerance band, and when.
    std::array<double, 3> least = reading;
    std::array<double, 3> most = reading;
    std::array<qint64, 3> since{startMs, startMs, startMs};
    qint64 eventsMs = startMs;
    for (;;) {
        if (m_stopped) {
            // Events are handled at intervals, but the stop test below is asked on every poll.
            if (m_time.elapsedMs() - eventsMs >= EventInterval.count()) {
                eventsMs = m_time.elapsedMs();
                m_time.processEvents();
            }
            if (m_stopped())
                return ended(Result::Stopped, startMs);
        }
        if (m_time.elapsedMs() - startMs >= longestMs) {
            const Outcome out = ended(Result::NotStanding, startMs);
            // Waits that end in any other way cost the budget nothing.
            m_budgetLeft -= out.waited;
            return out;
        }
        m_time.sleep(PollInterval);
        if (!read())
            return ended(Result::ReadFailed, startMs);
        const qint64 now = m_time.elapsedMs();
        bool standing = true;
        for (std::size_t i = 0; i < 3; ++i) {
            if (!waited[i])
                continue;
            least[i] = std::min(least[i], reading[i]);
            most[i] = std::max(most[i], reading[i]);
            // A NaN reading is never within a band.
            if (!(most[i] - least[i] <= settling[i].tolerance)) {
                // With a tolerance of 1, readings of 0, 0.6 and 1.2 span 1.2, so the band restarts
                // at 1.2 and the settle time counts anew.
                least[i] = most[i] = reading[i];
                since[i] = now;
            }
            // std::min and std::max keep the old bound when the new reading is NaN, so a band
            // already begun does not notice it; the isnan test keeps the wait from ending on such
            // a reading.
            if (now - since[i] < settling[i].time.count() || std::isnan(reading[i]))
                standing = false;
        }
        if (standing)
            return ended(there() ? Result::Arrived : Result::StoppedAway, startMs);
    }
}

QString offTarget(Microscope &scope, const Position &target, const Position &reading,
                  Axes axes)
{
    const std::array<bool, 3> waited = waitedFor(axes);
    const std::array<double, 3> wanted = coordinates(target);
    const std::array<double, 3> read = coordinates(reading);
    static const char *const Names[3] = {"X", "Y", "Z"};
    QStringList parts;
    for (std::size_t i = 0; i < 3; ++i) {
        // A NaN reading fails the tolerance test, so its drive is listed too.
        if (!waited[i] || within(read[i], wanted[i], scope.settling(Drives[i]).tolerance))
            continue;
        const double off = std::fabs(read[i] - wanted[i]);
        parts << QLatin1String(Names[i]) + u' ' + NumberText::general(off)
                     + QStringLiteral(" units off (at ") + NumberText::general(read[i])
                     + QStringLiteral(" for ") + NumberText::general(wanted[i]) + u')';
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace StageArrival
