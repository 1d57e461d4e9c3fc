#include "camera/ImageFiles.h"

#include "common/BoundedFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace ImageFiles {
namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The disk's slow work, on a thread of its own so no writer waits for it: having the
// disk take what was written, and removing the files that a new one replaced.
// Flush requests that come while the disk is busy are taken together by the next
// round: however fast images come, at most one round is pending per folder.
class DiskWork
{
public:
    static DiskWork &instance()
    {
        static DiskWork work;
        return work;
    }

    ~DiskWork()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void flush(std::string folder)
    {
        {
            std::lock_guard lock(m_mutex);
            m_folders.insert(std::move(folder));
            post();
        }
        m_wake.notify_all();
    }

    void remove(std::string file)
    {
        {
            std::lock_guard lock(m_mutex);
            // A disk far behind: the writer waits after all, so the queue stays short.
            if (m_removals.size() < MostRemovalsWaiting) {
                m_removals.push_back(std::move(file));
                post();
                file.clear();
            }
        }
        m_wake.notify_all();
        if (!file.empty())
            std::remove(file.c_str());
    }

    void waitForAll()
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t wanted = m_posted;
        m_done.wait(lock, [&] { return m_finished >= wanted; });
    }

private:
    static constexpr std::size_t MostRemovalsWaiting = 64;

    DiskWork() = default;

    // Under the lock.
    void post()
    {
        ++m_posted;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || !m_folders.empty() || !m_removals.empty(); });
            if (m_folders.empty() && m_removals.empty())
                return; // quitting, with nothing left to do
            std::set<std::string> folders;
            folders.swap(m_folders);
            std::vector<std::string> removals;
            removals.swap(m_removals);
            const std::uint64_t covered = m_posted;
            lock.unlock();
            for (const std::string &file : removals)
                std::remove(file.c_str());
            for (const std::string &folder : folders)
                flushFolder(folder);
            lock.lock();
            m_finished = covered;
            m_done.notify_all();
        }
    }

    // The whole file system of the folder goes to disk: the image, and the record lines
    // written before it beside it. A folder that cannot be opened has nothing to flush
    // any more.
    static void flushFolder(const std::string &folder)
    {
#if defined(Q_OS_LINUX)
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::syncfs(fd);
        ::close(fd);
#elif defined(Q_OS_UNIX)
        Q_UNUSED(folder);
        ::sync();
#else
        Q_UNUSED(folder);
#endif
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::set<std::string> m_folders;
    std::vector<std::string> m_removals;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// The temporary file takes the final name in one step. A file already there changes
// places with it instead of being replaced, and is removed later: replacing a file
// makes some file systems write the new one out at once, on the writer's time.
bool takeName(const QString &temporary, const QString &final, QString *reason)
{
#if defined(Q_OS_LINUX)
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(final);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST
        && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE)
               == 0) {
        DiskWork::instance().remove(from.toStdString());
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EEXIST) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A file system that cannot exchange: a plain rename.
#endif
    std::error_code failed;
    std::filesystem::rename(fsPath(temporary), fsPath(final), failed);
    if (failed)
        *reason = QString::fromStdString(failed.message());
    return !failed;
}

