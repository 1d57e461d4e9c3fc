#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class CameraSdk;
class StatusLog;
struct LastResult;

// The one place that turns the camera library's codes into the operator's words. Each
// wrapper makes one library call, keeps its code as the last result, writes its
// message into the status log and says whether the call worked.
class CameraDriver
{
public:
    CameraDriver(CameraSdk &sdk, LastResult &lastResult, StatusLog &log);

    bool vbInitialize();
    bool vbGetDetector();
    bool vbSetAcquisition();
    bool vbSetReadout();
    bool vbSetExposureTime(float seconds);
    bool vbSetImage(std::int32_t hbin, std::int32_t vbin);

    // The start-up sequence: each step only after the one before worked.
    void InitializeCamera();

    // For calls made outside the wrappers: their code is only kept.
    std::int32_t keep(std::int32_t code);
    // For calls outside the wrappers whose failure the operator must see: keeps the
    // code and, unless it is Success, gives the message "<call> ERROR: <reason>". The
    // caller writes it where it belongs (after the info dump, say).
    std::optional<QString> failure(const QString &call, std::int32_t code);
    // The same, with the message written into the status log at once; true on Success.
    bool vbCall(const QString &call, std::int32_t code);
    // The reason for a code in words, for any call.
    static QString reason(std::int32_t code);

    const QString &lastMessage() const { return m_lastMessage; }
    std::int32_t detectorWidth() const { return m_width; }
    std::int32_t detectorHeight() const { return m_height; }

    CameraSdk &sdk() { return m_sdk; }

private:
    bool report(bool ok, const QString &message);

    CameraSdk &m_sdk;
    LastResult &m_lastResult;
    StatusLog &m_log;
    QString m_lastMessage;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};
