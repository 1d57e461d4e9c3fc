#include "camera/CameraDriver.h"

#include "camera/CameraSdk.h"
#include "camera/StatusLog.h"
#include "common/LastResult.h"

namespace {

QString initializeReason(std::int32_t code)
{
    switch (code) {
    case 20013: return QStringLiteral("Unable to communicate with card.");
    case 20070: return QStringLiteral("Unable to load detector settings.");
    case 20071: return QStringLiteral("Unable to load card firmware.");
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
        return QStringLiteral(" Exposure time Warning") + StatusLog::separator()
               + QStringLiteral("Camera is currently acquiring data");
    case 20075: return QStringLiteral(" Camera system isn't initialized.");
    default: return QStringLiteral("Unknown Exposure Time Error.");
    }
}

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
    case CameraSdk::NotInitialized: return QStringLiteral("Camera system isn't initialized.");
    case CameraSdk::FileError: return QStringLiteral("File could not be written.");
    default: return QStringLiteral("Unknown error (code %1).").arg(code);
    }
}

CameraDriver::CameraDriver(CameraSdk &sdk, LastResult &lastResult, StatusLog &log)
    : m_sdk(sdk)
    , m_lastResult(lastResult)
    , m_log(log)
{}

std::int32_t CameraDriver::keep(std::int32_t code)
{
    m_lastResult.code = code;
    return code;
}

std::optional<QString> CameraDriver::failure(const QString &call, std::int32_t code)
{
    keep(code);
    if (code == CameraSdk::Success)
        return std::nullopt;
    m_lastMessage = call + QStringLiteral(" ERROR: ") + reason(code);
    return m_lastMessage;
}

bool CameraDriver::vbCall(const QString &call, std::int32_t code)
{
    const std::optional<QString> message = failure(call, code);
    if (message)
        m_log.PrintStatusMsg(*message);
    return !message;
}

bool CameraDriver::report(bool ok, const QString &message)
{
    m_lastMessage = message;
    m_log.PrintStatusMsg(message);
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

bool CameraDriver::vbSetExposureTime(float seconds)
{
    const std::int32_t code = keep(m_sdk.SetExposureTime(seconds));
    if (code == CameraSdk::Success)
        return true;
    return report(false, QStringLiteral("Exposure time ERROR:") + exposureReason(code));
}

bool CameraDriver::vbSetImage(std::int32_t hbin, std::int32_t vbin)
{
    const std::int32_t code = keep(m_sdk.SetImage(hbin, vbin, 1, m_width, 1, m_height));
    if (code == CameraSdk::Success)
        return true;
    return report(false, QStringLiteral("SetImage ERROR:") + setImageReason(code));
}

void CameraDriver::InitializeCamera()
{
    if (!vbInitialize())
        return;
    if (!vbGetDetector())
        return;
    if (vbSetAcquisition())
        vbSetReadout();
}
