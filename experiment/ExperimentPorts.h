#pragma once

#include "experiment/InstrumentSettings.h"
#include "experiment/ZLog.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class Microscope;
class PositionList;
struct Position;

// The imaging channels: transmitted light and fluorescence.
using Channel = ZLog::Channel;

// The instruments as an experiment reaches them: small interfaces the instrument
// windows implement, so Start, the scheduler, the pass and the medium schedule run
// without windows in tests.

// The microscope window as the pass and Start need it.
class StagePort
{
public:
    virtual ~StagePort() = default;

    virtual const PositionList &positions() const = 0;
    // Replaces the whole list, shown as the window shows its list (an experiment taken
    // up again after the program died); false, with the list kept, when it cannot.
    virtual bool setPositions(const QList<Position> &records)
    {
        Q_UNUSED(records);
        return false;
    }
    // The window's microscope object; null when it could not be created.
    virtual Microscope *microscope() = 0;
    // The Z drive option: moves between positions also set Z.
    virtual bool zDriveOn() const = 0;
    // Both drives back to the speeds of the window's speed boxes.
    virtual void setXspeed() = 0;
    virtual void setYspeed() = 0;
    // The selectors' texts, for the notes file.
    virtual QString nosepieceText() const = 0;
    virtual QString lensText() const = 0;
    virtual QString filterBlockText() const = 0;
    // The acquisition timing list.
    virtual void addAcquTiming(const QString &line) = 0;
    // What a resumed experiment restores of the window; nullopt where it keeps none.
    virtual std::optional<StageSettings> stageSettings() const { return std::nullopt; }
    virtual void restoreStageSettings(const StageSettings &settings) { Q_UNUSED(settings); }
};

// The camera window as the pass needs it. Each call answers the camera's code.
class CameraPort
{
public:
    virtual ~CameraPort() = default;

    // SetCameraDia or SetCameraEpi: the channel's settings into the camera.
    virtual void setUpChannel(Channel channel) = 0;
    // The channel's boxes, in milliseconds, as typed.
    virtual QString shutterDelayText(Channel channel) const = 0;
    virtual QString exposureText(Channel channel) const = 0;
    // The channel's binning boxes, as typed: the size of its images on disk.
    virtual QString hbinText(Channel channel) const
    {
        Q_UNUSED(channel);
        return QStringLiteral("1");
    }
    virtual QString vbinText(Channel channel) const
    {
        Q_UNUSED(channel);
        return QStringLiteral("1");
    }
    virtual std::int32_t startAcquisition() = 0;
    virtual std::int32_t waitForAcquisition() = 0;
    // The last image as a 16-bit TIFF, with the palette file.
    virtual std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette) = 0;
};

// The valve controller as the medium schedule needs it.
class MediumValves
{
public:
    virtual ~MediumValves() = default;

    virtual void valveSwitch2To1(int case1, int case2) = 0;
    virtual void valveSwitch1To2(int case1, int case2) = 0;
    // Commands reach the board.
    virtual bool isConnected() const = 0;
    // What a resumed experiment restores of the window: the port box, and the
    // connection enabled again when it was; false when it was and cannot be.
    virtual std::optional<ValveSettings> valveSettings() const { return std::nullopt; }
    virtual bool restoreValveSettings(const ValveSettings &settings)
    {
        Q_UNUSED(settings);
        return true;
    }
};

// Reaches each instrument, creating its window (and running its start-up) on first use.
class ExperimentInstruments
{
public:
    virtual ~ExperimentInstruments() = default;

    virtual StagePort &stagePort() = 0;
    virtual CameraPort &cameraPort() = 0;
    // The camera window when it is open already, without opening it; null otherwise.
    virtual CameraPort *openCameraPort() { return nullptr; }
    virtual MediumValves &mediumValves() = 0;
    // The valve controller when its window is open already, without opening it.
    virtual MediumValves *openMediumValves() { return nullptr; }
};