// Bytes in pieces, one after the other, under a temporary name beside the target that
// no other writer uses. Empty, with the reason, when the folder refuses or the disk
// takes only part of them; nothing is left then.
QString writeAside(const QFileInfo &target, std::initializer_list<QByteArrayView> pieces,
                   QString *error)
{
    static std::atomic<std::uint64_t> serial{0};
    const QString folder = target.absolutePath();
#ifdef Q_OS_UNIX
    // One call for all the pieces.
    QString name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Hidden, so a listing of the images shows only whole ones.
        name = folder + QStringLiteral("/.") + target.fileName()
               + QStringLiteral(".part-%1-%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(serial.fetch_add(1));
        fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            break; // not a name taken by a file left behind: the folder refuses
    }
    if (fd < 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    std::vector<iovec> parts;
    qsizetype total = 0;
    for (const QByteArrayView &piece : pieces) {
        parts.push_back(iovec{const_cast<char *>(piece.data()), std::size_t(piece.size())});
        total += piece.size();
    }
    qsizetype written = 0;
    QString reason;
    while (written < total) {
        const ssize_t n = ::writev(fd, parts.data(), int(parts.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
            break;
        }
        written += n;
        // A short write: the rest of the pieces follow.
        auto left = std::size_t(n);
        while (!parts.empty() && left >= parts.front().iov_len) {
            left -= parts.front().iov_len;
            parts.erase(parts.begin());
        }
        if (!parts.empty()) {
            parts.front().iov_base = static_cast<char *>(parts.front().iov_base) + left;
            parts.front().iov_len -= left;
        }
    }
    if (::close(fd) != 0 && written == total) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        written = -1;
    }
    if (written != total) {
        ::unlink(QFile::encodeName(name).constData());
        setError(error, reason.isEmpty() ? QStringLiteral("the disk took only part of it")
                                         : reason);
        return {};
    }
    return name;
#else
    QFile file;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        // Hidden, so a listing of the images shows only whole ones.
        file.setFileName(folder + QStringLiteral("/.") + target.fileName()
                         + QStringLiteral(".part-%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(serial.fetch_add(1)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)
            && !file.exists()) {
            break; // not a name taken by a file left behind: the folder refuses
        }
    }
    if (!file.isOpen()) {
        setError(error, file.errorString());
        return {};
    }
    bool ok = true;
    for (const QByteArrayView &piece : pieces) {
        if (ok && file.write(piece.data(), piece.size()) != piece.size())
            ok = false;
    }
    QString reason = ok ? QString() : file.errorString();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        reason = file.errorString();
    }
    if (!ok) {
        file.remove();
        setError(error, reason.isEmpty() ? QStringLiteral("the disk took only part of it")
                                         : reason);
        return {};
    }
    return file.fileName();
#endif
}

// Whether the disk is then to take the file: not for a preview, rewritten many times a
// second, that only this run of the program reads.
enum class Keep { OnDisk, InMemory };

// The file written aside takes its final name.
bool commitAside(const QString &temporary, const QFileInfo &target, Keep keep, QString *error)
{
    QString reason;
    if (!takeName(temporary, target.absoluteFilePath(), &reason)) {
        QFile::remove(temporary);
        setError(error, reason);
        return false;
    }
    if (keep == Keep::OnDisk)
        DiskWork::instance().flush(QFile::encodeName(target.absolutePath()).toStdString());
    return true;
}

bool writePieces(const QString &path, std::initializer_list<QByteArrayView> pieces, Keep keep,
                 QString *error)
{
    const QFileInfo target(path);
    const QString temporary = writeAside(target, pieces, error);
    return !temporary.isEmpty() && commitAside(temporary, target, keep, error);
}

void putShort(char *at, std::uint16_t value)
{
    qToLittleEndian(value, at);
}

void putLong(char *at, std::uint32_t value)
{
    qToLittleEndian(value, at);
}

// The header and the one directory of an uncompressed 16-bit greyscale TIFF, little-
// endian, its one strip of pixels following at once.
QByteArray tiffHeader(const Frame &frame)
{
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t type; // 3 short, 4 long
        std::uint32_t value;
    };
    const auto width = std::uint32_t(frame.width);
    const auto height = std::uint32_t(frame.height);
    constexpr int Entries = 10;
    constexpr int Size = 8 + 2 + Entries * 12 + 4;
    const Entry entries[Entries] = {
        {256, 4, width},                // image width
        {257, 4, height},               // image length
        {258, 3, 16},                   // bits per sample
        {259, 3, 1},                    // no compression
        {262, 3, 1},                    // black is zero
        {273, 4, Size},                 // where the strip starts
        {277, 3, 1},                    // samples per pixel
        {278, 4, height},               // rows per strip: all in one
        {279, 4, width * height * 2},   // bytes in the strip
        {284, 3, 1},                    // one plane
    };
    QByteArray bytes(Size, '\0');
    char *p = bytes.data();
    p[0] = 'I';
    p[1] = 'I';
    putShort(p + 2, 42);
    putLong(p + 4, 8);
    putShort(p + 8, Entries);
    for (int i = 0; i < Entries; ++i) {
        char *e = p + 10 + i * 12;
        putShort(e, entries[i].tag);
        putShort(e + 2, entries[i].type);
        putLong(e + 4, 1);
        if (entries[i].type == 3)
            putShort(e + 8, std::uint16_t(entries[i].value));
        else
            putLong(e + 8, entries[i].value);
    }
    putLong(p + 10 + Entries * 12, 0); // no further directory
    return bytes;
}

