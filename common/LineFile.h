#pragma once

#include "common/DurableFile.h"

#include <QString>
#include <QStringList>

#include <optional>

// A text file written line by line, each line ended by CR LF, in UTF-8: the lines are in
// the file when the call returns, so a crash later loses nothing already written; the
// disk takes them with the next durable file written (DurableFile), an image say.
// Failures are returned to the caller, never swallowed.
//
// Between appends the file stays open while this object lives (a pass writes its Z log
// line by line), but each append first checks that the file held is still linked and
// ends where the last lines did; a file removed, replaced by another renamed over it,
// cut back or written by someone else meanwhile is opened again by its name, as at the
// first append.
class LineFile
{
public:
    explicit LineFile(QString path);
    ~LineFile();
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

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
    // Appends to the file held open; nullopt when it is not the file at the path any
    // more, or not as it was left.
    std::optional<bool> appendHeld(const QByteArray &bytes);
    void hold(int fd, qint64 end);
    void release();

    QString m_path;
    QString m_error;
    int m_held = -1; // the file kept open between appends, -1 for none
    qint64 m_end = 0; // where the lines this object wrote end
    DurableFile::RecordName m_record; // as the disk's rounds take it, found at each open
};
