#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <optional>

// Files that survive the program: a file is written under a hidden temporary name
// beside its own and takes that name only once complete, so a file carrying the final
// name is always whole, even when the program is killed in the middle of a write; on
// failure nothing is left behind.
//
// No writer waits for the disk. A thread of its own has the disk take, once per round,
// what was handed to it since the last round: the record files' lines (recordWritten),
// then each file committed, then the folders that hold them (their new names). So a
// power cut costs at most the file being written or not yet on the disk, and the
// record lines written since the last file that reached it. However fast files come,
// each is flushed at most once, and only what the program wrote, never the whole file
// system.
namespace DurableFile {

using Pieces = std::initializer_list<QByteArrayView>;

// Whether the disk is to take the file once it has its name: not a preview, rewritten
// many times a second, that only this run of the program reads.
enum class Keep { OnDisk, InMemory };

// A file written under its temporary name, to take its own name when committed (a save
// that must first wait, for a camera's readout say, writes meanwhile); removed unless
// it is.
class Pending
{
public:
    Pending(QString path, QString temporary);
    Pending(Pending &&other) noexcept;
    Pending &operator=(Pending &&) = delete;
    ~Pending();

    // False with the reason in *error; nothing is left then.
    bool commit(QString *error = nullptr);

private:
    QString m_path;
    QString m_temporary;
};

// The pieces one after the other under the temporary name: nullopt with the reason in
// *error when the folder refuses or the disk takes only part of them (nothing is left).
std::optional<Pending> writeAside(const QString &path, Pieces pieces, QString *error = nullptr);

// Written aside and committed at once.
bool write(const QString &path, Pieces pieces, Keep keep, QString *error = nullptr);
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Lines were added to the record file at path: the disk takes them in the next round,
// before the file that follows them.
void recordWritten(const QString &path);

// Waits until the disk holds every file handed over before the call.
void flushToDisk();

} // namespace DurableFile
