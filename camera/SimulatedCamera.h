#pragma once

#include "camera/CameraSdk.h"
#include "camera/ImageFiles.h"
#include "camera/SimulatedScene.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class CallLog;
class TimeSource;

// The light that reaches the detector as an exposure starts: which of the microscope's
// shutters are open, where its stage stands, in stage units, and how far its Z drive
// stands from the sample's focal plane there, in micrometres.
struct LightState
{
    bool diaOpen = false;
    bool epiOpen = false;
    double stageX = 0.0;
    double stageY = 0.0;
    double defocus = 0.0;
};

// Asked once at the start of every exposure.
using LightSource = std::function<LightState()>;

// The camera in software: a 512 x 512 detector looking at the scene (a field of cells,
// SimulatedScene) that lies under the stage of a microscope, which it knows only through
// the light source it is given. What it sees depends on the light that reaches it: with
// the Dia shutter open a bright field with dark cells, with the Epi shutter open a dark
// field with fluorescent cells, with both closed only the bias and the read noise (a
// frame that is plainly wrong). Without a light source the EM gain decides: gain above 0
// is taken as fluorescence, 0 as transmitted light.
// The signal grows with the exposure, the binning (charge is summed) and the EM gain.
//
// An exposure takes its time on the injected clock: WaitForAcquisition blocks until
// the exposure and the readout have passed since StartAcquisition. A save made while
// the image is still being read out waits for the readout to finish, then writes the
// file: the pixels are not there before, as with a real camera. The frame is made on
// a thread of the camera's own while the exposure and the readout run, as a sensor's
// frame exists when its readout ends: waiting costs no more than the readout. What a
// frame shows depends only on the exposure's settings and light, so frames are the same
// on any clock. Any finite exposure is taken; beyond some thousands of years it lasts as
// long as that, so no length of exposure overflows the clock arithmetic. Likewise a
// stage beyond the field of cells sees its edge.
//
// Every call is recorded in the call log with its arguments ("SetExposureTime(0.2)",
// "SetImage(1,1,1,512,1,512)", "StartAcquisition"), and any call can be made to answer a
// chosen code instead of working.
//
// Codes besides Success: NotInitialized before Initialize and after ShutDown;
// InvalidArgument1..6 for the first..sixth argument out of range; Acquiring while an
// exposure runs; NoNewData for a wait or a save with no image; FileError when a file
// cannot be written (a missing folder, say), in which case nothing is written; Idle for
// an abort with no acquisition under way. A wait made to fail is a frame that never
// comes: the camera acquires on, refusing set-ups and saves, until it is aborted.
class SimulatedCamera final : public CameraSdk
{
public:
    static constexpr int DetectorWidth = SceneExposure::DetectorWidth;
    static constexpr int DetectorHeight = SceneExposure::DetectorHeight;
    static constexpr int AmbientTemperature = 20;

    SimulatedCamera(TimeSource &time, CallLog &log, LightSource light = {});
    ~SimulatedCamera() override;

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
    // Recorded, and answering injected codes, as the saves they describe.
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

    // --- for tests and the program's simulated mode ---
    enum class Times { Once, Always };
    // The named function answers code instead of doing its work (once, or until
    // cleared); its call is still recorded.
    void setResult(const QString &function, std::int32_t code, Times times = Times::Once);
    void clearResults() { m_injected.clear(); }

    // The frame of the next exposure started never comes (a lost trigger, a dropped
    // transfer): the camera acquires until it is aborted, as after a wait made to fail.
    void loseNextFrame() { m_loseNext = true; }

    // The light of the exposures started from now on.
    void setLightSource(LightSource light) { m_light = std::move(light); }
    // The scene of the exposures started from now on.
    void setScene(const SimulatedScene &scene) { m_scene = scene; }
    const SimulatedScene &scene() const { return m_scene; }

    // Readout of a full frame; binning rows shortens it.
    void setReadoutMs(int ms) { m_readoutMs = ms; }
    int readoutMs() const;
    // Degrees per second the sensor moves at most towards its goal.
    void setCoolingRate(double degreesPerSecond) { m_coolingRate = degreesPerSecond; }

    bool initialized() const { return m_initialized; }
    bool acquiring() const;
    bool coolerOn() const { return m_coolerOn; }
    double sensorTemperature() const;
    std::int32_t targetTemperature() const { return m_target; }
    float exposureSeconds() const { return m_exposure; }
    int hbin() const { return m_hbin; }
    int vbin() const { return m_vbin; }
    int emGainMode() const { return m_emMode; }
    int emGain() const { return m_emGain; }
    int preAmpGainIndex() const { return m_preAmpIndex; }
    // The last complete image, empty before the first.
    const Frame &lastFrame() const { return m_frame; }
    int framesTaken() const { return m_frameCount; }

    static constexpr int PreAmpGainCount = 3;
    static constexpr int HSSpeedCount = 4;

private:
    using Exposure = SceneExposure;

    // Records the call; returns the injected code if one is set for it.
    std::optional<std::int32_t> enter(const QString &function, const QString &args = {},
                                      bool noArguments = false);
    // As enter, and NotInitialized for every call but Initialize before it.
    std::optional<std::int32_t> begin(const QString &function, const QString &args = {},
                                      bool noArguments = false);
    // A call that only hands out one value.
    std::int32_t reply(const QString &function, std::int32_t *out, std::int32_t value);
    class FrameMaker;

    void finishIfDone();
    void completeNow();
    void complete(Frame frame, std::pair<int, int> levels);
    void awaitFrame();
    std::int32_t saveTiff(const QString &function, const QByteArray &path,
                          std::int32_t position, std::int32_t type, std::int32_t mode,
                          const QString &args, const ImageMetadata *metadata);
    void updateTemperature() const;
    // The bitmap's colours: the palette file's, the green ramp without one, nullopt for a
    // file that is not a palette.
    std::optional<Palette> paletteOf(const QString &file);

    TimeSource &m_time;
    CallLog &m_log;
    LightSource m_light;
    SimulatedScene m_scene;

    struct Injected
    {
        std::int32_t code = Success;
        Times times = Times::Once;
    };
    QHash<QString, Injected> m_injected;

    bool m_initialized = false;
    std::int32_t m_acquisitionMode = 1;
    std::int32_t m_readMode = 4;
    float m_exposure = 0.01f;
    int m_hbin = 1;
    int m_vbin = 1;
    int m_hstart = 1;
    int m_hend = DetectorWidth;
    int m_vstart = 1;
    int m_vend = DetectorHeight;
    int m_emMode = 0;
    int m_emGain = 0;
    int m_preAmpIndex = 0;
    int m_readoutMs = 30;

    bool m_pending = false;
    // The frame of the acquisition under way never comes.
    bool m_hung = false;
    bool m_loseNext = false;
    bool m_unwaitedFrame = false;
    qint64 m_endUs = 0; // on the clock's elapsedUs
    std::unique_ptr<FrameMaker> m_maker;
    Frame m_frame;
    std::pair<int, int> m_frameLevels{0, 1};
    int m_frameCount = 0;

    struct PaletteRead
    {
        QString file;
        QDateTime modified;
        qint64 size = -1;
        std::optional<Palette> colours;
    };
    PaletteRead m_palette;

    bool m_coolerOn = false;
    std::int32_t m_target = AmbientTemperature;
    double m_coolingRate = 2.0;
    mutable double m_temperature = AmbientTemperature;
    mutable qint64 m_temperatureMs = 0;
};
