#pragma once

#include "camera/CameraSdk.h"

class CallLog;
class SimulatedMicroscope;
class TimeSource;

// The camera in software (placeholder: every call succeeds).
class SimulatedCamera : public CameraSdk
{
public:
    SimulatedCamera(TimeSource &time, CallLog &log, SimulatedMicroscope *scope);

    std::int32_t Initialize(const QByteArray &) override { return Success; }
    std::int32_t GetDetector(std::int32_t *w, std::int32_t *h) override
    {
        *w = 512;
        *h = 512;
        return Success;
    }
    std::int32_t SetAcquisitionMode(std::int32_t) override { return Success; }
    std::int32_t SetReadMode(std::int32_t) override { return Success; }
    std::int32_t SetShutter(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return Success; }
    std::int32_t SetExposureTime(float) override { return Success; }
    std::int32_t SetImage(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return Success; }
    std::int32_t SetEMGainMode(std::int32_t) override { return Success; }
    std::int32_t SetEMCCDGain(std::int32_t) override { return Success; }
    std::int32_t StartAcquisition() override { return Success; }
    std::int32_t WaitForAcquisition() override { return Success; }
    std::int32_t GetAcquisitionTimings(float *, float *, float *) override { return Success; }
    std::int32_t SaveAsBmp(const QByteArray &, const QByteArray &, std::int32_t, std::int32_t) override { return Success; }
    std::int32_t SaveAsTiff(const QByteArray &, const QByteArray &, std::int32_t, std::int32_t) override { return Success; }
    std::int32_t SaveAsTiffEx(const QByteArray &, const QByteArray &, std::int32_t, std::int32_t, std::int32_t) override { return Success; }
    std::int32_t SetTemperature(std::int32_t) override { return Success; }
    std::int32_t CoolerON() override { return Success; }
    std::int32_t CoolerOFF() override { return Success; }
    std::int32_t GetTemperature(std::int32_t *) override { return Success; }
    std::int32_t GetNumberADChannels(std::int32_t *) override { return Success; }
    std::int32_t GetNumberAmp(std::int32_t *) override { return Success; }
    std::int32_t GetNumberPreAmpGains(std::int32_t *) override { return Success; }
    std::int32_t GetNumberHSSpeeds(std::int32_t, std::int32_t, std::int32_t *) override { return Success; }
    std::int32_t GetHSSpeed(std::int32_t, std::int32_t, std::int32_t, float *) override { return Success; }
    std::int32_t GetPreAmpGain(std::int32_t, float *) override { return Success; }
    std::int32_t IsPreAmpGainAvailable(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t *) override { return Success; }
    std::int32_t IsInternalMechanicalShutter(std::int32_t *) override { return Success; }
    std::int32_t SetPreAmpGain(std::int32_t) override { return Success; }
    std::int32_t ShutDown() override { return Success; }
};
