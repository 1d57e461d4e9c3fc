#pragma once

#include <QString>
#include <QStringList>

// A text file written line by line: every call opens the file, writes its lines,
// each ended by CR LF, in UTF-8, and closes it again, so a crash later loses nothing
// already written; the disk takes the lines with the next durable file written
// (DurableFile), an image say. Failures are returned to the caller, never swallowed.
class LineFile
{
public:
    explicit LineFile(QString path);

    // Creates the file anew (an existing one is emptied) with the lines given.
    bool create(const QStringList &lines = {});
    bool append(const QStringList &lines);
    bool append(const QString &line) { return append(QStringList{line}); }

    const QString &path() const { return m_path; }
    // The reason of the last failure, empty after a success.
    const QString &errorString() const { return m_error; }
    // The operator's line for the last failure: "Error: cannot write <path>: <reason>".
    QString failureLine() const
    {
        return QStringLiteral("Error: cannot write ") + m_path + QStringLiteral(": ") + m_error;
    }

private:
    bool write(const QStringList &lines, bool truncate);

    QString m_path;
    QString m_error;
};
