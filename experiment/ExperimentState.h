#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The values an experiment is made of while it runs, shared by the main window, the
// scheduler, the acquisition pass and the medium-switch schedule. Values that are not
// set yet are empty optionals: they read as 0 in arithmetic, as empty text when
// joined into text and as the earliest date-time in comparisons.
struct ExperimentState
{
    int expRunning = 0;
    std::optional<QDateTime> nextAcquTime;
    int iteration = 0;
    int posIndex = 0;
    QString expBasePath;
    double baseInterval = 0.0;
    double periodRatio = 0.0;
    double cycleCounter = 0.0;
    int diaOn = 0;
    int epiOn = 0;
    std::optional<int> initialMedium;
    std::optional<int> currentMedium;
    std::optional<QDateTime> lastSwitchTime;
    std::optional<QDateTime> nextSwitchTime;
    QString imageTimeStamp;

    // "now is strictly later than t", with a t that is not set counting as the earliest
    // date-time.
    static bool isLater(const QDateTime &now, const std::optional<QDateTime> &t)
    {
        return !t || now > *t;
    }
};
