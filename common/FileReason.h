#pragma once

#include <QString>

class QFileDevice;

// Why a file could not be opened, written or read, in words that say what is wrong. A
// file device's own text is often "Unknown error" (a save that failed at its commit, a
// write cut short); then the kind of failure says it.
namespace FileReason {

QString of(const QFileDevice &file);
// The words for what a name holds when it is not a regular file, from its st_mode: "a
// folder, not a regular file", "a named pipe, ...", "a device, ...", "a socket, ...",
// "a symbolic link, ..." (for a mode read without following links).
QString ofKind(unsigned mode);
// What stands at the name, not followed if it is a link, when that is not a regular
// file; empty when the name is free or holds a regular file. A record or a saved file
// takes only such a name: it is never written through a link, into a pipe or over a
// folder.
QString ofTakenName(const QString &path);
// The system's error number in words: "the disk is full" for ENOSPC, else the
// system's text.
QString ofErrno(int error);

} // namespace FileReason
