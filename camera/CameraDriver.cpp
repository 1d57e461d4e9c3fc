/*
 * Carries out the camera's operations by calling the SDK object and turning its numeric codes into
 * results a caller can use. Every code an SDK call answers passes through keep, so the shared last
 * result holds the newest one whether or not it was a failure. Failures then go one of three ways:
 * plain setters hand the code back in silence, the vb methods answer true or false and write to
 * the status log, and queries return an empty optional and add a line to the caller's list.
 * InitializeCamera has to succeed up to the detector size before vbSetImage can ask for the full
 * sensor.
 */
#include "camera/CameraDriver.h"

#include "camera/CameraSdk.h"
#include "camera/StatusLog.h"
#include "common/LastResult.h"

#include <QFile>

namespace {

// These reason tables are kept per call because the same code is worded differently depending on
// what was asked: 20013 is a communication failure here but a refused exposure time in
// exposureReason. Edit the table of the call concerned, not just one of them.
QString initializeReason(std::int32_t code)
{
    switch (code) {
    case 20013: return QStringLiteral("Unable to communicate with card.");
    case 20070: return QStringLiteral("Unable to load detector settings.");
    case 20071: return QStringLiteral("Unable to load card firmware.");
    case CameraSdk::NotSupported: return QStringLiteral("Not supported by this camera.");
    default: return QStringLiteral("Unknown Initialize error.");
    }
}

QString acquisitionReason(std::int32_t code)
{
    if (code == 20072)
        return QStringLiteral("Acquisition in progress.");
    return QStringLiteral("Unknown Acquisition error.");
}

QString readoutReason(std::int32_t code)
{
    switch (code) {
    case 20013: return QStringLiteral("Unable to communicate with card.");
    case 20066: return QStringLiteral("Invalid readout mode.");
    default: return QStringLiteral("Unknown readout mode error");
    }
}

QString exposureReason(std::int32_t code)
{
    switch (code) {
    case 20013: return QStringLiteral(" Exposure time not accepted");
    case 20072:
        // One code yields a message in two parts, joined by the log's own separator so that it
        // breaks up there as other entries do.
        return QStringLiteral(" Exposure time Warning") + StatusLog::separator()
               + QStringLiteral("Camera is currently acquiring data");
    case 20075: return QStringLiteral(" Camera system isn't initialized.");
    default: return QStringLiteral("Unknown Exposure Time Error.");
    }
}

// Each text starts with a space because vbSetImage's prefix ends right at the colon. Several codes
// share a text on purpose: 20068, 20069, 20076 and 20077 all come out as "SetImage ERROR: Sub-area
// co-ordinate is invalid".
QString setImageReason(std::int32_t code)
{
    switch (code) {
    case 20066:
    case 20067: return QStringLiteral(" Binning parameters invalid");
    case 20068:
    case 20069:
    case 20076:
    case 20077: return QStringLiteral(" Sub-area co-ordinate is invalid");
    case 20072:
        return QStringLiteral(" Exposure time Warning") + StatusLog::separator()
               + QStringLiteral(" Camera is currently acquiring data");
    case 20075: return QStringLiteral(" Camera system isn't initialized.");
    default: return QStringLiteral(" Unknown SetImage Error.");
    }
}

} // namespace

// The general wording, for calls without a table of their own. An unlisted code is still shown as
// a number, so 123, if not among the cases, reads "Unknown error (code 123).".
QString CameraDriver::reason(std::int32_t code)
{
    switch (code) {
    case CameraSdk::CommunicationError:
        return QStringLiteral("Unable to communicate with card.");
    case CameraSdk::NoNewData: return QStringLiteral("No new image.");
    case CameraSdk::InvalidArgument1: return QStringLiteral("Parameter 1 out of range.");
    case CameraSdk::InvalidArgument2: return QStringLiteral("Parameter 2 out of range.");
    case CameraSdk::InvalidArgument3: return QStringLiteral("Parameter 3 out of range.");
    case CameraSdk::InvalidArgument4: return QStringLiteral("Parameter 4 out of range.");
    case CameraSdk::InvalidArgument5: return QStringLiteral("Parameter 5 out of range.");
    case CameraSdk::InvalidArgument6: return QStringLiteral("Parameter 6 out of range.");
    case CameraSdk::DetectorSettingsError:
        return QStringLiteral("Unable to load detector settings.");
    case CameraSdk::FirmwareError: return QStringLiteral("Unable to load card firmware.");
    case CameraSdk::Acquiring: return QStringLiteral("Acquisition in progress.");
    case CameraSdk::Idle: return QStringLiteral("No acquisition in progress.");
    case CameraSdk::NotInitialized: return QStringLiteral("Camera system isn't initialized.");
    case CameraSdk::FileError: return QStringLiteral("File could not be written.");
    case CameraSdk::NotSupported: return QStringLiteral("Not supported by this camera.");
    default: return QStringLiteral("Unknown error (code %1).").arg(code);
    }
}

