#pragma once

class CameraWindow;
class MicroscopeWindow;
class ValveWindow;

// The instrument windows as experiment control reaches them: each accessor creates
// its window on first use (running its start-up) and returns the one instance after.
class InstrumentWindows
{
public:
    virtual ~InstrumentWindows() = default;

    virtual MicroscopeWindow &microscopeWindow() = 0;
    virtual CameraWindow &cameraWindow() = 0;
    virtual ValveWindow &valveWindow() = 0;
};
