/*
 * Polls the drives until all are near the target, none has changed for the settle time, a reading
 * fails or time runs out. Running out of time returns both flags false.
 */
#include "microscope/StageArrival.h"

#include "common/TimeSource.h"
#include "microscope/StageReader.h"

#include <array>
#include <cmath>

namespace StageArrival {

Outcome waitUntilStanding(Microscope &scope, TimeSource &time, const Position &target,
                          bool withZ, std::chrono::milliseconds longest)
{
    using Device = Scope::Device;
    const int axes = withZ ? 3 : 2;
    const std::array<Device, 3> drives{Device::XDrive, Device::YDrive, Device::ZDrive};
    const std::array<double, 3> wanted{target.x, target.y, target.z};
    // Without Z the third element stays 0, so it never counts as a change.
    std::array<double, 3> reading{};
    auto read = [&] {
        for (int i = 0; i < axes; ++i) {
            const DriveReading r = StageReader::readDrive(scope, drives[std::size_t(i)]);
            if (!r.ok())
                return false;
            reading[std::size_t(i)] = r.number();
        }
        return true;
    };
    auto there = [&] {
        for (int i = 0; i < axes; ++i) {
            // Negated so that a NaN reading counts as not there.
            if (!(std::abs(reading[std::size_t(i)] - wanted[std::size_t(i)]) <= Tolerance))
                return false;
        }
        return true;
    };
    if (!read())
        return {false, true};
    if (there())
        return {true, false};

    const qint64 start = time.elapsedMs();
    // Starts at the beginning of the wait, so a stage that never moves counts as standing after 20
    // ms.
    qint64 changed = start;
    while (time.elapsedMs() - start < longest.count()) {
        const std::array<double, 3> before = reading;
        time.sleep(PollInterval);
        if (!read())
            return {false, true};
        if (there())
            return {true, false};
        // A change on one axis restarts the settle time for all. With the last change seen at 500
        // ms, the stage counts as standing from 520 ms.
        if (reading != before)
            changed = time.elapsedMs();
        else if (time.elapsedMs() - changed >= SettleTime.count())
            return {true, false};
    }
    return {false, false};
}

} // namespace StageArrival
