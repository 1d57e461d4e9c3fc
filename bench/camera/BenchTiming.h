#pragma once

#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/LastResult.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

// Wall-clock helpers shared by the camera timing programs.
namespace BenchTiming {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The camera window over its controller on the simulated instruments, in a fresh home
// folder, shown.
template<typename Time>
struct CameraBench
{
    QTemporaryDir home;
    Time time;
    CallLog log;
    std::shared_ptr<SimulatedMicroscope> scope = std::make_shared<SimulatedMicroscope>(time, log);
    SimulatedCamera camera{time, log, lightOf(*scope)};
    ScriptedSaveDialog dialog;
    LastResult last;
    CameraControl control{camera,
                          [this](QString *) { return std::shared_ptr<Microscope>(scope); },
                          time, ProgramPaths{home.path()}, last};
    CameraWindow window{control, dialog};

    // The program's simulators keep no call record; neither do these.
    CameraBench()
    {
        log.setRecording(false);
        window.show();
    }
};

} // namespace BenchTiming