// The pixels as the file stores them, little-endian.
QByteArrayView pixelBytes(const Frame &frame, QByteArray &converted)
{
    const auto size = qsizetype(frame.pixels.size()) * qsizetype(sizeof(std::uint16_t));
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        return QByteArrayView(reinterpret_cast<const char *>(frame.pixels.constData()), size);
    } else {
        converted.resize(size);
        qToLittleEndian<std::uint16_t>(frame.pixels.constData(), frame.pixels.size(),
                                       converted.data());
        return converted;
    }
}

bool hasPixels(const Frame &frame)
{
    return !frame.isEmpty() && frame.pixels.size() == qsizetype(frame.width) * frame.height;
}

} // namespace

QByteArray tiff16(const Frame &frame)
{
    if (!hasPixels(frame))
        return {};
    QByteArray converted;
    return tiffHeader(frame) + pixelBytes(frame, converted).toByteArray();
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    return writePieces(path, {QByteArrayView(bytes)}, Keep::OnDisk, error);
}

bool writeTiff16(const QString &path, const Frame &frame, QString *error)
{
    if (!hasPixels(frame)) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    // The pixels go to the file straight from the frame.
    QByteArray converted;
    const QByteArray header = tiffHeader(frame);
    return writePieces(path, {QByteArrayView(header), pixelBytes(frame, converted)},
                       Keep::OnDisk, error);
}

PendingImage::PendingImage(QString path, QString temporary)
    : m_path(std::move(path))
    , m_temporary(std::move(temporary))
{}

