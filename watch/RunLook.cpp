/*
 * Each look() updates one running set of facts about a run and hands out a copy of it. The state
 * file and the home record are read again only when their file key changes, while the scanner
 * hands Z log and notes lines to callbacks and returns images, focus lines and errors in its
 * result. New error lines gather in members until look() moves them into its answer, so the next
 * look starts with none.
 */
#include "watch/RunLook.h"

#include "common/BoundedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

const QString ResumedPrefix = QStringLiteral("Resumed acquisition - ");

} // namespace

RunReader::RunReader(const QString &basePath, const QString &home,
                     DiskGuard::FreeSpace freeSpace)
    : m_home(home)
    , m_freeSpace(std::move(freeSpace))
    , m_scanner(basePath)
{
    m_facts.basePath = basePath;
    m_facts.baseName = m_scanner.baseName();
    m_scanner.setThumbnails(false);
    m_scanner.setOnZEntry([this](const RunFiles::ZEntry &e) { takeEntry(e); });
    m_scanner.setOnNotesLine([this](const QString &line) { takeNotesLine(line); });
}

// Nothing when stat() fails. The inode tells a file renamed over the old one from its predecessor
// even when size and time agree.
std::optional<RunReader::FileKey> RunReader::keyOf(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileKey{qint64(info.st_ino), qint64(info.st_size),
                   qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Creates the position's entry on first use. A number outside 1 to 32767 gets a null pointer
// instead, and callers skip it.
RunFacts::Position *RunReader::position(int number)
{
    if (number < 1 || number > RunFacts::MostPositions)
        return nullptr;
    return &m_facts.positions[number];
}

void RunReader::takeEntry(const RunFiles::ZEntry &e)
{
    // Counted before the position is checked, so a line whose position is out of range still
    // counts as a sign of activity.
    ++m_facts.zLines;
    m_facts.newestPass = std::max(m_facts.newestPass, e.pass);
    RunFacts::Position *p = position(e.position);
    if (!p)
        return;
    RunFacts::Newest &n = p->newest[size_t(e.channel)];
    n.z = e.z;
    n.pass = e.pass;
    if (e.channel == ZLog::Channel::Dia) {
        // Shifted before the new value is stored: after Z 10.0 and then 10.4, previousDiaZ is 10.0
        // and diaZ is 10.4.
        p->previousDiaZ = p->diaZ;
        p->diaZ = e.z;
    }
}

void RunReader::takeNotesLine(const QString &line)
{
    const bool error = line.startsWith(QLatin1String("Error:"));
    const bool warning = line.startsWith(QLatin1String("Warning:"));
    if (error || warning) {
        m_facts.notes.push_back(line);
        while (m_facts.notes.size() > size_t(RunFacts::KeptNotes))
            m_facts.notes.pop_front();
        if (warning) {
            ++m_facts.warningLines;
            return;
        }
        ++m_facts.errorLines;
        if (m_newErrors.size() < MostNewErrors)
            m_newErrors << line;
        else
            ++m_moreErrors;
        return;
    }
    if (line.startsWith(ResumedPrefix)) {
        ++m_facts.resumes;
        m_facts.resumedAt = line.mid(ResumedPrefix.size());
        // Told by the watch that saw that run before it stopped.
        if (m_firstLook) {
            // Three errors, a resume and one more error on the first look leave one new error,
            // while errorLines still says 4.
            m_newErrors.clear();
            m_moreErrors = 0;
        }
        return;
    }
    if (line.startsWith(QLatin1String("Autofocus ON")))
        m_facts.autofocusOn = true;
}

void RunReader::readState(RunFacts &facts)
{
    const QString name = ExperimentRecord::fileName(facts.basePath);
    // Taken before the read: if the file is replaced in between, the next look sees a different
    // key and reads again.
    const std::optional<FileKey> key = keyOf(name);
    if (!key) {
        m_stateKey.reset();
        return;
    }
    if (m_stateKey && *m_stateKey == *key)
        return;
    const BoundedFile::Content content = BoundedFile::read(name, ExperimentRecord::MaxStateBytes);
    if (!content.ok()) {
        // The key is not stored here, so an unchanged file is tried again at the next look. The
        // last good state stays in the facts.
        facts.stateError = BoundedFile::failureLine(name, content.reason);
        return;
    }
    QString why;
    std::optional<ExperimentRecord::Saved> saved = ExperimentRecord::fromJson(content.bytes, &why);
    if (!saved) {
        // Written whole and renamed: a state that does not read is no state of a run.
        facts.stateError = BoundedFile::failureLine(name, why);
        m_stateKey = key;
        return;
    }
    m_stateKey = key;
    facts.stateError.clear();
    facts.positionCount = int(saved->positions.size());
    saved->positions.clear();
    saved->positions.squeeze();
    if (saved->stage)
        saved->stage->subsets.clear();
    facts.saved = std::move(saved);
}

void RunReader::readHomeRecord(RunFacts &facts)
{
    if (m_home.isEmpty())
        return;
    const QString name = ExperimentRecord::homeRecordName(m_home);
    const std::optional<FileKey> key = keyOf(name);
    if (!key || (m_homeKey && *m_homeKey == *key))
        return;
    m_homeKey = key;
    const BoundedFile::Content record =
        BoundedFile::read(name, ExperimentRecord::MaxHomeRecordBytes);
    if (!record.ok())
        return;
    const QJsonValue base = QJsonDocument::fromJson(record.bytes).object().value(
        QStringLiteral("basePath"));
    if (base.isString())
        facts.homeBasePath = base.toString();
}

RunLook RunReader::look(const std::atomic<bool> *cancel)
{
    RunFacts &f = m_facts;
    f.readErrors.clear();
    readState(f);
    readHomeRecord(f);

    RunScan scan = m_scanner.scan(cancel);
    f.readErrors = scan.errors;
    // Never cleared again: once the log was made anew, every later look of this reader says so.
    if (scan.restarted)
        f.restarted = true;
    for (const RunScan::Images &images : std::as_const(scan.images))
        f.images += images.stamps.size();
    const QDir folder(m_scanner.folder());
    std::array<qint64, 2> newestStamp{0, 0};
    std::array<QString, 2> newestName;
    for (const RunScan::Thumbnail &t : std::as_const(scan.thumbnails)) {
        RunFacts::Position *p = position(t.position);
        if (!p)
            continue;
        RunFacts::Newest &n = p->newest[size_t(t.channel)];
        n.fileName = t.fileName;
        n.taken = t.taken;
        // The time as one sortable number: 5 March 2024, 14:07:09 becomes 20240305140709.
        n.stamp = t.taken.isValid()
            ? t.taken.toString(QStringLiteral("yyyyMMddHHmmss")).toLongLong()
            : 0;
        const size_t c = size_t(t.channel);
        // Compares only the images of this look. With equal stamps the later one in the list wins,
        // and since the start value is 0, an image without a valid time counts until a dated one
        // comes.
        if (n.stamp >= newestStamp[c]) {
            newestStamp[c] = n.stamp;
            newestName[c] = t.fileName;
        }
    }
    for (size_t c = 0; c < 2; ++c) {
        if (newestName[c].isEmpty())
            continue;
        const QFileInfo image(folder.filePath(newestName[c]));
        if (image.isFile())
            f.imageBytes[c] = image.size();
    }
    for (RunScan::Line &line : scan.lines) {
        if (RunFacts::Position *p = position(line.position))
            p->points = std::move(line.points);
    }
    f.bounds = scan.bounds;
    if (m_freeSpace)
        f.freeBytes = m_freeSpace(m_scanner.folder());

    RunLook out;
    // A copy, so whoever holds the facts of an earlier look keeps them unchanged while this reader
    // goes on updating its own.
    out.facts = std::make_shared<const RunFacts>(f);
    out.newErrors = std::move(m_newErrors);
    out.moreErrors = m_moreErrors;
    m_newErrors.clear();
    m_moreErrors = 0;
    m_firstLook = false;
    return out;
}
