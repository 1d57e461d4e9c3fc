#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The serial line to the I/O board: bytes only, write-only, 9600 baud 8N1 raw.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    virtual bool open(const QString &device) = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString errorString() const = 0;
};

using SerialLinkFactory = std::function<std::unique_ptr<SerialLink>()>;