PendingImage::PendingImage(PendingImage &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_temporary(std::exchange(other.m_temporary, QString()))
{}

PendingImage::~PendingImage()
{
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
}

bool PendingImage::commit(QString *error)
{
    if (m_temporary.isEmpty()) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    return commitAside(std::exchange(m_temporary, QString()), QFileInfo(m_path), Keep::OnDisk,
                       error);
}

std::optional<PendingImage> writeTiff16Pending(const QString &path, const Frame &frame,
                                               QString *error)
{
    if (!hasPixels(frame)) {
        setError(error, QStringLiteral("no image to write"));
        return std::nullopt;
    }
    QByteArray converted;
    const QByteArray header = tiffHeader(frame);
    QString temporary = writeAside(QFileInfo(path),
                                   {QByteArrayView(header), pixelBytes(frame, converted)}, error);
    if (temporary.isEmpty())
        return std::nullopt;
    return PendingImage(path, std::move(temporary));
}

void flushToDisk()
{
    DiskWork::instance().waitForAll();
}

std::pair<int, int> levelRange(const Frame &frame)
{
    const std::uint16_t *pixels = frame.pixels.constData();
    const qsizetype count = frame.pixels.size();
    std::uint16_t lo = 65535;
    std::uint16_t hi = 0;
    for (qsizetype i = 0; i < count; ++i) {
        lo = std::min(lo, pixels[i]);
        hi = std::max(hi, pixels[i]);
    }
    if (count == 0)
        lo = 0;
    return {lo, std::max<int>(hi, lo + 1)};
}

bool writeBmp8(const QString &path, const Frame &frame, const Palette &palette, int low,
               int high, QString *error)
{
    if (!hasPixels(frame)) {
        setError(error, QStringLiteral("no image to write"));
        return false;
    }
    if (low >= high)
        std::tie(low, high) = levelRange(frame);
    // The level of every 16-bit value: values from low to high spread over the levels,
    // values beyond take the first or the last. Each level starts at the first value
    // the spreading gives it, found from its estimate and checked against the spreading
    // itself, so the table is filled in runs.
    const double scale = 255.0 / double(high - low);
    const auto level = [&](std::int64_t v) {
        return int(std::clamp((double(v) - low) * scale + 0.5, 0.0, 255.0));
    };
    std::array<std::uint8_t, 65536> levels;
    std::int64_t start = 0;
    for (int l = 0; l < 256; ++l) {
        std::int64_t next = 65536;
        if (l < 255) {
            const double estimate = std::ceil(low + (l + 0.5) / scale);
            next = std::clamp<std::int64_t>(std::int64_t(std::clamp(estimate, -1.0, 65537.0)),
                                            start, 65536);
            while (next < 65536 && level(next) <= l)
                ++next;
            while (next > start && level(next - 1) > l)
                --next;
        }
        std::fill(levels.begin() + start, levels.begin() + next, std::uint8_t(l));
        start = next;
    }

    // An uncompressed 8-bit bitmap with its palette: rows from the bottom up, each padded
    // to whole 32-bit words.
    constexpr int FileHeader = 14;
    constexpr int InfoHeader = 40;
    constexpr int Colours = 256;
    constexpr int PixelsAt = FileHeader + InfoHeader + Colours * 4;
    constexpr std::int32_t PixelsPerMetre = 3780; // 96 dots an inch
    const int rowBytes = (frame.width + 3) / 4 * 4;
    const qsizetype imageBytes = qsizetype(rowBytes) * frame.height;
    // Every live frame is a bitmap: the buffer is kept from one to the next.
    thread_local QByteArray bytes;
    bytes.resize(PixelsAt + imageBytes);
    std::fill_n(bytes.data(), PixelsAt, '\0');
    char *p = bytes.data();
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian(std::uint32_t(bytes.size()), p + 2);
    qToLittleEndian(std::uint32_t(PixelsAt), p + 10);
    char *info = p + FileHeader;
    qToLittleEndian(std::uint32_t(InfoHeader), info);
    qToLittleEndian(std::int32_t(frame.width), info + 4);
    qToLittleEndian(std::int32_t(frame.height), info + 8);
    qToLittleEndian(std::uint16_t(1), info + 12);  // planes
    qToLittleEndian(std::uint16_t(8), info + 14);  // bits a pixel
    qToLittleEndian(std::uint32_t(0), info + 16);  // no compression
    qToLittleEndian(std::uint32_t(imageBytes), info + 20);
    qToLittleEndian(PixelsPerMetre, info + 24);
    qToLittleEndian(PixelsPerMetre, info + 28);
    qToLittleEndian(std::uint32_t(Colours), info + 32);
    qToLittleEndian(std::uint32_t(Colours), info + 36);
    char *colours = info + InfoHeader;
    for (int i = 0; i < Colours; ++i) {
        const std::uint32_t c = palette[std::size_t(i)];
        colours[i * 4] = char(c & 0xff);
        colours[i * 4 + 1] = char((c >> 8) & 0xff);
        colours[i * 4 + 2] = char((c >> 16) & 0xff);
    }
    const int width = frame.width;
    const int height = frame.height;
    const std::uint16_t *pixels = frame.pixels.constData();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<std::uint8_t *>(p + PixelsAt
                                                      + qsizetype(height - 1 - y) * rowBytes);
        const std::uint16_t *src = pixels + qsizetype(y) * width;
        for (int x = 0; x < width; ++x)
            line[x] = levels[src[x]];
        std::fill(line + width, line + rowBytes, std::uint8_t(0));
    }
    return writePieces(path, {QByteArrayView(bytes)}, Keep::InMemory, error);
}

std::optional<Palette> readPalette(const QString &path, QString *error)
{
    // 256 lines of "r g b" with comments fit many times over; a pipe or a device at
    // the name is refused rather than read.
    constexpr qint64 mostBytes = 64 * 1024;
    BoundedFile::Content content = BoundedFile::read(path, mostBytes);
    if (!content.ok()) {
        setError(error, content.reason);
        return std::nullopt;
    }
    Palette palette{};
    int count = 0;
    int lineNumber = 0;
    QTextStream in(&content.bytes, QIODevice::ReadOnly);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        int rgb[3] = {};
        bool ok = parts.size() == 3 && count < 256;
        for (int i = 0; ok && i < 3; ++i) {
            rgb[i] = parts[i].toInt(&ok);
            ok = ok && rgb[i] >= 0 && rgb[i] <= 255;
        }
        if (!ok) {
            setError(error, QStringLiteral("line ") + QString::number(lineNumber)
                                + QStringLiteral(" is not \"r g b\" with values 0 to 255, or "
                                                 "there are more than 256 entries"));
            return std::nullopt;
        }
        palette[count++] = std::uint32_t(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
    }
    if (count != 256) {
        setError(error, QStringLiteral("%1 entries instead of 256").arg(count));
        return std::nullopt;
    }
    return palette;
}

Palette greenRamp()
{
    Palette palette{};
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = i << 8;
    return palette;
}

} // namespace ImageFiles
