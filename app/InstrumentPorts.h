/*
 * Declares three adapters through which an experiment reaches the stage, the camera and the valves
 * without knowing their controllers. None of them owns an instrument: the stage adapter holds a
 * function that yields its controller, the other two hold plain references. What they refer to
 * must therefore outlive them.
 */
#pragma once

#include "experiment/ExperimentPorts.h"

#include <functional>

class CameraControl;
class MicroscopeController;
class ValveStation;

// The experiment's ports served from the instruments' controllers alone: what crosses
// them is the controllers' settings and what the instruments took, never a window's box.

// The stage port over the microscope's controller, made (and started up) on first use.
class StageAdapter final : public StagePort
{
public:
    using Controller = std::function<MicroscopeController &()>;

    explicit StageAdapter(Controller controller) : m_controller(std::move(controller)) {}

    const PositionList &positions() const override;
    bool setPositions(const QList<Position> &records) override;
    Microscope *microscope() override;
    StageSettings settings() const override;
    void setXspeed() override;
    void setYspeed() override;
    void setStoredZ(int positionNumber, double z) override;
    void addAcquTiming(const QString &line) override;
    void restore(const StageSettings &settings) override;

private:
    // Called anew for each request and its result never stored, so making an adapter does not by
    // itself make a controller.
    Controller m_controller;
};

// The camera port over a control that already exists: whoever makes the adapter has to make the
// control first, and destroy it later.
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
    std::int32_t saveTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                   const ImageMetadata &metadata) override;

private:
    CameraControl &m_control;
};

// The valve port over an existing station, whose board, controller and settings it uses.
class ValveAdapter final : public MediumValves
{
public:
    explicit ValveAdapter(ValveStation &station) : m_station(station) {}

    ValveOutcome valveSwitch2To1(int case1, int case2) override;
    ValveOutcome valveSwitch1To2(int case1, int case2) override;
    bool isConnected() const override;
    std::optional<ValveSettings> valveSettings() const override;
    bool restoreValveSettings(const ValveSettings &settings) override;

private:
    // The common path of both switches; medium is the target, 1 or 2.
    ValveOutcome switchTo(int medium, int case1, int case2);

    ValveStation &m_station;
};
