#pragma once

#include "experiment/DiskGuard.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/RunRecord.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

// What the files of one run tell, bounded however long the run: the state file as last
// written (its position list counted, not kept), per position the newest image of each
// channel and the newest Z log line, the focus line of the plot, the notes file's error
// and warning lines, and the free space of the run's disk.
struct RunFacts
{
    // The notes file's Error: and Warning: lines kept, the newest.
    static constexpr int KeptNotes = 50;
    // The position numbers taken from the Z log and the image names; a hostile file
    // naming more is cut there.
    static constexpr int MostPositions = 32767;

    struct Newest
    {
        qint64 stamp = 0; // yyyyMMddHHmmss of the image's name, 0 when none yet
        QString fileName;
        QDateTime taken;
        std::optional<double> z; // of the newest Z log line of this position and channel
        int pass = 0;
    };
    struct Position
    {
        std::array<Newest, 2> newest; // Dia, Epi
        // The Z of the newest Dia line and of the one before: the autofocus that keeps
        // the stored Z when it finds no focus takes the image where the one before was.
        std::optional<double> diaZ;
        std::optional<double> previousDiaZ;
        QList<QPointF> points; // ms since the epoch, Z; thinned as the run monitor does
    };

    QString basePath;
    QString baseName;

    std::optional<ExperimentRecord::Saved> saved; // without its position list
    int positionCount = 0;
    // Why the state file could not be read; empty when it was (or is not there yet).
    QString stateError;

    qint64 zLines = 0;
    qint64 images = 0;
    int newestPass = 0;
    QMap<int, Position> positions;
    PlotBounds bounds;
    // The bytes of the newest image of each channel, for the space the run still needs.
    std::array<std::int64_t, 2> imageBytes{0, 0};

    std::deque<QString> notes; // oldest first
    qint64 errorLines = 0;
    qint64 warningLines = 0;
    int resumes = 0;
    QString resumedAt; // the time of the newest "Resumed acquisition - " line, as written
    bool autofocusOn = false;

    std::optional<std::int64_t> freeBytes;
    // The base path the home folder's record names, when a home folder was given.
    std::optional<QString> homeBasePath;
    // The Z log was made anew: another run under the same base path.
    bool restarted = false;
    // What the reader could not read, worded as the run monitor words it.
    QStringList readErrors;
};

// One look at a run's files: the facts as they stand after it, and what it found new.
struct RunLook
{
    std::shared_ptr<const RunFacts> facts;
    // Error: lines new since the last look, oldest first; on the first look those after
    // the last resume (the ones before it were told by the watch of that run's start).
    QStringList newErrors;
    qint64 moreErrors = 0; // new ones beyond those listed
};

// Reads a run's files as they grow, through the run monitor's readers: never blocking,
// a few megabytes of each file at a time, only regular files. Nothing here writes. One
// look at a time, on any one thread.
class RunReader
{
public:
    // Error lines listed in one look; the rest are counted.
    static constexpr int MostNewErrors = 100;

    // home: the folder whose record names the last experiment; empty for none.
    RunReader(const QString &basePath, const QString &home,
              DiskGuard::FreeSpace freeSpace = DiskGuard::systemFreeSpace());

    RunLook look(const std::atomic<bool> *cancel = nullptr);

private:
    void takeEntry(const RunFiles::ZEntry &entry);
    void takeNotesLine(const QString &line);
    void readState(RunFacts &facts);
    void readHomeRecord(RunFacts &facts);
    RunFacts::Position *position(int number);

    struct FileKey
    {
        qint64 inode = -1;
        qint64 size = -1;
        qint64 changedNs = -1;
        bool operator==(const FileKey &) const = default;
    };
    static std::optional<FileKey> keyOf(const QString &path);

    QString m_home;
    DiskGuard::FreeSpace m_freeSpace;
    RunScanner m_scanner;
    RunFacts m_facts;
    std::optional<FileKey> m_stateKey;
    std::optional<FileKey> m_homeKey;
    bool m_firstLook = true;
    QStringList m_newErrors;
    qint64 m_moreErrors = 0;
};
