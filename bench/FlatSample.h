#pragma once

#include "microscope/SimulatedMicroscope.h"

// The simulated sample laid flat, in focus at z and staying there, with the stage's Z
// drive standing at z: out of focus the simulated camera's blur would take most of a
// pass on the manual clock, and the program's own work per image is the same either way.
inline void layFlatInFocus(SimulatedMicroscope &scope, double z)
{
    FocalPlane::Settings sample = scope.focalPlane().settings();
    sample.heightAtOrigin = z;
    sample.tiltX = 0.0;
    sample.tiltY = 0.0;
    sample.steadyPerHour = 0.0;
    sample.walkPerRootHour = 0.0;
    scope.focalPlane().setSettings(sample);
    // Focused there before Start, as the operator does.
    scope.setDrivePositionDirect(Scope::Device::ZDrive, z);
}
