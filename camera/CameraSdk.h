#pragma once

#include "camera/ImageMetadata.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// The camera library as a flat set of functions. Every function returns a 32-bit
// status code; Success on success. Out values are written through the pointers
// only on success. Paths are 8-bit texts.
class CameraSdk
{
public:
    static constexpr std::int32_t Success = 20002;
    // Codes the callers tell apart, besides Success.
    static constexpr std::int32_t NoNewData = 20024;       // nothing acquired to save or wait on
    static constexpr std::int32_t CommunicationError = 20013;
    static constexpr std::int32_t InvalidArgument1 = 20066; // first argument out of range
    static constexpr std::int32_t InvalidArgument2 = 20067;
    static constexpr std::int32_t InvalidArgument3 = 20068;
    static constexpr std::int32_t InvalidArgument4 = 20069;
    static constexpr std::int32_t DetectorSettingsError = 20070;
    static constexpr std::int32_t FirmwareError = 20071;
    static constexpr std::int32_t Acquiring = 20072;
    static constexpr std::int32_t Idle = 20073;           // the camera is not acquiring
    static constexpr std::int32_t NotInitialized = 20075;
    static constexpr std::int32_t InvalidArgument5 = 20076;

    // SaveAsTiffEx's own arguments: a single scan holds one image (position 1), types 0
    // to 2 and modes 0 and 1 are known; Success when they are fine.
    static std::int32_t tiffExArguments(const QByteArray &path, std::int32_t position,
                                        std::int32_t type, std::int32_t mode)
    {
        if (path.isEmpty())
            return InvalidArgument1;
        if (position != 1)
            return InvalidArgument3;
        if (type < 0 || type > 2)
            return InvalidArgument4;
        if (mode < 0 || mode > 1)
            return InvalidArgument5;
        return Success;
    }
    static constexpr std::int32_t InvalidArgument6 = 20077;
    static constexpr std::int32_t FileError = 20992;        // a file could not be written
    static constexpr std::int32_t NotSupported = 20991;     // the camera has no such feature

    // Targets the cooler accepts, degrees C.
    static constexpr std::int32_t CoolestTarget = -80;
    static constexpr std::int32_t WarmestTarget = 20;

    virtual ~CameraSdk() = default;

    virtual std::int32_t Initialize(const QByteArray &directory) = 0;
    virtual std::int32_t GetDetector(std::int32_t *width, std::int32_t *height) = 0;
    virtual std::int32_t SetAcquisitionMode(std::int32_t mode) = 0;
    virtual std::int32_t SetReadMode(std::int32_t mode) = 0;
    virtual std::int32_t SetShutter(std::int32_t type, std::int32_t mode, std::int32_t closingTime,
                                    std::int32_t openingTime)
        = 0;
    virtual std::int32_t SetExposureTime(float seconds) = 0;
    virtual std::int32_t SetImage(std::int32_t hbin, std::int32_t vbin, std::int32_t hstart,
                                  std::int32_t hend, std::int32_t vstart, std::int32_t vend)
        = 0;
    virtual std::int32_t SetEMGainMode(std::int32_t mode) = 0;
    virtual std::int32_t SetEMCCDGain(std::int32_t gain) = 0;
    virtual std::int32_t StartAcquisition() = 0;
    virtual std::int32_t WaitForAcquisition() = 0;
    // Ends the acquisition under way, its image lost; Idle when none was.
    virtual std::int32_t AbortAcquisition() = 0;
    // Whether the camera acquires: *status is Acquiring or Idle.
    virtual std::int32_t GetStatus(std::int32_t *status) = 0;
    virtual std::int32_t GetAcquisitionTimings(float *exposure, float *accumulate,
                                               float *kinetic)
        = 0;
    virtual std::int32_t SaveAsBmp(const QByteArray &path, const QByteArray &palette,
                                   std::int32_t ymin, std::int32_t ymax)
        = 0;
    virtual std::int32_t SaveAsTiff(const QByteArray &path, const QByteArray &palette,
                                    std::int32_t position, std::int32_t type)
        = 0;
    virtual std::int32_t SaveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                                      std::int32_t position, std::int32_t type,
                                      std::int32_t mode)
        = 0;
    // The same saves with the image's description: the file carries it as OME-XML, with
    // the frame's own size and binning. A library that cannot write one saves the plain
    // TIFF.
    virtual std::int32_t SaveAsTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                             std::int32_t position, std::int32_t type,
                                             const ImageMetadata &metadata)
    {
        Q_UNUSED(metadata);
        return SaveAsTiff(path, palette, position, type);
    }
    virtual std::int32_t SaveAsTiffExDescribed(const QByteArray &path, const QByteArray &palette,
                                               std::int32_t position, std::int32_t type,
                                               std::int32_t mode, const ImageMetadata &metadata)
    {
        Q_UNUSED(metadata);
        return SaveAsTiffEx(path, palette, position, type, mode);
    }
    virtual std::int32_t SetTemperature(std::int32_t degrees) = 0;
    virtual std::int32_t CoolerON() = 0;
    virtual std::int32_t CoolerOFF() = 0;
    virtual std::int32_t GetTemperature(std::int32_t *degrees) = 0;
    virtual std::int32_t GetNumberADChannels(std::int32_t *count) = 0;
    virtual std::int32_t GetNumberAmp(std::int32_t *count) = 0;
    virtual std::int32_t GetNumberPreAmpGains(std::int32_t *count) = 0;
    virtual std::int32_t GetNumberHSSpeeds(std::int32_t channel, std::int32_t type,
                                           std::int32_t *count)
        = 0;
    virtual std::int32_t GetHSSpeed(std::int32_t channel, std::int32_t type, std::int32_t index,
                                    float *speed)
        = 0;
    virtual std::int32_t GetPreAmpGain(std::int32_t index, float *gain) = 0;
    virtual std::int32_t IsPreAmpGainAvailable(std::int32_t channel, std::int32_t amplifier,
                                               std::int32_t index, std::int32_t gain,
                                               std::int32_t *status)
        = 0;
    virtual std::int32_t IsInternalMechanicalShutter(std::int32_t *flag) = 0;
    virtual std::int32_t SetPreAmpGain(std::int32_t index) = 0;
    virtual std::int32_t ShutDown() = 0;
    // The newest image's 16-bit pixels, row by row from the top, handed over without
    // saving it (an autofocus looks at its images and keeps none).
    virtual std::int32_t GetLastImagePixels(std::int32_t *width, std::int32_t *height,
                                              QVector<std::uint16_t> *pixels)
    {
        Q_UNUSED(width);
        Q_UNUSED(height);
        Q_UNUSED(pixels);
        return NotSupported;
    }

    // The camera's own words for the last failure, empty when it has none of its own.
    virtual QString lastErrorText() const { return {}; }
};
