#pragma once

#include "experiment/ZLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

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

// Reads a Z log as it grows, from where the last read stopped. Only lines ended by
// CR LF are taken: a line still being written, or torn by a run that ended midway,
// waits (and stays unread when nothing follows it).
class ZLogFollower
{
public:
    explicit ZLogFollower(QString path);

    // Reads at most maxBytes more; the entries of the whole lines found. False with the
    // reason in *error when the file cannot be opened (a run that has not made it yet).
    bool readNew(QVector<ZEntry> *entries, QString *error = nullptr,
                 qint64 maxBytes = 16 * 1024 * 1024);

    const QString &path() const { return m_path; }
    qint64 offset() const { return m_offset; }
    // Lines that were whole but no Z log line (the header is not counted).
    int skippedLines() const { return m_skipped; }
    // Times the log was found shorter than what had been read: made anew by a Start.
    int restarts() const { return m_restarts; }

private:
    QString m_path;
    qint64 m_offset = 0;
    int m_skipped = 0;
    int m_restarts = 0;
};

// What an image's name tells: channel, position and the time it was taken.
struct ImageName
{
    ZLog::Channel channel = ZLog::Channel::Dia;
    int position = 0;
    QDateTime taken; // local time, whole seconds
};

// "<base>_dia_pos3_t20110307_140509.tif", or without the prefix as older runs named
// them ("_dia_pos3_t20110307_140509.tif"); baseName is the experiment's base name
// without folder. nullopt for any other name, another experiment's included.
std::optional<ImageName> parseImageName(QStringView fileName, QStringView baseName);

// A medium switch recorded in the notes file.
struct MediumSwitch
{
    QDateTime when;
    QString medium;
    bool initial = false;

    friend bool operator==(const MediumSwitch &, const MediumSwitch &) = default;
};

// The switches in the lines of a notes file: "Initial medium: <name> - <date time>"
// and, after each later switch, "<name> - <date time>".
QVector<MediumSwitch> mediumSwitches(const QStringList &notesLines);

// The experiment base path of a Z log's name: "/runs/exp1_Zdata.txt" gives
// "/runs/exp1"; nullopt when the name does not end in "_Zdata.txt".
std::optional<QString> basePathOfZLog(const QString &zlogPath);

} // namespace RunFiles
