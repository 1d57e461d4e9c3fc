#pragma once

#include "experiment/RunFiles.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

// A line of the plot, of a bounded number of points however long the run: the newest
// points whole, the older ones thinned evenly (every second one dropped, then every
// fourth, ... as the run grows). X is the time in ms since the epoch, Y the Z.
class ThinnedLine
{
public:
    // Points kept whole, and at most as many older ones, evenly apart.
    static constexpr int MostHalf = 128;

    void add(QPointF point);
    // Fewer points kept from now on (for a plot of many lines): the older are thinned
    // again. Never more than MostHalf.
    void setHalf(int half);
    int half() const { return m_half; }
    // Oldest first.
    QList<QPointF> points() const;
    qsizetype size() const { return qsizetype(m_older.size() + m_newest.size()); }
    // One point in how many of the older ones is kept.
    qint64 stride() const { return m_stride; }

private:
    void pass(QPointF leaving);
    void thin();

    std::vector<QPointF> m_older;
    std::vector<QPointF> m_newest; // by time
    int m_half = MostHalf;
    qint64 m_stride = 1;
    qint64 m_passed = 0;
};

// What the points of the plot span, all of them (those thinned out included).
// Empty: low above high.
struct PlotBounds
{
    double tLow = std::numeric_limits<double>::max();
    double tHigh = std::numeric_limits<double>::lowest();
    double zLow = std::numeric_limits<double>::max();
    double zHigh = std::numeric_limits<double>::lowest();

    bool isEmpty() const { return tLow > tHigh; }
    void widen(QPointF point);
};

// The ticks of an axis at round values: one every interval (1, 2 or 5 times a power of
// ten) on the multiples of it, labelled with as many decimals as the interval needs.
struct RoundTicks
{
    double interval = 1.0;
    int decimals = 0;

    // Some `about` ticks over low..high, none finer than a thousandth (decimals at most
    // MostDecimals), the finest a Z is shown to.
    static RoundTicks over(double low, double high, int about = 6);
    static constexpr int MostDecimals = 3;
};

// What one look at a run's files found that the looks before had not, in the form the
// window shows it: the lines that changed, whole but bounded; the images new to each
// position and channel; the newest image of each as a thumbnail.
struct RunScan
{
    struct Line
    {
        int position = 0;
        QList<QPointF> points;
    };
    struct Images
    {
        int position = 0;
        ZLog::Channel channel = ZLog::Channel::Dia;
        QList<qint64> stamps; // the new ones, oldest first, at most RunRecord::MostImages
    };
    struct Thumbnail
    {
        int position = 0;
        ZLog::Channel channel = ZLog::Channel::Dia;
        QString fileName;
        QDateTime taken;
        QImage image;
        QString takenText; // "yyyy-MM-dd HH:mm:ss", made on the look's thread
    };

    QVector<Line> lines;
    QVector<Images> images;
    QVector<Thumbnail> thumbnails;
    PlotBounds bounds;
    QVector<RunFiles::MediumSwitch> switches; // all of them kept, when they changed
    bool switchesRead = false;
    QVector<RunFiles::PauseSpan> pauses; // all of them kept, when they changed
    bool pausesRead = false;
    // The positions' names by number, when the state file was read anew.
    std::optional<QHash<int, QString>> names;
    // The Z log was made anew since the last look (a Start under the same base path):
    // what was shown of the run is no longer its record.
    bool restarted = false;
    QStringList errors;
};

// Looks at the files of one run: the Z log and the notes file from where they stopped,
// the images that have turned up in its folder since. All of it off the window's
// thread, one scan at a time, and all the run's state kept here, bounded: per position
// a thinned line and the few Z log lines and images still waiting for each other. The
// n-th image of a position and channel was taken at its n-th Z log line of that
// channel: the names carry no pass, the log no time.
class RunScanner
{
public:
    // The most positions shown; a run with more shows the first ones and says so.
    static constexpr int MostPositions = 10000;
    // Z log lines waiting for their image (or images for their line) kept per position
    // and channel once a look has read all there was; the oldest beyond are dropped.
    static constexpr int MostWaiting = 64;
    // The Z log read at most at once; a look reads on until it has caught up.
    static constexpr qint64 ChunkBytes = 4 * 1024 * 1024;
    // The notes file read at most in one look.
    static constexpr qint64 NotesChunkBytes = 1024 * 1024;
    // The points of all lines of the plot together, at most: a plot of many positions
    // keeps fewer a line, so that a look's drawing stays within a frame.
    static constexpr int MostPlotPoints = 32 * 1024;
    // The longest notes line taken (remarks may be long).
    static constexpr int LongestNotesLine = 64 * 1024;

    explicit RunScanner(const QString &basePath);

