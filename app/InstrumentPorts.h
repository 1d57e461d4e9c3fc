#pragma once

#include "experiment/ExperimentPorts.h"

#include <functional>

class CameraControl;
class MicroscopeController;
class MicroscopeWindow;
class ValveStation;
class ValveWindow;

// The experiment's ports served from the instruments' controllers. Where the pass reads
// a box, the window that holds it is asked for (made on first use, as any reading of
// its boxes makes it); everything else comes from the controller.

class StageAdapter final : public StagePort
{
public:
    using Window = std::function<MicroscopeWindow &()>;

    explicit StageAdapter(Window window) : m_window(std::move(window)) {}

    const PositionList &positions() const override;
    bool setPositions(const QList<Position> &records) override;
    Microscope *microscope() override;
    bool zDriveOn() const override;
    void setXspeed() override;
    void setYspeed() override;
    QString nosepieceText() const override;
    QString lensText() const override;
    QString filterBlockText() const override;
    AutofocusBoxes autofocusBoxes() const override;
    void setStoredZ(int positionNumber, double z) override;
    void addAcquTiming(const QString &line) override;
    std::optional<StageSettings> stageSettings() const override;
    void restoreStageSettings(const StageSettings &settings) override;

private:
    Window m_window;
};

class CameraAdapter final : public CameraPort
{
public:
    explicit CameraAdapter(CameraControl &control) : m_control(control) {}

    ChannelTaken setUpChannel(Channel channel) override;
    std::optional<FrameSize> frameSize(Channel channel) const override;
    std::optional<FocusImage> lastImage() override;
    std::optional<CameraSettings> cameraSettings() const override;
    void restoreCameraSettings(const CameraSettings &settings) override;
    std::int32_t startAcquisition() override;
    std::int32_t waitForAcquisition() override;
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette) override;

private:
    CameraControl &m_control;
};

class ValveAdapter final : public MediumValves
{
public:
    // window makes the valve controller window on first use.
    ValveAdapter(ValveStation &station, std::function<ValveWindow &()> window)
        : m_station(station)
        , m_window(std::move(window))
    {}

    ValveOutcome valveSwitch2To1(int case1, int case2) override;
    ValveOutcome valveSwitch1To2(int case1, int case2) override;
    bool isConnected() const override;
    std::optional<ValveSettings> valveSettings() const override;
    bool restoreValveSettings(const ValveSettings &settings) override;

private:
    ValveOutcome switchTo(int medium, int case1, int case2);

    ValveStation &m_station;
    std::function<ValveWindow &()> m_window;
};
