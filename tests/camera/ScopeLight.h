#pragma once

#include "camera/SimulatedCamera.h"
#include "microscope/SimulatedMicroscope.h"

// The simulated camera's light as the simulated microscope lets it through: its
// shutters, where its stage stands and how far from focus. The microscope must outlive
// the camera.
inline LightSource lightOf(const SimulatedMicroscope &scope)
{
    return [&scope] {
        LightState light;
        light.diaOpen = scope.shutterOpen(Scope::Device::DiaShutter);
        light.epiOpen = scope.shutterOpen(Scope::Device::EpiShutter);
        light.stageX = scope.drivePosition(Scope::Device::XDrive);
        light.stageY = scope.drivePosition(Scope::Device::YDrive);
        light.defocus = scope.defocus();
        return light;
    };
}
