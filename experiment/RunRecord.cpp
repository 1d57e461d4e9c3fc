/*
 * Turns what a run writes into something a window can show. RunScanner keeps its place between
 * looks, and its scan() reads the notes, the position names, the folder's image stamps and then
 * the Z log, handing back a RunScan that holds mostly news. Z values and image times of a position
 * and channel wait in queues until each has a partner, and each pair becomes a point of that
 * position's ThinnedLine, which stays bounded however long the run is. RunRecord::merge() takes
 * each RunScan into the record on display and reports which positions changed, so scans must be
 * merged in the order they were made.
 */
#include "experiment/RunRecord.h"

#include "common/BoundedFile.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/NotesFile.h"
#include "experiment/RunImages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Folds position and channel into one int, undone elsewhere by k / 2 and k % 2, so a channel has
// to be 0 or 1. Position 3 with channel 1 gives 7, and 7 / 2 is 3, 7 % 2 is 1. Sorted keys run by
// position first, then by channel.
int key(int position, ZLog::Channel channel)
{
    return position * 2 + int(channel);
}

// Without a flag a look runs to its end.
bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

// Keeps the newest m_half points in full, sorted by time, and hands whatever overflows at the
// front to pass(). The search runs backwards from the end, so a point in order costs one
// comparison, and a point with an equal time goes behind the one already there.
void ThinnedLine::add(QPointF point)
{
    // Mostly the newest of all; a point of the other channel may come a little late.
    auto at = m_newest.end();
    while (at != m_newest.begin() && point.x() < std::prev(at)->x())
        --at;
    m_newest.insert(at, point);
    while (m_newest.size() > size_t(m_half)) {
        const QPointF leaving = m_newest.front();
        m_newest.erase(m_newest.begin());
        pass(leaving);
    }
}

// Takes in one point of every m_stride that leave the newest part. The count goes up for the
// skipped ones too, which keeps the spacing even across calls.
void ThinnedLine::pass(QPointF leaving)
{
    if (m_passed++ % m_stride == 0)
        m_older.push_back(leaving);
    thin();
}

// Halves the older points and doubles the stride together, as either alone would break the even
// spacing. With a half of 4 and a stride of 1, the fifth point leaves indices 0, 2 and 4 and a
// stride of 2; m_passed is then 5, so the next point is skipped and the one after it, number 6, is
// kept.
void ThinnedLine::thin()
{
    while (m_older.size() > size_t(m_half)) {
        // Every second one goes: the points kept stay evenly apart.
        size_t kept = 0;
        for (size_t i = 0; i < m_older.size(); i += 2)
            m_older[kept++] = m_older[i];
        m_older.resize(kept);
        m_stride *= 2;
    }
}

// A smaller half moves the surplus of the newest part through pass() in time order, just as add()
// would, and then thins the older part. A larger half only makes room for points to come; those
// thinned away stay lost.
void ThinnedLine::setHalf(int half)
{
    m_half = std::clamp(half, 1, MostHalf);
    while (m_newest.size() > size_t(m_half)) {
        const QPointF leaving = m_newest.front();
        m_newest.erase(m_newest.begin());
        pass(leaving);
    }
    thin();
}

QList<QPointF> ThinnedLine::points() const
{
    QList<QPointF> out;
    out.reserve(size());
    out.append(QList<QPointF>(m_older.begin(), m_older.end()));
    out.append(QList<QPointF>(m_newest.begin(), m_newest.end()));
    return out;
}

// Bounds only grow: a point that is later thinned out of its line still counts.
void PlotBounds::widen(QPointF point)
{
    tLow = std::min(tLow, point.x());
    tHigh = std::max(tHigh, point.x());
    zLow = std::min(zLow, point.y());
    zHigh = std::max(zHigh, point.y());
}

