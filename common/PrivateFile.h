#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Files that hold a secret (a webhook's URL, a page's token): readable by their owner
// alone from the moment they exist, written whole under a temporary name and renamed.
namespace PrivateFile {

// Makes the folder (owner only) when missing; false with the reason in *error.
bool makeFolder(const QString &folder, QString *error);
bool write(const QString &path, const QByteArray &bytes, QString *error);

// The first line of a regular file of at most 64 KB that no one but its owner may read
// or write (mode 0600 or stricter); nullopt with the reason in *error otherwise.
std::optional<QString> readFirstLine(const QString &path, QString *error);

} // namespace PrivateFile
