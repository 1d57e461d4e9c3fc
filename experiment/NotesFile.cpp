/*
 * Builds the rows of the notes file as text and leaves the writing to the caller. startLines lays
 * out the opening block, and the other functions each give one row to append later. These strings
 * are also a format that is read back: MediumSwitchReader matches "Start acquisition: ", "Initial
 * medium: " and "<name> - <date time>", so a change of wording here must be made there too.
 */
#include "experiment/NotesFile.h"

#include "common/DateTimeText.h"

namespace NotesFile {

QString fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_info.txt");
}

QStringList startLines(const StartRecord &r)
{
    QStringList lines{
        QStringLiteral("Experiment Notes"),
        QStringLiteral("Experiment Name: ") + r.experimentName,
        QStringLiteral("Directory: ") + r.basePath,
        QStringLiteral("Number of subsets: ") + r.subsets,
        QStringLiteral("Starting time: ") + DateTimeText::dateAndTime(r.startingTime),
        QStringLiteral("objective:") + r.objective,
        r.lens,
        QStringLiteral("Filter block: ") + r.filterBlock,
    };
    if (r.mediumSwitch) {
        lines << QStringLiteral("Medium Switch ON")
              << QStringLiteral("Medium 1: ") + r.medium1Name + QStringLiteral(" - ")
                     + r.medium1Period + QStringLiteral(" min")
              << QStringLiteral("Medium 2: ") + r.medium2Name + QStringLiteral(" - ")
                     + r.medium2Period + QStringLiteral(" min");
    } else {
        lines << QStringLiteral("Medium Switch OFF");
    }
    // Line breaks inside the remarks are written as breaks of the file, CR LF like its
    // other lines; a text box gives them as bare LF.
    QString remarks = r.remarks;
    // The order matters: pairs become one LF first, or "a\r\nb" would turn into two breaks when
    // the lone CR is replaced next. Only then is each LF widened to CR LF.
    remarks.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    remarks.replace(u'\r', u'\n');
    remarks.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    lines << QStringLiteral("Remarks: ") + remarks;
    const QString diaLine = QStringLiteral("Dia period: ") + r.diaPeriod;
    const QString epiLine = QStringLiteral("Epi period: ") + r.epiPeriod;
    // With both lamps off no period row is written at all, not even an "Off" one.
    if (r.dia && r.epi)
        lines << diaLine << epiLine;
    else if (r.dia)
        lines << diaLine << QStringLiteral("Epi Off");
    else if (r.epi)
        lines << epiLine << QStringLiteral("Dia Off");
    return lines;
}

QString startAcquisitionLine(const QDateTime &when)
{
    return QStringLiteral("Start acquisition: ") + DateTimeText::dateAndTime(when);
}

QString initialMediumLine(const QString &mediumName, const QDateTime &switchTime)
{
    // Shares the row format of a later switch, so both are read by one pattern.
    return QStringLiteral("Initial medium: ") + mediumSwitchedLine(mediumName, switchTime);
}

QString mediumSwitchedLine(const QString &mediumName, const QDateTime &switchTime)
{
    return mediumName + QStringLiteral(" - ") + DateTimeText::dateAndTime(switchTime);
}

} // namespace NotesFile