// Picks a tick interval of 1, 2, 5 or 10 times a power of ten near the range divided by the ticks
// wanted. A range of 0 to 37 with about 5 ticks gives 7.4, which becomes 5 with no decimals.
RoundTicks RoundTicks::over(double low, double high, int about)
{
    const double finest = std::pow(10.0, -MostDecimals);
    // An empty or reversed range ends up at the finest step, which keeps log10 away from zero and
    // negative numbers. The quotient has to be the first argument: std::max then returns a NaN as
    // it is, and the check below catches it.
    const double raw = std::max((high - low) / std::max(about, 1), finest);
    if (!std::isfinite(raw))
        return {};
    const int exponent = int(std::floor(std::log10(raw)));
    const double power = std::pow(10.0, exponent);
    const double scaled = raw / power;
    const double step = scaled < 1.5 ? 1.0 : scaled < 3.5 ? 2.0 : scaled < 7.5 ? 5.0 : 10.0;
    RoundTicks ticks;
    // A raw step of 0.09 has exponent -2 and scales to 9, so the step is 10 and the interval 0.1,
    // which needs one decimal, not two.
    ticks.interval = step * power;
    // 10 times a power is the next power: its decimals are one fewer.
    ticks.decimals = std::clamp(step == 10.0 ? -exponent - 1 : -exponent, 0, MostDecimals);
    return ticks;
}

// The base name is also kept in the file system's encoding, so that folder entries can be matched
// as raw bytes without a QString for each.
RunScanner::RunScanner(const QString &basePath)
    : m_basePath(basePath)
    , m_baseName(QFileInfo(basePath).fileName())
    , m_baseName8Bit(QFile::encodeName(m_baseName))
    , m_zlog(ZLog::fileName(basePath))
    , m_notes(NotesFile::fileName(basePath), LongestNotesLine)
{}

QString RunScanner::folder() const
{
    return QFileInfo(m_basePath).absolutePath();
}

// Finds the track of a position or makes one, with the half the other lines use now. Null means
// the position is over the limit, which every caller has to check; positions that already have a
// track are still served. The pointer leads into a QHash, so don't hold it across a call that may
// insert another position.
RunScanner::PositionTrack *RunScanner::track(int position, RunScan &out)
{
    auto it = m_positions.find(position);
    if (it != m_positions.end())
        return &*it;
    if (m_positions.size() >= MostPositions) {
        if (!m_toldTooMany) {
            m_toldTooMany = true;
            out.errors << QStringLiteral("Warning: only the first %1 positions of the run "
                                         "are shown")
                              .arg(MostPositions);
        }
        return nullptr;
    }
    PositionTrack &made = *m_positions.insert(position, PositionTrack{});
    made.line.setHalf(m_lineHalf);
    return &made;
}

// Drops the oldest of what waits, in either queue, and tells whether anything went.
bool RunScanner::trimWaiting(Track &t)
{
    bool dropped = false;
    if (t.linesZ.size() > MostWaiting) {
        t.linesZ.remove(0, t.linesZ.size() - MostWaiting);
        dropped = true;
    }
    if (t.imagesMs.size() > MostWaiting) {
        t.imagesMs.remove(0, t.imagesMs.size() - MostWaiting);
        dropped = true;
    }
    return dropped;
}

// Matches purely by order: the oldest waiting Z value goes with the oldest waiting image of the
// same channel. The image gives the time in ms, the log line the Z. Whatever is left over on one
// side stays for a later look.
void RunScanner::pair(int position, PositionTrack &p, int channel, QSet<int> &changed)
{
    Track &t = p.tracks[size_t(channel)];
    while (!t.linesZ.isEmpty() && !t.imagesMs.isEmpty()) {
        const QPointF point(t.imagesMs.front(), t.linesZ.front());
        t.linesZ.removeFirst();
        t.imagesMs.removeFirst();
        p.line.add(point);
        m_bounds.widen(point);
        changed.insert(position);
    }
}

