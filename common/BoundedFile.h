#pragma once

#include <QByteArray>
#include <QString>

// A file the program reads back (a record of its own, a palette, a list the operator
// chose, the files of a run the monitor follows) may have been replaced by anything: a
// pipe that blocks the reader until someone writes, a device that never ends, a folder,
// a file of gigabytes. Each is read here: only a regular file (a link is followed, then
// what it leads to is checked), opened without blocking, checked again once open, and
// read no further than asked. Nothing here is shared between calls: safe on any thread.
namespace BoundedFile {

enum class Outcome { Read, Missing, Refused };

// Whether a file was opened or read, and why not.
struct Status
{
    Outcome outcome = Outcome::Refused;
    // Why the file was not read: "no such file", "a named pipe, not a regular file",
    // "larger than 16 MB", or the system's words.
    QString reason;
    // Refused for its size alone.
    bool tooLarge = false;

    bool ok() const { return outcome == Outcome::Read; }
};

struct Content : Status
{
    QByteArray bytes;
};

// No bound on the size of a file opened.
constexpr qint64 AnySize = -1;

// An open regular file; closed with the object.
class File
{
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    ~File();

    // Opens path when it is a regular file of at most maxBytes.
    Status open(const QString &path, qint64 maxBytes = AnySize);
    // The same for a name in a folder open already (its descriptor): a folder of a
    // million files is read without walking its path again for each.
    Status openAt(int folder, const char *name, qint64 maxBytes = AnySize);
    bool isOpen() const { return m_fd >= 0; }
    // The size when opened.
    qint64 size() const { return m_size; }
    // At most maxBytes from offset, fewer at the end of the file; the file's offset is
    // left alone. Refused with the system's words when the read fails.
    Content readAt(qint64 offset, qint64 maxBytes) const;
    // Hands the descriptor over (to a library that closes it itself).
    int release();

private:
    void close();

    int m_fd = -1;
    qint64 m_size = 0;
};

// The whole of a regular file of at most maxBytes.
Content read(const QString &path, qint64 maxBytes);
// The last `bytes` bytes of a regular file of any size (all of a shorter one).
Content readTail(const QString &path, qint64 bytes);

// "16 MB", "64 KB", "512 bytes": a bound as the lines name it.
QString sizeText(qint64 bytes);

// "Error: cannot read <path>: <reason>".
QString failureLine(const QString &path, const QString &reason);

} // namespace BoundedFile