// For what "not saved", image "diatest.bmp" and code 20072 the line reads "Error: image not saved:
// diatest.bmp (code 20072)".
QString CameraDriver::imageFailureLine(const QString &what, const QString &image,
                                       std::int32_t code)
{
    return QStringLiteral("Error: image ") + what + QStringLiteral(": ") + image
           + QStringLiteral(" (code ") + QString::number(code) + QStringLiteral(")");
}

std::int32_t CameraDriver::lastCode() const
{
    return m_lastResult.code;
}

// No camera call happens during construction; InitializeCamera makes the first ones.
CameraDriver::CameraDriver(CameraSdk &sdk, LastResult &lastResult, StatusLog &log)
    : m_sdk(sdk)
    , m_lastResult(lastResult)
    , m_log(log)
{}

// Hands the code straight back so that a call can be wrapped in place. A new SDK call that
// bypasses this would leave lastCode telling the result of an earlier one.
std::int32_t CameraDriver::keep(std::int32_t code)
{
    m_lastResult.code = code;
    return code;
}

// The SDK call is an argument here, so it has already run, and filled its output variables, before
// this body starts. A failure adds exactly one line to the list and becomes the last message, but
// is not logged; the caller decides where the list goes. Success leaves both the list and the last
// message untouched.
bool CameraDriver::worked(const char *call, std::int32_t code, QStringList &failures)
{
    keep(code);
    if (code == CameraSdk::Success)
        return true;
    m_lastMessage
        = withCameraText(QLatin1String(call) + QStringLiteral(" ERROR: ") + reason(code));
    failures << m_lastMessage;
    return false;
}

bool CameraDriver::vbCall(const char *call, std::int32_t code)
{
    QStringList failures;
    if (worked(call, code, failures))
        return true;
    // The list began empty and worked adds a line whenever it answers false, so first() has an
    // entry here.
    m_log.PrintStatusMsg(failures.first());
    return false;
}

// Asked for straight after the failed call, while the camera's text still belongs to it. With the
// text "no cable", a line "X" becomes "X (no cable)"; with an empty text the line stays as it is.
QString CameraDriver::withCameraText(const QString &line) const
{
    // A real camera says why in its own words; the operator needs them to act.
    const QString own = m_sdk.lastErrorText();
    return own.isEmpty() ? line : line + QStringLiteral(" (") + own + QStringLiteral(")");
}

// Logs in both cases and passes ok through, so a caller can return the outcome and its message in
// one statement. The camera's own words are added only to failures.
bool CameraDriver::report(bool ok, const QString &message)
{
    m_lastMessage = ok ? message : withCameraText(message);
    m_log.PrintStatusMsg(m_lastMessage);
    return ok;
}

bool CameraDriver::vbInitialize()
{
    const std::int32_t code = keep(m_sdk.Initialize(QByteArray("")));
    if (code == CameraSdk::Success)
        return report(true, QStringLiteral("Initializing camera system"));
    return report(false, QStringLiteral("Initialize ERROR: ") + initializeReason(code));
}

bool CameraDriver::vbGetDetector()
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::int32_t code = keep(m_sdk.GetDetector(&width, &height));
    // The size goes through locals and is stored only on success, so a failed read cannot
    // overwrite the width and height that vbSetImage uses.
    if (code == CameraSdk::Success) {
        m_width = width;
        m_height = height;
        return report(true, QStringLiteral("Getting Detector format"));
    }
    return report(false, QStringLiteral("Format ERROR: Can't read CCD format."));
}

bool CameraDriver::vbSetAcquisition()
{
    const std::int32_t code = keep(m_sdk.SetAcquisitionMode(1)); // single scan
    if (code == CameraSdk::Success)
        return report(true, QStringLiteral("Set Acquisition Mode to Single Scan"));
    return report(false, QStringLiteral("Acquisition mode ERROR: ") + acquisitionReason(code));
}

bool CameraDriver::vbSetReadout()
{
    const std::int32_t code = keep(m_sdk.SetReadMode(4)); // image
    if (code == CameraSdk::Success)
        return report(true, QStringLiteral("Set Readout Mode to Full Resolution Image"));
    return report(false, QStringLiteral("Readout mode ERROR: ") + readoutReason(code));
}

// Stops at the first failure: without a detector size the acquisition mode is not set, and without
// that mode the readout mode is not set either. Nothing is returned because each step has already
// logged its outcome; the code of the last step tried remains in lastCode.
void CameraDriver::InitializeCamera()
{
    if (!vbInitialize())
        return;
    if (!vbGetDetector())
        return;
    if (vbSetAcquisition())
        vbSetReadout();
}

