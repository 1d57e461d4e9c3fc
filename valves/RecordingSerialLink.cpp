/*
 * Imitates a serial line in memory: failure texts set beforehand decide whether open() and write()
 * succeed, and accepted bytes go into both a running buffer and a per-write list.
 */
#include "valves/RecordingSerialLink.h"

bool RecordingSerialLink::open(const QString &device)
{
    // Recorded before the failure check, so refused attempts are listed too.
    m_opened.append(device);
    if (!m_openFailure.isEmpty()) {
        m_error = m_openFailure;
        return false;
    }
    m_error.clear();
    m_open = true;
    return true;
}

bool RecordingSerialLink::write(const QByteArray &bytes)
{
    if (!m_open) {
        m_error = QStringLiteral("Device not open");
        return false;
    }
    if (!m_writeFailure.isEmpty()) {
        m_error = m_writeFailure;
        return false;
    }
    m_bytes.append(bytes);
    m_writes.append(bytes);
    return true;
}

void RecordingSerialLink::close()
{
    // Closing a line that is not open is not counted.
    if (m_open)
        ++m_closes;
    m_open = false;
}

void RecordingSerialLink::clearBytes()
{
    m_bytes.clear();
    m_writes.clear();
}

void RecordingSerialLink::failNow(const QString &reason)
{
    // m_open is left as it is, so the handler still sees an open line as open.
    m_error = reason;
    if (m_onFailure)
        m_onFailure(reason);
}
