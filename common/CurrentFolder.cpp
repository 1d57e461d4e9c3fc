/*
 * Wraps Qt's process-wide working directory, so a change affects all threads.
 */
#include "common/CurrentFolder.h"

#include <QDir>

namespace CurrentFolder {

QString path()
{
    return QDir::currentPath();
}

bool set(const QString &folder)
{
    return QDir::setCurrent(folder);
}

} // namespace CurrentFolder