bool CameraDriver::vbSetExposureTime(float seconds)
{
    const std::int32_t code = keep(m_sdk.SetExposureTime(seconds));
    if (code == CameraSdk::Success)
        return true;
    return report(false, QStringLiteral("Exposure time ERROR:") + exposureReason(code));
}

// The area is given in unbinned pixels and spans the whole sensor: binning 2 by 2 on a 512 by 512
// detector calls SetImage(2, 2, 1, 512, 1, 512). It relies on vbGetDetector having stored the
// size. Only a failure is logged, since this is repeated with the channel set-up.
bool CameraDriver::vbSetImage(std::int32_t hbin, std::int32_t vbin)
{
    const std::int32_t code = keep(m_sdk.SetImage(hbin, vbin, 1, m_width, 1, m_height));
    if (code == CameraSdk::Success)
        return true;
    return report(false, QStringLiteral("SetImage ERROR:") + setImageReason(code));
}

// This setter and the others returning a bare code log nothing and leave the last message alone,
// so the caller must check the code and do the telling.
std::int32_t CameraDriver::setEMGainMode(std::int32_t mode)
{
    return keep(m_sdk.SetEMGainMode(mode));
}

std::int32_t CameraDriver::setEMCCDGain(std::int32_t gain)
{
    return keep(m_sdk.SetEMCCDGain(gain));
}

std::int32_t CameraDriver::setShutter()
{
    return keep(m_sdk.SetShutter(1, 1, 0, 0));
}

// Success means the exposure has begun, not that an image exists; waitForAcquisition has to follow
// before the image is saved.
std::int32_t CameraDriver::startAcquisition()
{
    return keep(m_sdk.StartAcquisition());
}

std::int32_t CameraDriver::waitForAcquisition()
{
    return keep(m_sdk.WaitForAcquisition());
}

bool CameraDriver::vbAbortAcquisition()
{
    const std::int32_t code = keep(m_sdk.AbortAcquisition());
    // Having nothing to abort counts as success and is not logged, so this can be called without
    // first checking the state. The last result then holds the Idle code although the answer is
    // true.
    if (code == CameraSdk::Idle)
        return true;
    if (code == CameraSdk::Success)
        return report(true, QStringLiteral("Acquisition aborted"));
    return report(false, QStringLiteral("AbortAcquisition ERROR: ") + reason(code));
}

// Two numbers are involved: the code of the call itself goes into the last result, while the
// camera's state comes back as the value.
std::optional<std::int32_t> CameraDriver::status(QStringList &failures)
{
    std::int32_t status = 0;
    if (!worked("GetStatus", m_sdk.GetStatus(&status), failures))
        return std::nullopt;
    return status;
}

bool CameraDriver::reportSave(const QString &file, std::int32_t code)
{
    if (code == CameraSdk::Success)
        return true;
    return report(false, imageFailureLine(QStringLiteral("not saved"), file, code));
}

bool CameraDriver::vbSaveAsBmp(const QString &file, const QByteArray &palette)
{
    return reportSave(file, keep(m_sdk.SaveAsBmp(QFile::encodeName(file), palette, 0, 0)));
}

bool CameraDriver::vbSaveAsTiff(const QString &file, const QByteArray &palette,
                                const ImageMetadata *metadata)
{
    // The SDK gets the path in the system's file name encoding, while a failure line shows the
    // name as the caller gave it.
    const QByteArray path = QFile::encodeName(file);
    return reportSave(file, keep(metadata ? m_sdk.SaveAsTiffDescribed(path, palette, 1, 1,
                                                                      *metadata)
                                          : m_sdk.SaveAsTiff(path, palette, 1, 1)));
}

bool CameraDriver::vbSaveAsTiffEx(const QString &file, const QByteArray &palette,
                                  const ImageMetadata *metadata)
{
    return reportSave(file, saveAsTiffEx(QFile::encodeName(file), palette, metadata));
}

// Takes a path that is already encoded and returns the code without logging, for callers that
// handle failures themselves; vbSaveAsTiffEx adds the log line. A null metadata pointer selects
// the plain save.
std::int32_t CameraDriver::saveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                                        const ImageMetadata *metadata)
{
    return keep(metadata ? m_sdk.SaveAsTiffExDescribed(path, palette, 1, 1, 1, *metadata)
                         : m_sdk.SaveAsTiffEx(path, palette, 1, 1, 1));
}

std::optional<Frame> CameraDriver::mostRecentImage()
{
    Frame frame;
    const std::int32_t code =
        keep(m_sdk.GetLastImagePixels(&frame.width, &frame.height, &frame.pixels));
    if (code == CameraSdk::Success)
        return frame;
    // Whatever the failed call may have put into the frame is dropped; the caller sees an empty
    // optional, never a partly filled image.
    report(false, QStringLiteral("GetLastImagePixels ERROR: ") + reason(code));
    return std::nullopt;
}

