#include "common/LineFile.h"

#include "common/DurableFile.h"
#include "common/FileReason.h"

#include <QFile>

LineFile::LineFile(QString path)
    : m_path(std::move(path))
{}

bool LineFile::create(const QStringList &lines)
{
    return write(lines, true);
}

bool LineFile::append(const QStringList &lines)
{
    return write(lines, false);
}

bool LineFile::write(const QStringList &lines, bool truncate)
{
    m_error.clear();
    QFile file(m_path);
    // Unbuffered, so a short write is seen here and not in a later flush.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered
                                     | (truncate ? QIODevice::Truncate : QIODevice::OpenMode());
    if (!file.open(mode)) {
        m_error = FileReason::of(file);
        return false;
    }
    const qint64 before = file.size();
    QByteArray bytes;
    // A file that does not end a line (torn by a crash in the middle of a write) gets
    // its own line ending first, so the new lines are not joined to the torn one.
    if (before > 0 && file.seek(before - 1)) {
        char last = 0;
        if (file.getChar(&last) && last != '\n')
            bytes += "\r\n";
    }
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    // A device (a pipe, /dev/full) is written where it stands: it has no place to seek.
    if ((!file.isSequential() && !file.seek(before)) || file.write(bytes) != bytes.size()) {
        m_error = file.error() == QFileDevice::NoError
                      ? QStringLiteral("the disk took only part of the line")
                      : FileReason::of(file);
        // Whole lines or nothing: a record never keeps a line cut short (a full disk
        // cuts writes at a block boundary).
        file.resize(before);
        return false;
    }
    const bool onDisk = !file.isSequential();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        m_error = FileReason::of(file);
        return false;
    }
    // A device has nothing for the disk to take.
    if (onDisk)
        DurableFile::recordWritten(m_path);
    return true;
}
