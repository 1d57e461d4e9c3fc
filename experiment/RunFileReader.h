#pragma once

#include <QByteArray>
#include <QString>

// Opening and reading the files of a run that the monitor looks at, which anything may
// have replaced: a pipe, a device, a directory, a file of any size. Only a regular
// file is opened (links followed, then checked again on the open file), never waiting
// on the open, and read no further than asked. Safe on any thread.
namespace RunFileReader {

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

    // False with the reason in *error ("no such file", "not a regular file but a
    // FIFO", ...).
    bool open(const QString &path, QString *error);
    bool isOpen() const { return m_fd >= 0; }
    // The size when opened.
    qint64 size() const { return m_size; }
    // At most maxBytes from offset; fewer at the end of the file. False with the reason
    // when the read fails.
    bool readAt(qint64 offset, qint64 maxBytes, QByteArray *bytes, QString *error) const;
    // Hands the descriptor over (to a library that closes it itself).
    int release();

private:
    void close();

    int m_fd = -1;
    qint64 m_size = 0;
};

// The whole file when it is a regular file of at most maxBytes; otherwise false with
// the reason ("is over ... bytes").
bool readWhole(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error);

} // namespace RunFileReader