    // One look; it ends early, with what it has, once *cancel is set.
    RunScan scan(const std::atomic<bool> *cancel = nullptr);

    // Without thumbnails a look still names the newest image of each position and
    // channel, but reads none: for a reader that makes its pictures only when asked.
    void setThumbnails(bool made) { m_makeThumbnails = made; }
    // Every Z log entry and every whole line of the notes file a look reads, in order,
    // on the look's thread; a notes file made anew is read again from its top.
    void setOnZEntry(std::function<void(const RunFiles::ZEntry &)> take)
    {
        m_onZEntry = std::move(take);
    }
    void setOnNotesLine(std::function<void(const QString &)> take)
    {
        m_onNotesLine = std::move(take);
    }

    const QString &basePath() const { return m_basePath; }
    const QString &baseName() const { return m_baseName; }
    QString folder() const;

private:
    struct Track
    {
        qint64 newestStamp = 0;
        // (Lists, not deques: an empty one takes no memory, and most are empty.)
        QList<double> linesZ;   // the Z of the Z log lines waiting for their image
        QList<double> imagesMs; // images waiting for their Z log line
    };
    struct PositionTrack
    {
        std::array<Track, 2> tracks;
        ThinnedLine line;
    };

    PositionTrack *track(int position, RunScan &out);
    // Drops the oldest of what waits beyond MostWaiting; true when it dropped any.
    static bool trimWaiting(Track &t);
    void pair(int position, PositionTrack &p, int channel, QSet<int> &changed);
    void readNotes(RunScan &out);
    // The names from the state file, when it changed since the last look.
    void readNames(RunScan &out);
    // New images, by position * 2 + channel, oldest first.
    struct Found
    {
        QList<qint64> stamps; // not in order
        qint64 newest = 0;
        bool prefixed = false;
    };
    bool listFolder(QHash<int, Found> *found, RunScan &out,
                    const std::atomic<bool> *cancel);

    QString m_basePath;
    QString m_baseName;
    QByteArray m_baseName8Bit;
    RunFiles::ZLogFollower m_zlog;
    RunFiles::LineFollower m_notes;
    RunFiles::MediumSwitchReader m_switchReader;
    RunFiles::PauseReader m_pauseReader;
    int m_notesRestarts = 0;
    // The state file as last read: its size and change time.
    qint64 m_stateSize = -1;
    QDateTime m_stateChanged;
    bool m_stateFailed = false;
    bool m_notesFailed = false;
    int m_switchesDroppedTold = 0;
    QHash<int, PositionTrack> m_positions;
    PlotBounds m_bounds;
    int m_lineHalf = ThinnedLine::MostHalf;
    bool m_zlogFailed = false;
    bool m_folderFailed = false;
    int m_skippedTold = 0;
    int m_notesSkippedTold = 0;
    bool m_toldTooMany = false;
    bool m_toldDropped = false;
    // The folder as last listed: a look that finds it unchanged lists it not again.
    qint64 m_folderChangedNs = -1;
    bool m_makeThumbnails = true;
    std::function<void(const RunFiles::ZEntry &)> m_onZEntry;
    std::function<void(const QString &)> m_onNotesLine;
};

// The run as the window shows it, merged from the scans on the window's thread: per
// position its line of the plot and, per channel, the newest image and the times of
// the ones before it.
class RunRecord
{
public:
    // The images of a position and channel that can be stepped through, newest first.
    static constexpr int MostImages = 256;

    struct Latest
    {
        QString fileName;
        QDateTime taken;
        QImage thumbnail;
        QString takenText; // "yyyy-MM-dd HH:mm:ss"
    };
    struct Position
    {
        QList<QPointF> points; // by time, thinned as the line is
        std::array<Latest, 2> latest;
        std::array<QVector<qint64>, 2> stamps; // the images' stamps, oldest first
    };
    struct Changes
    {
        QList<int> points;     // positions whose line changed, in order
        std::array<QList<int>, 2> thumbnails; // positions with a newer image, per channel
        QList<int> names;                     // positions whose name changed
        bool switches = false;
        bool pauses = false;
        QStringList errors;
    };

    Changes merge(RunScan scan);

    const QMap<int, Position> &positions() const { return m_positions; }
    const QVector<RunFiles::MediumSwitch> &switches() const { return m_switches; }
    const QVector<RunFiles::PauseSpan> &pauses() const { return m_pauses; }
    const PlotBounds &bounds() const { return m_bounds; }
    // The position's name, empty when it has none.
    QString name(int position) const { return m_names.value(position); }

private:
    QMap<int, Position> m_positions;
    QHash<int, QString> m_names;
    QVector<RunFiles::MediumSwitch> m_switches;
    QVector<RunFiles::PauseSpan> m_pauses;
    PlotBounds m_bounds;
};
