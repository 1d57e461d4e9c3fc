#pragma once

#include "valves/SerialLink.h"

#include <QString>

#include <functional>
#include <memory>

class CameraSdk;
class Microscope;

// The instruments a workbench is handed: the simulated set today, real ones by the
// same seam.
struct Instruments
{
    // A new microscope automation object; null, with the reason, when none can be made.
    // Each window that drives the microscope makes its own.
    std::function<std::shared_ptr<Microscope>(QString *error)> createMicroscope;
    // The camera library; it outlives the workbench.
    CameraSdk *camera = nullptr;
    // The valve controller's serial line; null gives the platform's serial port.
    SerialLinkFactory serialLinks;
};