std::int32_t CameraDriver::setTemperature(std::int32_t degrees)
{
    return keep(m_sdk.SetTemperature(degrees));
}

std::int32_t CameraDriver::coolerOn()
{
    return keep(m_sdk.CoolerON());
}

std::int32_t CameraDriver::coolerOff()
{
    return keep(m_sdk.CoolerOFF());
}

// An empty optional is the only sign of a failed reading. The 0 that degrees starts with is never
// returned in that case, so a returned 0 is a real temperature.
std::optional<std::int32_t> CameraDriver::temperature(QStringList &failures)
{
    std::int32_t degrees = 0;
    if (!worked("GetTemperature", m_sdk.GetTemperature(&degrees), failures))
        return std::nullopt;
    return degrees;
}

std::optional<std::int32_t> CameraDriver::numberADChannels(QStringList &failures)
{
    std::int32_t count = 0;
    if (!worked("GetNumberADChannels", m_sdk.GetNumberADChannels(&count), failures))
        return std::nullopt;
    return count;
}

std::optional<std::int32_t> CameraDriver::numberAmp(QStringList &failures)
{
    std::int32_t count = 0;
    if (!worked("GetNumberAmp", m_sdk.GetNumberAmp(&count), failures))
        return std::nullopt;
    return count;
}

std::optional<std::int32_t> CameraDriver::numberHSSpeeds(std::int32_t channel, std::int32_t type,
                                                         QStringList &failures)
{
    std::int32_t count = 0;
    if (!worked("GetNumberHSSpeeds", m_sdk.GetNumberHSSpeeds(channel, type, &count), failures))
        return std::nullopt;
    return count;
}

std::optional<std::int32_t> CameraDriver::numberPreAmpGains(QStringList &failures)
{
    std::int32_t count = 0;
    if (!worked("GetNumberPreAmpGains", m_sdk.GetNumberPreAmpGains(&count), failures))
        return std::nullopt;
    return count;
}

// The indexes are not checked here but left to the camera. If it answers InvalidArgument3, the
// line added is "GetHSSpeed ERROR: Parameter 3 out of range.", counting the parameters as the SDK
// call has them.
std::optional<float> CameraDriver::hsSpeed(std::int32_t channel, std::int32_t type,
                                           std::int32_t index, QStringList &failures)
{
    float speed = 0.0f;
    if (!worked("GetHSSpeed", m_sdk.GetHSSpeed(channel, type, index, &speed), failures))
        return std::nullopt;
    return speed;
}

std::optional<float> CameraDriver::preAmpGain(std::int32_t index, QStringList &failures)
{
    float gain = 0.0f;
    if (!worked("GetPreAmpGain", m_sdk.GetPreAmpGain(index, &gain), failures))
        return std::nullopt;
    return gain;
}

// An empty optional means the question failed, which is different from a returned status of 0;
// callers must test the optional before its value.
std::optional<std::int32_t> CameraDriver::preAmpGainAvailable(std::int32_t channel,
                                                              std::int32_t amplifier,
                                                              std::int32_t index,
                                                              std::int32_t gain,
                                                              QStringList &failures)
{
    std::int32_t status = 0;
    const std::int32_t code =
        m_sdk.IsPreAmpGainAvailable(channel, amplifier, index, gain, &status);
    if (!worked("IsPreAmpGainAvailable", code, failures))
        return std::nullopt;
    return status;
}

std::optional<std::int32_t> CameraDriver::internalMechanicalShutter(QStringList &failures)
{
    std::int32_t flag = 0;
    if (!worked("IsInternalMechanicalShutter", m_sdk.IsInternalMechanicalShutter(&flag),
                failures))
        return std::nullopt;
    return flag;
}

// One call fills all three times, so they belong to the same camera settings and are returned
// together or not at all.
std::optional<AcquisitionTimings> CameraDriver::acquisitionTimings(QStringList &failures)
{
    AcquisitionTimings t;
    const std::int32_t code = m_sdk.GetAcquisitionTimings(&t.exposure, &t.accumulate, &t.kinetic);
    if (!worked("GetAcquisitionTimings", code, failures))
        return std::nullopt;
    return t;
}

bool CameraDriver::vbSetPreAmpGain(std::int32_t index)
{
    return vbCall("SetPreAmpGain", m_sdk.SetPreAmpGain(index));
}

// The logged line carries no code; the number is still to be had from lastCode.
bool CameraDriver::vbShutDown()
{
    if (keep(m_sdk.ShutDown()) == CameraSdk::Success)
        return true;
    return report(false, QStringLiteral("ERROR: Can't close camera system down properly"));
}
