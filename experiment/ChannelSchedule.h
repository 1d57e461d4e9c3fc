#pragma once

#include "common/FailureReport.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct ExperimentState;

// Which channels a pass takes when both are on. Start sets the time-lapse step (the
// shorter period) and the period ratio; each pass then takes the faster channel and,
// while the periods are those of Start and whole multiples of each other, the slower
// one at passes 1, R + 1, 2R + 1, ... through the cycle counter. For other periods
// (not whole multiples, or changed during the run) the counter alone would never, or
// too seldom, reach the slower period, so the slower channel is taken at the first
// pass at which its period, read at that pass, has passed since it was last taken,
// counted in time-lapse steps.
class ChannelSchedule
{
public:
    ChannelSchedule();
    ChannelSchedule(const ChannelSchedule &) = delete;
    ChannelSchedule &operator=(const ChannelSchedule &) = delete;

    // Start: sets baseInterval, periodRatio, cycleCounter, diaOn and epiOn.
    void start(ExperimentState &state, bool dia, bool epi, double diaPeriod, double epiPeriod);

    struct Pass
    {
        QStringList timingLines; // for the acquisition timing list
        QStringList warnings;    // for the main window's message list
    };
    // One pass with both channels ticked; the periods are the boxes read now. Sets
    // diaOn and epiOn and advances the cycle counter.
    Pass choose(ExperimentState &state, double diaPeriod, double epiPeriod);

    static bool isWholeRatio(double ratio);

    // The images per position each channel gets over `passes` passes, counted by the
    // schedule itself with the periods of Start. Beyond a hundred thousand passes the
    // count of those is carried on in proportion.
    struct Images
    {
        double dia = 0.0;
        double epi = 0.0;
    };
    static Images imagesOver(bool dia, bool epi, double diaPeriod, double epiPeriod,
                             double passes);

private:
    bool takenAgain(const std::optional<int> &last, double step, double period) const;

    int m_passes = 0; // passes chosen since Start
    // Each warning once an experiment; a change of the periods once for each new pair.
    FailureReport m_told;
    QStringList m_warnings;
    double m_startDia = 0.0;
    double m_startEpi = 0.0;
    // The pass (counted from 0) at which each channel was last taken.
    std::optional<int> m_lastDia;
    std::optional<int> m_lastEpi;
};
