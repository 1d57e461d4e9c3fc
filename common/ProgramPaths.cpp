/*
 * Picks the home folder at compile time; it only builds the name.
 */
#include "common/ProgramPaths.h"

QString ProgramPaths::defaultHome()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/Tessaro");
#else
    return QDir::home().filePath(QStringLiteral("Tessaro"));
#endif
}
