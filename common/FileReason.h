#pragma once

#include <QString>

class QFileDevice;

// Why a file could not be opened, written or read, in words that say what is wrong. A
// file device's own text is often "Unknown error" (a save that failed at its commit, a
// write cut short); then the kind of failure says it.
namespace FileReason {

QString of(const QFileDevice &file);
// The system's error number in words: "the disk is full" for ENOSPC, else the
// system's text.
QString ofErrno(int error);

} // namespace FileReason
