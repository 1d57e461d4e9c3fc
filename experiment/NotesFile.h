#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The lines of the experiment notes file, <base path>_info.txt. Start writes the
// first rows; the first pass and every medium switch append theirs.
namespace NotesFile {

QString fileName(const QString &basePath);

// What Start writes, taken from the windows at the moment of the click. Texts are
// written as typed, not as read numbers.
struct StartRecord
{
    QString experimentName;
    QString basePath;
    QString subsets;
    QDateTime startingTime;
    QString objective;   // microscope window's nose piece selector
    QString lens;        // its lens selector
    QString filterBlock; // its filter block selector
    bool mediumSwitch = false;
    QString medium1Name;
    QString medium1Period;
    QString medium2Name;
    QString medium2Period;
    QString remarks;
    bool dia = false;
    bool epi = false;
    QString diaPeriod;
    QString epiPeriod;
};

QStringList startLines(const StartRecord &record);

QString startAcquisitionLine(const QDateTime &when);
QString initialMediumLine(const QString &mediumName, const QDateTime &switchTime);
QString mediumSwitchedLine(const QString &mediumName, const QDateTime &switchTime);

} // namespace NotesFile
