#pragma once

#include "experiment/ZLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <string_view>

// Reading back what an experiment writes, for the run monitor: the Z log, the image
// names and the medium switches of the notes file. Nothing here writes.
namespace RunFiles {

// One Z log line: " ; <pass> ; <position> ; X ; Y ; Z ; 0|1".
struct ZEntry
{
    int pass = 0;
    int position = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    ZLog::Channel channel = ZLog::Channel::Dia;

    friend bool operator==(const ZEntry &, const ZEntry &) = default;
};

// A Z log line without its line end; nullopt for "header" and for anything that is not
// a whole line of seven fields. Numbers may carry a decimal comma, as a run on a system
// set to such a locale wrote them.
std::optional<ZEntry> parseZLine(QStringView line);

// The longest Z log line taken: seven fields of numbers fit many times over. Anything
// longer is no line of a Z log.
constexpr int LongestZLine = 1024;

// Reads a text file of CR LF lines as it grows, from where the last read stopped,
// through BoundedFile: only a regular file, never blocking, at most a given number
// of bytes a read. Only lines ended by CR LF are taken: a line still being written, or
// torn by a run that ended midway, waits (and stays unread when nothing follows it).
// A line longer than the longest one taken is passed over whole, and counted.
class LineFollower
{
public:
    LineFollower(QString path, int longestLine);

    // The whole lines of at most maxBytes more, handed to take; false with the reason
    // in *error when the file cannot be read (a run that has not made it yet, a file
    // that is no regular file).
    template<typename Take>
    bool readNew(Take take, QString *error, qint64 maxBytes)
    {
        QByteArray bytes;
        if (!readChunk(&bytes, error, maxBytes))
            return false;
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = bytes.indexOf("\r\n", from);
            if (end < 0)
                break;
            if (m_inLongLine || end - from > m_longestLine) {
                m_inLongLine = false;
                ++m_skipped;
            } else {
                take(QString::fromUtf8(bytes.constData() + from, end - from));
            }
            from = end + 2;
        }
        // A buffer full of bytes without a line end is no line of ours: passed over
        // up to the end of the line, rather than read again for ever.
        if (bytes.size() - from > m_longestLine + 1) {
            if (!m_inLongLine)
                ++m_skipped;
            m_inLongLine = true;
            from = bytes.size();
        }
        m_offset += from;
        return true;
    }

    const QString &path() const { return m_path; }
    qint64 offset() const { return m_offset; }
    // Whether the last read reached the end of what the file held (a torn last line
    // left unread included).
    bool caughtUp() const { return m_reachedEnd; }
    // Lines passed over as too long, and those the taker refused (countSkipped).
    int skippedLines() const { return m_skipped; }
    void countSkipped() { ++m_skipped; }
    // Times the file was found shorter than what had been read: made anew.
    int restarts() const { return m_restarts; }

private:
    bool readChunk(QByteArray *bytes, QString *error, qint64 maxBytes);

    QString m_path;
    int m_longestLine;
    qint64 m_offset = 0;
    qint64 m_size = 0;
    int m_skipped = 0;
    int m_restarts = 0;
    bool m_inLongLine = false;
    bool m_reachedEnd = false;
};

// Reads a Z log as it grows (see LineFollower).
class ZLogFollower
{
public:
    explicit ZLogFollower(QString path);

    // Reads at most maxBytes more; the entries of the whole lines found. False with the
    // reason in *error when the file cannot be read (a run that has not made it yet).
    bool readNew(QVector<ZEntry> *entries, QString *error = nullptr,
                 qint64 maxBytes = 4 * 1024 * 1024);

    const QString &path() const { return m_lines.path(); }
    qint64 offset() const { return m_lines.offset(); }
    bool caughtUp() const { return m_lines.caughtUp(); }
    // Lines that were whole but no Z log line (the header is not counted).
    int skippedLines() const { return m_lines.skippedLines(); }
    // Times the log was found shorter than what had been read: made anew by a Start.
    int restarts() const { return m_lines.restarts(); }

private:
    LineFollower m_lines;
};

// What an image's name tells: channel, position and the time it was taken.
struct ImageName
{
    ZLog::Channel channel = ZLog::Channel::Dia;
    int position = 0;
    QDateTime taken; // local time, whole seconds
};

// The same, as the folder of a large run is read: the time as the number its name
// spells (yyyyMMddHHmmss, in the order of time), no date-time made.
struct ImageStamp
{
    ZLog::Channel channel = ZLog::Channel::Dia;
    int position = 0;
    qint64 stamp = 0;
    bool prefixed = false; // named after the base name, not as older runs named them
};

// "<base>_dia_pos3_t20110307_140509.tif", or without the prefix as older runs named
// them ("_dia_pos3_t20110307_140509.tif"); baseName is the experiment's base name
// without folder. nullopt for any other name, another experiment's included.
std::optional<ImageName> parseImageName(QStringView fileName, QStringView baseName);
// The same over the bytes of a name as the folder gives it, baseName encoded alike.
std::optional<ImageStamp> parseImageStamp(std::string_view fileName,
                                          std::string_view baseName);
// The local time a stamp spells; invalid for no such time.
QDateTime stampTime(qint64 stamp);
// The name of an image: with the prefix "<baseName>_", or without as older runs.
QString imageFileName(const QString &baseName, bool prefixed, ZLog::Channel channel,
                      int position, qint64 stamp);

// A medium switch recorded in the notes file.
struct MediumSwitch
{
    QDateTime when;
    QString medium;
    bool initial = false;

    friend bool operator==(const MediumSwitch &, const MediumSwitch &) = default;
};

// The medium switches in the lines of a notes file, line by line as the file grows.
// After the first pass's "Start acquisition: " line, a switch is "Initial medium:
// <name> - <date time>", or "<name> - <date time>" where the line before says which
// subsets switched ("Sub 1 switched", ...) or the name is one of the two media the
// file names at its top. Other lines with a date ("Resumed acquisition - ...", the
// remarks) are no switch.
class MediumSwitchReader
{
public:
    // The newest switches kept; older ones are dropped, and counted.
    static constexpr int MostSwitches = 200;

    // True when the line was a switch.
    bool take(const QString &line);

    const QVector<MediumSwitch> &switches() const { return m_switches; }
    int dropped() const { return m_dropped; }

private:
    QVector<MediumSwitch> m_switches;
    QString m_medium1;
    QString m_medium2;
    bool m_passesBegun = false;
    bool m_afterSubsetLine = false;
    int m_dropped = 0;
};

QVector<MediumSwitch> mediumSwitches(const QStringList &notesLines);

// A pause of the run, from the notes file's "Paused - <date time>" to its
// "Continued - <date time> ..."; still paused when `to` is not set.
struct PauseSpan
{
    QDateTime from;
    std::optional<QDateTime> to;

    bool operator==(const PauseSpan &) const = default;
};

// Follows a notes file's pauses line by line.
class PauseReader
{
public:
    // The newest pauses kept; older ones are dropped.
    static constexpr int MostPauses = 200;

    // True when the line began or ended a pause.
    bool take(const QString &line);
    const QVector<PauseSpan> &pauses() const { return m_pauses; }

private:
    QVector<PauseSpan> m_pauses;
};

// The experiment base path of a Z log's name: "/runs/exp1_Zdata.txt" gives
// "/runs/exp1"; nullopt when the name does not end in "_Zdata.txt".
std::optional<QString> basePathOfZLog(const QString &zlogPath);

} // namespace RunFiles
