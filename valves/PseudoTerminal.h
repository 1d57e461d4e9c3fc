#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The controlling side of a pseudo-terminal: the program opens the other side, the
// device path, as if it were the board's serial port. Used by the board simulator and
// by the tests that check the bytes on a real line.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Opens a new pseudo-terminal in raw mode. With holdDevice the device side is kept
    // open as well, so the line does not hang up while no program has it open.
    bool open(bool holdDevice);
    void close();
    bool isOpen() const { return m_master >= 0; }

    QString devicePath() const { return m_devicePath; }
    QString errorString() const { return m_error; }
    int masterDescriptor() const { return m_master; }

    // What has arrived, waiting up to the given time for the first byte.
    QByteArray readAvailable(std::chrono::milliseconds wait);

private:
    void fail(const char *what);

    QString m_devicePath;
    QString m_error;
    int m_master = -1;
    int m_device = -1;
};
