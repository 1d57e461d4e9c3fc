#include "camera/SimulatedCamera.h"

SimulatedCamera::SimulatedCamera(TimeSource &, CallLog &, SimulatedMicroscope *) {}