// Leaves out.names unset when the file is as it was, which merge() takes as no news, whereas an
// empty hash clears the names shown.
void RunScanner::readNames(RunScan &out)
{
    const QString path = ExperimentRecord::fileName(m_basePath);
    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime changed = info.exists() ? info.lastModified() : QDateTime();
    if (size == m_stateSize && changed == m_stateChanged)
        return;
    // Noted before the read, so a write during it shows as a change at the next look. A file that
    // fails to read is likewise not tried again until it changes.
    m_stateSize = size;
    m_stateChanged = changed;
    QHash<int, QString> names;
    // A run of an older program has no state file, or one without names.
    const BoundedFile::Content state = BoundedFile::read(path, ExperimentRecord::MaxStateBytes);
    if (state.outcome == BoundedFile::Outcome::Missing) {
        out.names = names;
        return;
    }
    QString why = state.reason;
    std::optional<QList<Position>> positions;
    if (state.ok())
        positions = ExperimentRecord::positionsIn(state.bytes, &why);
    if (!positions) {
        // Said once; the names shown stay as they were until it reads again.
        if (!m_stateFailed)
            out.errors << QStringLiteral("Error: cannot read the positions' names from ")
                              + QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
        m_stateFailed = true;
        return;
    }
    m_stateFailed = false;
    const qsizetype shown = std::min<qsizetype>(positions->size(), MostPositions);
    for (qsizetype i = 0; i < shown; ++i) {
        // Positions count from 1, list entries from 0. Nameless ones are left out, so an empty
        // string in merge() can stand for no name.
        if (!positions->at(i).name.isEmpty())
            names.insert(int(i + 1), positions->at(i).name);
    }
    out.names = std::move(names);
}

void RunScanner::readNotes(RunScan &out)
{
    QString error;
    const int restarts = m_notes.restarts();
    const int switchesBefore = int(m_switchReader.switches().size());
    const int droppedBefore = m_switchReader.dropped();
    bool changed = false;
    bool pausesChanged = false;
    const bool read = m_notes.readNew(
        [this, &changed, &pausesChanged](const QString &line) {
            // With |= both readers get every line, whatever the ones before it returned; a
            // short-circuiting || would starve them.
            changed |= m_switchReader.take(line);
            pausesChanged |= m_pauseReader.take(line);
            if (m_onNotesLine)
                m_onNotesLine(line);
        },
        &error, NotesChunkBytes);
    if (!read) {
        // A run without a notes file (yet) is no fault; anything else is said once.
        if (!m_notesFailed && error != QStringLiteral("no such file")) {
            m_notesFailed = true;
            out.errors << QStringLiteral("Error: cannot read the notes file ") + m_notes.path()
                              + QStringLiteral(": ") + error;
        }
        return;
    }
    m_notesFailed = false;
    if (m_notes.restarts() != restarts) {
        // Made anew: its switches are read again from the top.
        m_switchReader = RunFiles::MediumSwitchReader();
        m_pauseReader = RunFiles::PauseReader();
        pausesChanged = true;
        m_notes = RunFiles::LineFollower(m_notes.path(), LongestNotesLine);
        m_notes.readNew(
            [this](const QString &line) {
                m_switchReader.take(line);
                m_pauseReader.take(line);
                if (m_onNotesLine)
                    m_onNotesLine(line);
            },
            &error, NotesChunkBytes);
        changed = true;
    }
    if (m_notes.skippedLines() > m_notesSkippedTold) {
        out.errors << QStringLiteral("Warning: %1 lines of %2 are too long, skipped")
                          .arg(QString::number(m_notes.skippedLines() - m_notesSkippedTold),
                               m_notes.path());
        m_notesSkippedTold = m_notes.skippedLines();
    }
    if (m_switchReader.dropped() > droppedBefore && m_switchesDroppedTold == 0) {
        m_switchesDroppedTold = 1;
        out.errors << QStringLiteral("Warning: only the newest %1 medium switches are shown")
                          .arg(RunFiles::MediumSwitchReader::MostSwitches);
    }
    // The whole list goes out, not just the additions. The flag beside it tells an empty list, as
    // after a remade file, from one that was not read.
    if (changed || int(m_switchReader.switches().size()) != switchesBefore) {
        out.switches = m_switchReader.switches();
        out.switchesRead = true;
    }
    if (pausesChanged) {
        out.pauses = m_pauseReader.pauses();
        out.pausesRead = true;
    }
}

