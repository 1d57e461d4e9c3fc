#pragma once

#include <QDir>
#include <QString>

// Fixed places of the program: the home folder, start folder of the save dialogs and
// current folder after the camera window's start-up, and the palette file handed to
// the camera library with every save.
struct ProgramPaths
{
    QString home;

    QString palette() const { return QDir(home).filePath(QStringLiteral("GREEN.pal")); }

    // C:\Tessaro on Windows, ~/Tessaro elsewhere.
    static QString defaultHome();
};
