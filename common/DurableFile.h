#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string>

// Files that survive the program: a file is written without a name in the folder of its
// own (Linux), or under a hidden temporary name beside it, and takes its name only once
// complete, so a file carrying the final name is always whole, even when the program is
// killed in the middle of a write; on failure nothing is left behind. A file without a
// name costs the folder one entry instead of a temporary one added, looked up and
// removed again: a folder that holds a week of images grows slower to search.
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
    // unnamed: the file's descriptor when it has no name at all yet (then temporary is
    // empty), -1 otherwise.
    Pending(QString path, QString temporary, int unnamed = -1);
    Pending(Pending &&other) noexcept;
    Pending &operator=(Pending &&) = delete;
    ~Pending();

    // False with the reason in *error; nothing is left then.
    bool commit(QString *error = nullptr);

private:
    QString m_path;
    QString m_temporary;
    int m_unnamed = -1;
};

// The pieces one after the other under the temporary name: nullopt with the reason in
// *error when the folder refuses or the disk takes only part of them (nothing is left).
std::optional<Pending> writeAside(const QString &path, Pieces pieces, QString *error = nullptr);

// Written aside and committed at once.
bool write(const QString &path, Pieces pieces, Keep keep, QString *error = nullptr);
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// A record file's names as the disk's rounds take them, found once for a file written
// line after line.
struct RecordName
{
    std::string file;
    std::string folder;
};
RecordName recordName(const QString &path);
// Lines were added to the record file: the disk takes them in the next round, before
// the file that follows them.
void recordWritten(const RecordName &name);

// Waits until the disk holds every file handed over before the call.
void flushToDisk();

} // namespace DurableFile