// Collects the image stamps newer than those each track has taken in, grouped by key(). True with
// nothing found is the usual answer for a folder at rest; false means it could not be read.
bool RunScanner::listFolder(QHash<int, Found> *found,
                            RunScan &out, const std::atomic<bool> *cancel)
{
    const QByteArray dirName = QFile::encodeName(folder());
    // A folder unchanged since it was listed holds nothing new, unless it changed
    // within the time the file system tells changes apart.
    struct stat info{};
    if (::stat(dirName.constData(), &info) != 0)
        return false;
    const qint64 changedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // The same time stamp is trusted only once it is over 2 seconds old: a folder changed 1.5
    // seconds ago is listed again, as a file added since may have left the time unaltered.
    if (changedNs == m_folderChangedNs && nowMs - changedNs / 1000000 > 2000)
        return true;
    DIR *dir = ::opendir(dirName.constData());
    if (!dir) {
        if (!m_folderFailed) {
            m_folderFailed = true;
            out.errors << QStringLiteral("Error: cannot read the folder ") + folder();
        }
        return false;
    }
    m_folderFailed = false;
    const std::string_view base(m_baseName8Bit.constData(), size_t(m_baseName8Bit.size()));
    int n = 0;
    bool whole = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (++n % 4096 == 0 && cancelled(cancel)) {
            whole = false;
            break;
        }
        const auto stamp = RunFiles::parseImageStamp(entry->d_name, base);
        if (!stamp)
            continue;
        const int k = key(stamp->position, stamp->channel);
        const auto it = m_positions.constFind(stamp->position);
        // A position without a track has nothing to compare with, so all its images count as new.
        if (it != m_positions.cend()
            && stamp->stamp <= it->tracks[size_t(stamp->channel)].newestStamp)
            continue;
        Found &f = (*found)[k];
        f.stamps.append(stamp->stamp);
        if (stamp->stamp > f.newest) {
            f.newest = stamp->stamp;
            // The prefix belongs to the newest image alone, whose file name scan() puts together
            // again from it.
            f.prefixed = stamp->prefixed;
        }
    }
    ::closedir(dir);
    // The time noted is the one from before the listing, so files added meanwhile cause another. A
    // listing cut short notes none and can't make the next look skip the folder.
    if (whole) {
        m_folderChangedNs = changedNs;
    }
    return true;
}

