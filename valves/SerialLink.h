#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The serial line to the I/O board: bytes only, write-only, 9600 baud 8N1 raw.
class SerialLink
{
public:
    using FailureHandler = std::function<void(const QString &reason)>;

    virtual ~SerialLink() = default;

    virtual bool open(const QString &device) = 0;
    // Hands the bytes to the line and returns once they have left the program, so a
    // later wait does not hold them back. False when the line failed.
    virtual bool write(const QByteArray &bytes) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString errorString() const = 0;

    // Told when an open line fails by itself, outside write() (an adapter unplugged).
    virtual void setFailureHandler(FailureHandler handler) { (void)handler; }
};

using SerialLinkFactory = std::function<std::unique_ptr<SerialLink>()>;
