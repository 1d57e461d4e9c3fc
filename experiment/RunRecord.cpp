#include "experiment/RunRecord.h"

#include "experiment/NotesFile.h"
#include "experiment/RunImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

RunScanner::RunScanner(const QString &basePath)
    : m_basePath(basePath)
    , m_baseName(QFileInfo(basePath).fileName())
    , m_zlog(ZLog::fileName(basePath))
    , m_notesPath(NotesFile::fileName(basePath))
{}

QString RunScanner::folder() const
{
    return QFileInfo(m_basePath).absolutePath();
}

RunScan RunScanner::scan()
{
    RunScan out;

    QString error;
    const int restarts = m_zlog.restarts();
    if (m_zlog.readNew(&out.zEntries, &error)) {
        m_zlogFailed = false;
    } else if (!m_zlogFailed) {
        // Once, not at every look: a run that has not made its log yet makes it soon.
        m_zlogFailed = true;
        out.errors << QStringLiteral("Error: cannot read the Z log ") + m_zlog.path()
                          + QStringLiteral(": ") + error;
    }
    if (m_zlog.restarts() != restarts) {
        out.restarted = true;
        return out;
    }
    if (m_zlog.skippedLines() > m_skippedTold) {
        out.errors << QStringLiteral("Warning: %1 lines of %2 are no Z log lines, skipped")
                          .arg(m_zlog.skippedLines() - m_skippedTold)
                          .arg(m_zlog.path());
        m_skippedTold = m_zlog.skippedLines();
    }

    // The notes file is small and changes only at a medium switch: read again only then.
    const QFileInfo notes(m_notesPath);
    if (notes.exists()
        && (notes.size() != m_notesSize || notes.lastModified() != m_notesModified)) {
        m_notesSize = notes.size();
        m_notesModified = notes.lastModified();
        QFile file(m_notesPath);
        if (file.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(
                QStringLiteral("\r\n"));
            out.switches = RunFiles::mediumSwitches(lines);
            out.switchesRead = true;
        } else {
            out.errors << QStringLiteral("Error: cannot read the notes file ") + m_notesPath
                              + QStringLiteral(": ") + file.errorString();
        }
    }

    const QStringList names = QDir(folder()).entryList(
        {QStringLiteral("*_pos*_t*.tif")}, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QHash<int, RunScan::Image> newest;
    for (const QString &fileName : names) {
        if (m_seen.contains(fileName))
            continue;
        m_seen.insert(fileName);
        const auto name = RunFiles::parseImageName(fileName, m_baseName);
        if (!name)
            continue;
        out.images.append(RunScan::Image{fileName, *name});
        const int k = key(name->position, name->channel);
        const auto latest = m_latest.constFind(k);
        if (latest == m_latest.cend() || *latest <= name->taken) {
            m_latest.insert(k, name->taken);
            newest.insert(k, out.images.last());
        }
    }
    std::stable_sort(out.images.begin(), out.images.end(),
                     [](const RunScan::Image &a, const RunScan::Image &b) {
                         return a.name.taken < b.name.taken;
                     });

    const QDir dir(folder());
    for (const RunScan::Image &image : std::as_const(newest)) {
        QString why;
        QImage thumb = RunImages::thumbnail(dir.filePath(image.fileName), &why);
        if (thumb.isNull()) {
            out.errors << QStringLiteral("Error: cannot show the image ") + image.fileName
                              + QStringLiteral(": ") + why;
        }
        out.thumbnails.append(RunScan::Thumbnail{image.name.position, image.name.channel,
                                                 image.fileName, image.name.taken,
                                                 std::move(thumb)});
    }
    return out;
}

RunRecord::Position *RunRecord::position(int number, Changes &changes)
{
    auto it = m_positions.find(number);
    if (it != m_positions.end())
        return &*it;
    if (m_positions.size() >= MostPositions) {
        if (!m_toldTooMany) {
            m_toldTooMany = true;
            changes.errors << QStringLiteral("Warning: only the first %1 positions of the run "
                                             "are shown")
                                  .arg(MostPositions);
        }
        return nullptr;
    }
    return &*m_positions.insert(number, Position{});
}

void RunRecord::pair(int number, Position &p, int channel, Changes &changes)
{
    const auto &entries = p.zEntries[size_t(channel)];
    const auto &times = p.imageTimes[size_t(channel)];
    qsizetype &paired = p.paired[size_t(channel)];
    const qsizetype upTo = std::min(entries.size(), times.size());
    for (; paired < upTo; ++paired) {
        const RunFiles::ZEntry &e = entries[paired];
        const Point point{times[paired], e.z, e.pass, e.channel};
        if (!p.points.isEmpty() && point.taken < p.points.last().taken) {
            const auto at = std::upper_bound(
                p.points.begin(), p.points.end(), point.taken,
                [](const QDateTime &t, const Point &q) { return t < q.taken; });
            p.points.insert(at, point);
            changes.pointsOutOfOrder.insert(number);
        } else {
            p.points.append(point);
        }
        changes.points.insert(number);
    }
}

RunRecord::Changes RunRecord::merge(RunScan scan)
{
    Changes changes;
    changes.errors = std::move(scan.errors);
    QSet<int> touched;
    for (const RunFiles::ZEntry &e : std::as_const(scan.zEntries)) {
        if (Position *p = position(e.position, changes)) {
            p->zEntries[size_t(e.channel)].append(e);
            touched.insert(e.position);
        }
    }
    for (const RunScan::Image &image : std::as_const(scan.images)) {
        if (Position *p = position(image.name.position, changes)) {
            auto &times = p->imageTimes[size_t(image.name.channel)];
            times.insert(std::upper_bound(times.begin(), times.end(), image.name.taken),
                         image.name.taken);
            touched.insert(image.name.position);
        }
    }
    for (const int number : std::as_const(touched)) {
        Position &p = m_positions[number];
        pair(number, p, 0, changes);
        pair(number, p, 1, changes);
    }
    for (RunScan::Thumbnail &t : scan.thumbnails) {
        if (Position *p = position(t.position, changes)) {
            p->latest[size_t(t.channel)] = Latest{t.fileName, t.taken, std::move(t.image)};
            changes.thumbnails.insert(t.position);
        }
    }
    if (scan.switchesRead && scan.switches != m_switches) {
        m_switches = std::move(scan.switches);
        changes.switches = true;
    }
    return changes;
}