// One look: notes and names, then images, then the Z log chunk by chunk, pairing as it goes, and
// last the lines that changed. It alters the scanner's tracks and offsets, so looks must not
// overlap, and what one returns is not returned again by the next.
RunScan RunScanner::scan(const std::atomic<bool> *cancel)
{
    RunScan out;
    readNotes(out);
    readNames(out);

    // The images first: the Z log lines that follow find theirs waiting.
    QHash<int, Found> found;
    listFolder(&found, out, cancel);
    const qint64 zlogBefore = m_zlog.offset();
    qsizetype imagesFound = 0;
    for (const Found &f : std::as_const(found))
        imagesFound += f.stamps.size();
    QList<int> keys = found.keys();
    std::sort(keys.begin(), keys.end());
    const QDir dir(folder());
    for (const int k : std::as_const(keys)) {
        Found &f = found[k];
        QList<qint64> &images = f.stamps;
        std::sort(images.begin(), images.end());
        const int position = k / 2;
        const auto channel = ZLog::Channel(k % 2);
        PositionTrack *p = track(position, out);
        if (!p)
            continue;
        Track &t = p->tracks[size_t(channel)];
        t.newestStamp = f.newest;
        // Only the stamps handed out are cut to the newest; all valid times go into the waiting
        // queue below, since pairing by order needs the old ones too.
        const qsizetype firstShown = std::max<qsizetype>(0, images.size() - RunRecord::MostImages);
        out.images.append(RunScan::Images{position, channel, images.mid(firstShown)});
        t.imagesMs.reserve(t.imagesMs.size() + images.size());
        for (const qint64 stamp : std::as_const(images)) {
            const QDateTime taken = RunFiles::stampTime(stamp);
            if (taken.isValid())
                t.imagesMs.append(double(taken.toMSecsSinceEpoch()));
        }
        images = QList<qint64>();

        const QString fileName = RunFiles::imageFileName(m_baseName, f.prefixed, channel,
                                                         position, f.newest);
        // Cancelling saves the costly decoding only. The loop goes on, so the remaining keys still
        // get their stamps into the tracks.
        if (cancelled(cancel))
            continue;
        QString why;
        QImage thumb;
        if (m_makeThumbnails)
            thumb = RunImages::thumbnail(dir.filePath(fileName), &why);
        if (m_makeThumbnails && thumb.isNull()) {
            out.errors << QStringLiteral("Error: cannot show the image ") + fileName
                              + QStringLiteral(": ") + why;
        }
        const QDateTime taken = RunFiles::stampTime(f.newest);
        // Added even when the picture could not be made, so the name and time of the newest image
        // still reach the record.
        out.thumbnails.append(RunScan::Thumbnail{
            position, channel, fileName, taken, std::move(thumb),
            taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    found.clear();

    QSet<int> changed;
    QString error;
    bool dropped = false;
    const int restarts = m_zlog.restarts();
    for (;;) {
        QVector<RunFiles::ZEntry> entries;
        if (!m_zlog.readNew(&entries, &error, ChunkBytes)) {
            if (!m_zlogFailed) {
                // Once, not at every look: a run that has not made its log yet makes it
                // soon.
                m_zlogFailed = true;
                out.errors << QStringLiteral("Error: cannot read the Z log ") + m_zlog.path()
                                  + QStringLiteral(": ") + error;
            }
            break;
        }
        m_zlogFailed = false;
        // The tracks hold points of the log as it was before, so the look ends here with no lines
        // filled in, just the flag for the caller.
        if (m_zlog.restarts() != restarts) {
            out.restarted = true;
            return out;
        }
        QSet<int> touched;
        for (const RunFiles::ZEntry &e : std::as_const(entries)) {
            if (m_onZEntry)
                m_onZEntry(e);
            if (PositionTrack *p = track(e.position, out)) {
                p->tracks[size_t(e.channel)].linesZ.append(e.z);
                touched.insert(key(e.position, e.channel));
            }
        }
        for (const int k : std::as_const(touched)) {
            PositionTrack &p = m_positions[k / 2];
            // Pairing comes before trimming, so only values without a partner can be dropped.
            pair(k / 2, p, k % 2, changed);
            // Bounded chunk by chunk: a long log without images is never held whole.
            dropped = trimWaiting(p.tracks[size_t(k % 2)]) || dropped;
        }
        if (m_zlog.caughtUp() || cancelled(cancel))
            break;
    }
    // Images read before their lines came pair with those lines now.
    for (const int k : std::as_const(keys)) {
        // find() rather than [], which would make a track for a position that track() turned away.
        const auto it = m_positions.find(k / 2);
        if (it != m_positions.end())
            pair(k / 2, *it, k % 2, changed);
    }
    if (m_zlog.skippedLines() > m_skippedTold) {
        out.errors << QStringLiteral("Warning: %1 lines of %2 are no Z log lines, skipped")
                          .arg(QString::number(m_zlog.skippedLines() - m_skippedTold),
                               m_zlog.path());
        m_skippedTold = m_zlog.skippedLines();
    }

    // What waits is kept only so far: a log without images (or images without their
    // log) would otherwise be held whole.
    for (PositionTrack &p : m_positions) {
        for (Track &t : p.tracks)
            dropped = trimWaiting(t) || dropped;
    }
    if (dropped && !m_toldDropped) {
        m_toldDropped = true;
        out.errors << QStringLiteral("Warning: Z log lines and images of the run do not "
                                     "match up; the plot leaves out what has no partner");
    }

    // Many lines keep fewer points each.
    const int half = std::clamp(MostPlotPoints / (2 * std::max<int>(1, int(m_positions.size()))),
                                8, ThinnedLine::MostHalf);
    if (half != m_lineHalf) {
        m_lineHalf = half;
        for (auto it = m_positions.begin(); it != m_positions.end(); ++it) {
            if (it->line.half() != half) {
                it->line.setHalf(half);
                // A line made shorter has to be sent again even if it gained no point in this
                // look.
                if (it->line.size() > 0)
                    changed.insert(it.key());
            }
        }
    }
    QList<int> lines = changed.values();
    std::sort(lines.begin(), lines.end());
    for (const int position : std::as_const(lines))
        out.lines.append(RunScan::Line{position, m_positions[position].line.points()});
    out.bounds = m_bounds;
#ifdef __GLIBC__
    // A first look at a large run reads megabytes it keeps none of: given back, rather
    // than held by the heap for the rest of the program.
    if (m_zlog.offset() - zlogBefore > 8 * ChunkBytes || imagesFound > 100000)
        malloc_trim(0);
#endif
    return out;
}

// Takes the scan by value to move its points and pictures instead of copying them. Lines and
// bounds replace what was held, as the scanner sends them whole, while image stamps are appended
// and cut to the newest MostImages.
RunRecord::Changes RunRecord::merge(RunScan scan)
{
    Changes changes;
    changes.errors = std::move(scan.errors);
    for (RunScan::Line &line : scan.lines) {
        m_positions[line.position].points = std::move(line.points);
        changes.points.append(line.position);
    }
    for (const RunScan::Images &images : std::as_const(scan.images)) {
        QVector<qint64> &stamps = m_positions[images.position].stamps[size_t(images.channel)];
        stamps.append(images.stamps);
        if (stamps.size() > MostImages)
            stamps.remove(0, stamps.size() - MostImages);
    }
    // In position order: the look makes them so.
    for (RunScan::Thumbnail &t : scan.thumbnails) {
        m_positions[t.position].latest[size_t(t.channel)] =
            Latest{t.fileName, t.taken, std::move(t.image), t.takenText};
        changes.thumbnails[size_t(t.channel)].append(t.position);
    }
    m_bounds = scan.bounds;
    // Compared with what is held, so a notes file read again with the same content causes no
    // redraw.
    if (scan.pausesRead && scan.pauses != m_pauses) {
        m_pauses = std::move(scan.pauses);
        changes.pauses = true;
    }
    if (scan.switchesRead && scan.switches != m_switches) {
        m_switches = std::move(scan.switches);
        changes.switches = true;
    }
    if (scan.names) {
        // The first loop finds names that are new or altered, the second those that are gone, so
        // no position is listed twice. Both need the old names, hence m_names is replaced last.
        for (auto it = scan.names->cbegin(); it != scan.names->cend(); ++it) {
            if (m_names.value(it.key()) != it.value())
                changes.names.append(it.key());
        }
        for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
            if (!scan.names->contains(it.key()))
                changes.names.append(it.key());
        }
        // QHash has no order of its own, so the positions are sorted here.
        std::sort(changes.names.begin(), changes.names.end());
        m_names = std::move(*scan.names);
    }
    return changes;
}
