#pragma once

#include "valves/SerialLink.h"

#include <QObject>
#include <QSerialPort>

// The board's serial line on a real port: 9600 baud, 8 data bits, no parity, one stop
// bit, no flow control, opened write-only.
class QtSerialLink final : public QObject, public SerialLink
{
    Q_OBJECT

public:
    explicit QtSerialLink(QObject *parent = nullptr);
    ~QtSerialLink() override;

    bool open(const QString &device) override;
    bool write(const QByteArray &bytes) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    QString errorString() const override { return m_error; }
    void setFailureHandler(FailureHandler handler) override { m_onFailure = std::move(handler); }

private:
    void handleError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_error;
    FailureHandler m_onFailure;
    bool m_writing = false;
    bool m_failed = false;
};
