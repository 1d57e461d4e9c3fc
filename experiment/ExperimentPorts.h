#pragma once

#include "camera/CameraSettings.h"
#include "camera/ImageMetadata.h"
#include "microscope/Autofocus.h"
#include "microscope/StageSettings.h"
#include "valves/ValveSettings.h"
#include "experiment/ZLog.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

class Microscope;
class PositionList;
struct Position;

// The imaging channels: transmitted light and fluorescence.
using Channel = ZLog::Channel;

// The instruments as an experiment reaches them: small interfaces that pass the values
// the instruments took and the settings their controllers hold, served in the program
// from those controllers, so Start, the scheduler, the pass and the medium schedule run
// without any window.

// The stage and the microscope's settings as the pass and Start need them.
class StagePort
{
public:
    virtual ~StagePort() = default;

    virtual const PositionList &positions() const = 0;
    // Replaces the whole list (an experiment taken up again after the program died);
    // false, with the list kept, when it cannot.
    virtual bool setPositions(const QList<Position> &records) = 0;
    // The microscope object; null when it could not be created.
    virtual Microscope *microscope() = 0;
    // The settings as they stand at this read: the Z drive option (moves between
    // positions also set Z), the speed texts, the autofocus (off, the pass is made
    // without it), the selectors' texts for the notes file, the subsets.
    virtual StageSettings settings() const = 0;
    // Both drives back to the speeds of the settings' speed texts.
    virtual void setXspeed() = 0;
    virtual void setYspeed() = 0;
    // The position's stored Z becomes the focus found there (the next pass starts there).
    virtual void setStoredZ(int positionNumber, double z) = 0;
    // The acquisition timing list.
    virtual void addAcquTiming(const QString &line) = 0;
    // The settings a resumed experiment takes up again, its subsets' slots saved again.
    virtual void restore(const StageSettings &settings) = 0;
};

// What the camera took for one channel's image: the pass waits exactly these, and takes
// no image whose set-up the camera refused.
struct ChannelTaken
{
    // The camera accepted the set-up; otherwise code and words say why not.
    bool ok = false;
    std::int32_t code = 0;
    QString words;
    std::chrono::milliseconds shutterDelay{0};
    std::chrono::milliseconds exposure{0};
    // Lines of values typed beyond what the camera takes, used at their bound: told in
    // the camera window as they are read, and once a pass in the main window.
    QStringList bounds;
};

// The size of one image of a channel as the camera would take it now.
struct FrameSize
{
    int width = 0;
    int height = 0;
};

// The camera as the pass needs it. Each call answers the camera's code.
class CameraPort
{
public:
    virtual ~CameraPort() = default;

    // SetCameraDia or SetCameraEpi: the channel's settings into the camera, as the
    // camera holds them now.
    virtual ChannelTaken setUpChannel(Channel channel) = 0;
    // The channel's frame at the binning of its settings; nullopt while the camera does
    // not know its detector.
    virtual std::optional<FrameSize> frameSize(Channel channel) const = 0;
    // The newest image's pixels, not saved (the autofocus's images); nullopt when the
    // camera has none to give (it says why in its own log).
    virtual std::optional<FocusImage> lastImage() = 0;
    // The channels' settings as typed, for the state file, and set back at a resume;
    // nullopt where none are kept.
    virtual std::optional<CameraSettings> cameraSettings() const = 0;
    virtual void restoreCameraSettings(const CameraSettings &settings) = 0;
    virtual std::int32_t startAcquisition() = 0;
    virtual std::int32_t waitForAcquisition() = 0;
    // The last image as a 16-bit TIFF, with the palette file.
    virtual std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette) = 0;
    // The same carrying the image's metadata (OME-XML made by the camera as it writes,
    // with the frame's own size and binning); where the camera keeps none, the plain TIFF.
    virtual std::int32_t saveTiffDescribed(const QByteArray &path, const QByteArray &palette,
                                           const ImageMetadata &metadata)
    {
        Q_UNUSED(metadata);
        return saveTiff(path, palette);
    }
};

// Whether a medium switch reached the valves.
struct ValveOutcome
{
    bool reached = true;
    // Why not, in words ("the valve controller is not connected").
    QString reason;
};

// The valve controller as the medium schedule needs it.
class MediumValves
{
public:
    virtual ~MediumValves() = default;

    // Each returns when the sequence is done; a switch asked for while another runs is
    // not made.
    virtual ValveOutcome valveSwitch2To1(int case1, int case2) = 0;
    virtual ValveOutcome valveSwitch1To2(int case1, int case2) = 0;
    // Commands reach the board.
    virtual bool isConnected() const = 0;
    // What a resumed experiment restores of the valve controller: the port box, and the
    // connection enabled again when it was; false when it was and cannot be. Nullopt
    // where it keeps none.
    virtual std::optional<ValveSettings> valveSettings() const = 0;
    virtual bool restoreValveSettings(const ValveSettings &settings) = 0;
};

// Reaches each instrument, making its controller (and running its start-up) on first use.
class ExperimentInstruments
{
public:
    virtual ~ExperimentInstruments() = default;

    virtual StagePort &stagePort() = 0;
    virtual CameraPort &cameraPort() = 0;
    // The camera when it has been started up already, without starting it; null otherwise.
    virtual CameraPort *openCameraPort() = 0;
    virtual MediumValves &mediumValves() = 0;
    // The valve controller when it has been made already, without making it.
    virtual MediumValves *openMediumValves() = 0;
};
