#pragma once

#include "camera/ImageFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class CameraSdk;
class StatusLog;
struct LastResult;

// What GetAcquisitionTimings gives, in seconds.
struct AcquisitionTimings
{
    float exposure = 0.0f;
    float accumulate = 0.0f;
    float kinetic = 0.0f;
};

// The one place that calls the camera library and turns its codes into the operator's
// words. Every call keeps its code as the last result. The vb wrappers write their
// message into the status log and say whether the call worked; the calls whose code is
// only kept return it; the information calls give their value, or nullopt with the
// message "<call> ERROR: <reason>" added to the failures the caller writes where they
// belong (after the info dump, say, which replaces the log).
class CameraDriver
{
public:
    CameraDriver(CameraSdk &sdk, LastResult &lastResult, StatusLog &log);

    // Start-up.
    bool vbInitialize();
    bool vbGetDetector();
    bool vbSetAcquisition();
    bool vbSetReadout();
    // The start-up sequence: each step only after the one before worked.
    void InitializeCamera();

    // Channel set-up.
    bool vbSetExposureTime(float seconds);
    bool vbSetImage(std::int32_t hbin, std::int32_t vbin);
    std::int32_t setEMGainMode(std::int32_t mode);
    std::int32_t setEMCCDGain(std::int32_t gain);
    // The shutter set-up every channel uses.
    std::int32_t setShutter();

    // One image.
    std::int32_t startAcquisition();
    std::int32_t waitForAcquisition();
    // Ends the acquisition under way: "Acquisition aborted", or "AbortAcquisition ERROR:
    // <reason>"; true when the camera acquires no more or there was nothing to end.
    bool vbAbortAcquisition();
    // Acquiring or Idle; nullopt with "GetStatus ERROR: <reason>" added to failures.
    std::optional<std::int32_t> status(QStringList &failures);

    // The last image to a file. A vb save that fails writes the line
    // "Error: image not saved: <file> (code <code>)": the library itself reports nothing.
    // A TIFF carries the image's metadata where it is given.
    bool vbSaveAsBmp(const QString &file, const QByteArray &palette);
    bool vbSaveAsTiff(const QString &file, const QByteArray &palette,
                      const ImageMetadata *metadata = nullptr);
    bool vbSaveAsTiffEx(const QString &file, const QByteArray &palette,
                        const ImageMetadata *metadata = nullptr);
    // For a caller that tells the failure itself, in its own message list.
    std::int32_t saveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                              const ImageMetadata *metadata = nullptr);
    // The newest image's pixels, not saved; nullopt, with the reason in the log, when the
    // camera has none to give.
    std::optional<Frame> mostRecentImage();

    // Cooling, degrees C.
    std::int32_t setTemperature(std::int32_t degrees);
    std::int32_t coolerOn();
    std::int32_t coolerOff();
    std::optional<std::int32_t> temperature(QStringList &failures);

    // Camera information.
    std::optional<std::int32_t> numberADChannels(QStringList &failures);
    std::optional<std::int32_t> numberAmp(QStringList &failures);
    std::optional<std::int32_t> numberHSSpeeds(std::int32_t channel, std::int32_t type,
                                               QStringList &failures);
    std::optional<std::int32_t> numberPreAmpGains(QStringList &failures);
    std::optional<float> hsSpeed(std::int32_t channel, std::int32_t type, std::int32_t index,
                                 QStringList &failures);
    std::optional<float> preAmpGain(std::int32_t index, QStringList &failures);
    std::optional<std::int32_t> preAmpGainAvailable(std::int32_t channel, std::int32_t amplifier,
                                                    std::int32_t index, std::int32_t gain,
                                                    QStringList &failures);
    std::optional<std::int32_t> internalMechanicalShutter(QStringList &failures);
    std::optional<AcquisitionTimings> acquisitionTimings(QStringList &failures);
    bool vbSetPreAmpGain(std::int32_t index);

    // False, with "ERROR: Can't close camera system down properly", unless the camera
    // has shut down.
    bool vbShutDown();

    // The reason for a code in words, for any call.
    static QString reason(std::int32_t code);
    // "Error: image not saved: <image> (code <code>)" and its kin for an image that was
    // not taken ("not taken").
    static QString imageFailureLine(const QString &what, const QString &image,
                                    std::int32_t code);

    const QString &lastMessage() const { return m_lastMessage; }
    // The code of the driver's latest camera call.
    std::int32_t lastCode() const;
    std::int32_t detectorWidth() const { return m_width; }
    std::int32_t detectorHeight() const { return m_height; }

private:
    std::int32_t keep(std::int32_t code);
    // Keeps the code; unless it is Success, adds "<call> ERROR: <reason>" to failures.
    bool worked(const char *call, std::int32_t code, QStringList &failures);
    bool vbCall(const char *call, std::int32_t code);
    bool reportSave(const QString &file, std::int32_t code);
    bool report(bool ok, const QString &message);
    // The line with the camera's own words for the failure after it, when it has any.
    QString withCameraText(const QString &line) const;

    CameraSdk &m_sdk;
    LastResult &m_lastResult;
    StatusLog &m_log;
    QString m_lastMessage;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};
