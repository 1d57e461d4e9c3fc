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
    if (!read())
        return {false, true};
    bool there = true;
    for (int i = 0; i < axes; ++i)
        there = there && std::abs(reading[std::size_t(i)] - wanted[std::size_t(i)]) <= Tolerance;
    if (there)
        return {true, false};

    const qint64 start = time.elapsedMs();
    while (time.elapsedMs() - start < longest.count()) {
        const std::array<double, 3> before = reading;
        time.sleep(PollInterval);
        if (!read())
            return {false, true};
        if (reading == before)
            return {true, false};
    }
    return {false, false};
}

} // namespace StageArrival
