#pragma once

#include "experiment/RunFiles.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// What one look at a run's files found that the looks before had not.
struct RunScan
{
    struct Image
    {
        QString fileName; // without folder
        RunFiles::ImageName name;
    };
    struct Thumbnail
    {
        int position = 0;
        ZLog::Channel channel = ZLog::Channel::Dia;
        QString fileName;
        QDateTime taken;
        QImage image;
    };

    QVector<RunFiles::ZEntry> zEntries;
    QVector<Image> images; // oldest first
    // The newest image of each position and channel, where a newer one turned up.
    QVector<Thumbnail> thumbnails;
    QVector<RunFiles::MediumSwitch> switches; // all of them, when the notes file changed
    bool switchesRead = false;
    // The Z log was made anew since the last look (a Start under the same base path):
    // what was shown of the run is no longer its record.
    bool restarted = false;
    QStringList errors;
};

// Looks at the files of one run: the Z log from where it stopped, the images that have
// turned up in its folder since, the medium switches of the notes file. Slow work (the
// folder, the image files): it runs off the window's thread, one scan at a time.
class RunScanner
{
public:
    explicit RunScanner(const QString &basePath);

    RunScan scan();

    const QString &basePath() const { return m_basePath; }
    QString folder() const;

private:
    static int key(int position, ZLog::Channel channel) { return position * 2 + int(channel); }

    QString m_basePath;
    QString m_baseName;
    RunFiles::ZLogFollower m_zlog;
    QString m_notesPath;
    qint64 m_notesSize = -1;
    QDateTime m_notesModified;
    QSet<QString> m_seen;
    QHash<int, QDateTime> m_latest;
    bool m_zlogFailed = false;
    int m_skippedTold = 0;
};

// The run as the monitor shows it, merged from the scans on the window's thread: per
// position the Z log lines, the times of its images and the newest image of each channel.
// The n-th image of a position and channel was taken at its n-th Z log line of that
// channel: the names carry no pass, the log no time.
class RunRecord
{
public:
    // The most positions shown; a run with more shows the first ones and says so.
    static constexpr int MostPositions = 10000;

    struct Point
    {
        QDateTime taken;
        double z = 0.0;
        int pass = 0;
        ZLog::Channel channel = ZLog::Channel::Dia;
    };
    struct Latest
    {
        QString fileName;
        QDateTime taken;
        QImage thumbnail;
    };
    struct Position
    {
        std::array<QVector<RunFiles::ZEntry>, 2> zEntries;
        std::array<QVector<QDateTime>, 2> imageTimes;
        std::array<qsizetype, 2> paired{0, 0};
        QVector<Point> points; // by time
        std::array<Latest, 2> latest;
    };
    struct Changes
    {
        QSet<int> points;     // positions with new points
        QSet<int> pointsOutOfOrder; // ... of which some fall before earlier ones
        QSet<int> thumbnails; // positions with a newer image
        bool switches = false;
        QStringList errors;
    };

    Changes merge(RunScan scan);

    const QMap<int, Position> &positions() const { return m_positions; }
    const QVector<RunFiles::MediumSwitch> &switches() const { return m_switches; }

private:
    Position *position(int number, Changes &changes);
    void pair(int number, Position &p, int channel, Changes &changes);

    QMap<int, Position> m_positions;
    QVector<RunFiles::MediumSwitch> m_switches;
    bool m_toldTooMany = false;
};
