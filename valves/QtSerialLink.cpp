#include "valves/QtSerialLink.h"

#include <chrono>

namespace {

// QSerialPort writes from the event loop; the program must not leave bytes queued
// there, or a purge wait would hold a switch's commands back and a stalled line would
// go unnoticed. At 9600 baud a command leaves in a few milliseconds.
constexpr std::chrono::milliseconds writeWaitStep{100};
constexpr int writeWaitSteps = 10;

} // namespace

QtSerialLink::QtSerialLink(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialLink::handleError);
}

QtSerialLink::~QtSerialLink()
{
    m_onFailure = nullptr;
    close();
}

bool QtSerialLink::open(const QString &device)
{
    close();
    m_failed = false;
    m_error.clear();
    m_port.setPortName(device);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_writing = true; // an open failure is reported by the return value, not the handler
    const bool opened = m_port.open(QIODevice::WriteOnly);
    m_writing = false;
    if (!opened) {
        m_error = m_port.errorString();
        return false;
    }
    return true;
}

bool QtSerialLink::write(const QByteArray &bytes)
{
    if (!m_port.isOpen()) {
        m_error = QStringLiteral("the port is not open");
        return false;
    }
    m_writing = true;
    m_failed = false;
    const qint64 taken = m_port.write(bytes);
    if (taken != bytes.size() && !m_failed) {
        m_failed = true;
        m_error = m_port.errorString();
    }
    for (int step = 0; !m_failed && m_port.bytesToWrite() > 0 && step < writeWaitSteps; ++step)
        m_port.waitForBytesWritten(int(writeWaitStep.count()));
    if (!m_failed && m_port.bytesToWrite() > 0) {
        m_failed = true;
        m_error = QStringLiteral("the line takes no more bytes");
    }
    m_writing = false;
    return !m_failed;
}

void QtSerialLink::close()
{
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

void QtSerialLink::handleError(QSerialPort::SerialPortError error)
{
    // A timeout of one wait step is not a failure: the write loop decides on its own.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    m_error = m_port.errorString();
    if (m_writing) {
        m_failed = true;
        return;
    }
    if (m_port.isOpen() && m_onFailure)
        m_onFailure(m_error);
}
