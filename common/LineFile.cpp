#include "common/LineFile.h"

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
    const QIODevice::OpenMode mode = QIODevice::WriteOnly
                                     | (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (!file.open(mode)) {
        m_error = file.errorString();
        return false;
    }
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        m_error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return false;
    }
    return true;
}
