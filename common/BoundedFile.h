#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A file the program reads back (a record of its own, a palette, a list the operator
// chose) may have been replaced by anything: a pipe that blocks the reader until
// someone writes, a device that never ends, a folder, a file of gigabytes. Each is read
// here: only a regular file (a link is followed, then what it leads to is checked),
// opened without blocking, checked again once open, and read up to a size bound.
namespace BoundedFile {

enum class Outcome { Read, Missing, Refused };

struct Content
{
    Outcome outcome = Outcome::Refused;
    QByteArray bytes;
    // Why the file was not read: "no such file", "a named pipe, not a regular file",
    // "larger than 16 MB", or the system's words.
    QString reason;
    // Refused for its size alone.
    bool tooLarge = false;

    bool ok() const { return outcome == Outcome::Read; }
};

Content read(const QString &path, qint64 maxBytes);
// The last `bytes` bytes of a regular file of any size (all of a shorter one), opened
// with the same care.
Content readTail(const QString &path, qint64 bytes);

// "16 MB", "64 KB", "512 bytes": a bound as the lines name it.
QString sizeText(qint64 bytes);

// "Error: cannot read <path>: <reason>".
QString failureLine(const QString &path, const QString &reason);

} // namespace BoundedFile
