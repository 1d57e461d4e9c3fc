#pragma once

#include "camera/CameraSdk.h"
#include "camera/ImageFiles.h"

#include <QByteArray>
#include <QString>

#include <chrono>

struct _ArvCamera;
struct _ArvStream;
struct _ArvBuffer;

// A GenICam camera (GigE Vision or USB3 Vision) driven through Aravis behind the camera
// library's interface. Initialize opens the camera named at construction, or the first
// one found when no name was given; its detector is the frame the camera starts with.
// Exposure, region and binning go to the camera's own features; an acquisition is one
// frame in single-frame mode, waited for at most the exposure plus a margin, so a camera
// that fails or is unplugged mid-exposure gives a code instead of a hang. Frames are
// kept as 16 bits (8-bit pixels as they come) and saved through the program's own
// writers.
//
// What such cameras do not offer (EM gain, cooling, preamp gains, read modes other than
// the full image) answers NotSupported: nothing is faked. Every failure keeps the
// camera's own words in lastErrorText() for the status line.
class GenICamCamera final : public CameraSdk
{
public:
    // How much longer than the exposure a wait for the frame lasts at most.
    static constexpr std::chrono::milliseconds WaitMargin{5000};
    static constexpr std::chrono::milliseconds LongestMargin{60000};

    explicit GenICamCamera(QString cameraId = {});
    ~GenICamCamera() override;
    GenICamCamera(const GenICamCamera &) = delete;
    GenICamCamera &operator=(const GenICamCamera &) = delete;

    std::int32_t Initialize(const QByteArray &directory) override;
    std::int32_t GetDetector(std::int32_t *width, std::int32_t *height) override;
    std::int32_t SetAcquisitionMode(std::int32_t mode) override;
    std::int32_t SetReadMode(std::int32_t mode) override;
    std::int32_t SetShutter(std::int32_t type, std::int32_t mode, std::int32_t closingTime,
                            std::int32_t openingTime) override;
    std::int32_t SetExposureTime(float seconds) override;
    std::int32_t SetImage(std::int32_t hbin, std::int32_t vbin, std::int32_t hstart,
                          std::int32_t hend, std::int32_t vstart, std::int32_t vend) override;
    std::int32_t SetEMGainMode(std::int32_t mode) override;
    std::int32_t SetEMCCDGain(std::int32_t gain) override;
    std::int32_t StartAcquisition() override;
    std::int32_t WaitForAcquisition() override;
    std::int32_t AbortAcquisition() override;
    std::int32_t GetStatus(std::int32_t *status) override;
    std::int32_t GetAcquisitionTimings(float *exposure, float *accumulate,
                                       float *kinetic) override;
    std::int32_t SaveAsBmp(const QByteArray &path, const QByteArray &palette, std::int32_t ymin,
                           std::int32_t ymax) override;
    std::int32_t SaveAsTiff(const QByteArray &path, const QByteArray &palette,
                            std::int32_t position, std::int32_t type) override;
    std::int32_t SaveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                              std::int32_t position, std::int32_t type,
                              std::int32_t mode) override;
    std::int32_t SaveAsTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                     std::int32_t position, std::int32_t type,
                                     const ImageMetadata &metadata) override;
    std::int32_t SaveAsTiffExDescribed(const QByteArray &path, const QByteArray &palette,
                                       std::int32_t position, std::int32_t type,
                                       std::int32_t mode, const ImageMetadata &metadata) override;
    std::int32_t SetTemperature(std::int32_t degrees) override;
    std::int32_t CoolerON() override;
    std::int32_t CoolerOFF() override;
    std::int32_t GetTemperature(std::int32_t *degrees) override;
    std::int32_t GetNumberADChannels(std::int32_t *count) override;
    std::int32_t GetNumberAmp(std::int32_t *count) override;
    std::int32_t GetNumberPreAmpGains(std::int32_t *count) override;
    std::int32_t GetNumberHSSpeeds(std::int32_t channel, std::int32_t type,
                                   std::int32_t *count) override;
    std::int32_t GetHSSpeed(std::int32_t channel, std::int32_t type, std::int32_t index,
                            float *speed) override;
    std::int32_t GetPreAmpGain(std::int32_t index, float *gain) override;
    std::int32_t IsPreAmpGainAvailable(std::int32_t channel, std::int32_t amplifier,
                                       std::int32_t index, std::int32_t gain,
                                       std::int32_t *status) override;
    std::int32_t IsInternalMechanicalShutter(std::int32_t *flag) override;
    std::int32_t SetPreAmpGain(std::int32_t index) override;
    std::int32_t ShutDown() override;
    std::int32_t GetLastImagePixels(std::int32_t *width, std::int32_t *height,
                                      QVector<std::uint16_t> *pixels) override;

    QString lastErrorText() const override { return m_lastError; }

    // The library's own fake cameras are hidden unless asked for: a camera id of theirs
    // ("Fake_1") makes them visible, to try the program without a camera.
    static void enableFakeCameras(const QString &cameraId);

    // The camera's id as Aravis names it, once initialised.
    QString cameraId() const { return m_id; }
    // The last complete frame, empty before the first.
    const Frame &lastFrame() const { return m_frame; }
    // How long a wait for the frame may last with the present exposure.
    std::chrono::milliseconds waitLimit() const;
    // The margin above the exposure, up to a minute (tests shorten it).
    void setWaitMargin(std::chrono::milliseconds margin);
    // The library's camera, for tools and tests that set a feature of its own.
    _ArvCamera *handle() const { return m_camera; }

private:
    // Keeps the reason of a failed Aravis call (and frees it); true when there was none.
    bool ok(void *gerror);
    std::int32_t fail(std::int32_t code, const QString &why);
    std::int32_t notSupported(const char *what);
    // A feature the camera lacks: not initialised, or not supported.
    std::int32_t lacking(const char *what);
    void dropStream();
    // The TIFF saves, with the description when there is one.
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette,
                          std::int32_t position, std::int32_t type, std::int32_t mode,
                          const ImageMetadata *metadata);

    QString m_requested;
    QString m_id;
    QString m_lastError;
    _ArvCamera *m_camera = nullptr;
    _ArvStream *m_stream = nullptr;
    bool m_acquiring = false;
    bool m_hasBinning = false;
    // The binning set last, which the frames are read out with.
    int m_hbin = 1;
    int m_vbin = 1;
    int m_originX = 0;
    int m_originY = 0;
    int m_width = 0;
    int m_height = 0;
    double m_exposureSeconds = 0.0;
    std::chrono::milliseconds m_margin = WaitMargin;
    Frame m_frame;
};
