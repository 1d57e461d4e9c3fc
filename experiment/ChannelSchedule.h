#pragma once

#include <QString>
#include <QStringList>

struct ExperimentState;

// Which channels a pass takes when both are on. Start sets the time-lapse step (the
// shorter period) and the period ratio; each pass then takes the faster channel and,
// when their periods are whole multiples of each other, the slower one at passes 1,
// R + 1, 2R + 1, ... through the cycle counter. For periods that are not whole
// multiples the counter alone would never (or too seldom) reach the slower period, so
// the slower channel is taken at pass 1 and then at the first pass at which its
// period has passed, counted in time-lapse steps since the first pass.
class ChannelSchedule
{
public:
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

private:
    int m_passes = 0; // passes chosen since Start
    bool m_warnedDia = false;
    bool m_warnedEpi = false;
};
