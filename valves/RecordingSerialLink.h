#pragma once

#include "valves/SerialLink.h"

#include <QList>
#include <QStringList>

// A serial line that keeps what it was sent, for dry runs and tests. It can be told
// to refuse to open or to fail while open, as a busy or unplugged port would.
class RecordingSerialLink final : public SerialLink
{
public:
    bool open(const QString &device) override;
    bool write(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QString errorString() const override { return m_error; }
    void setFailureHandler(FailureHandler handler) override { m_onFailure = std::move(handler); }

    // Everything written while open, in order, and each write on its own.
    const QByteArray &bytes() const { return m_bytes; }
    const QList<QByteArray> &writes() const { return m_writes; }
    void clearBytes();

    const QStringList &openedDevices() const { return m_opened; }
    int closeCount() const { return m_closes; }

    // The next opens fail with this reason (empty: they succeed again).
    void setOpenFailure(const QString &reason) { m_openFailure = reason; }
    // Writes fail with this reason from now on (empty: they succeed again).
    void setWriteFailure(const QString &reason) { m_writeFailure = reason; }
    // The open line fails by itself, outside any write.
    void failNow(const QString &reason);

private:
    QByteArray m_bytes;
    QList<QByteArray> m_writes;
    QStringList m_opened;
    QString m_error;
    QString m_openFailure;
    QString m_writeFailure;
    FailureHandler m_onFailure;
    int m_closes = 0;
    bool m_open = false;
};
