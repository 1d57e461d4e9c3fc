/*
 * Decides pass by pass which of two channels is imaged and writes the answer into the caller's
 * ExperimentState. The step, ratio and cycle counter live in that state, the pass count,
 * last-taken passes and Start periods in the object, so start must set both before choose reads
 * them. choose follows the counter or, where that does not fit the periods, the passes elapsed
 * since a channel was last taken. imagesOver replays these decisions on a private state and
 * schedule, so counting leaves a running experiment untouched.
 */
#include "experiment/ChannelSchedule.h"

#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "experiment/ExperimentState.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString word(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

ChannelSchedule::ChannelSchedule()
    : m_told([this](const QString &line) { m_warnings << line; })
{}

bool ChannelSchedule::takenAgain(const std::optional<int> &last, double step, double period) const
{
    if (!last)
        return true;
    constexpr double eps = 1e-9;
    // With a step of 10 s and a period of 25 s, a channel taken at pass 0 is refused at pass 2 (20
    // s) and taken at pass 3 (30 s). The tolerance keeps a product rounded just below the period
    // from costing an extra pass.
    return (m_passes - *last) * step >= period * (1 - eps);
}

ChannelSchedule::Images ChannelSchedule::imagesOver(bool dia, bool epi, double diaPeriod,
                                                    double epiPeriod, double passes)
{
    constexpr double mostCounted = 100000;
    // The end test follows the pass: fewer than one pass still makes one.
    const double n = std::isnan(passes) ? 1.0 : std::max(1.0, std::floor(passes));
    // Capping before the cast keeps a huge pass count from overflowing int.
    const int counted = int(std::min(n, mostCounted));
    ExperimentState state;
    ChannelSchedule schedule;
    schedule.start(state, dia, epi, diaPeriod, epiPeriod);
    Images images;
    for (int pass = 0; pass < counted; ++pass) {
        if (dia && epi)
            schedule.choose(state, diaPeriod, epiPeriod);
        images.dia += state.diaOn == 1 ? 1 : 0;
        images.epi += state.epiOn == 1 ? 1 : 0;
    }
    // For 250000 passes the loop counts 100000 and the scale is 2.5; up to the cap it is 1.
    const double scale = n / counted;
    return {images.dia * scale, images.epi * scale};
}

bool ChannelSchedule::isWholeRatio(double ratio)
{
    // An infinite ratio gives NaN here and so counts as not whole.
    return std::fabs(ratio - std::round(ratio)) < 1e-9;
}

void ChannelSchedule::start(ExperimentState &s, bool dia, bool epi, double diaPeriod,
                            double epiPeriod)
{
    m_passes = 0;
    m_told.clear();
    m_startDia = diaPeriod;
    m_startEpi = epiPeriod;
    m_lastDia.reset();
    m_lastEpi.reset();
    if (dia && epi) {
        if (epiPeriod == diaPeriod) {
            s.baseInterval = diaPeriod;
            s.periodRatio = 1;
        } else if (epiPeriod < diaPeriod) {
            s.baseInterval = epiPeriod;
            s.periodRatio = diaPeriod / epiPeriod;
        } else {
            s.baseInterval = diaPeriod;
            s.periodRatio = epiPeriod / diaPeriod;
        }
        s.diaOn = 1;
        s.epiOn = 1;
    } else if (dia) {
        s.baseInterval = diaPeriod;
        s.periodRatio = 1;
        s.diaOn = 1;
        s.epiOn = 0;
    } else {
        s.baseInterval = epiPeriod;
        s.periodRatio = 1;
        s.diaOn = 0;
        s.epiOn = 1;
    }
    // One short of the ratio, so the first pass completes a cycle and takes both channels.
    s.cycleCounter = s.periodRatio - 1;
}

ChannelSchedule::Pass ChannelSchedule::choose(ExperimentState &s, double diaPeriod,
                                              double epiPeriod)
{
    Pass out;
    const double ratio = TextNumber::roundHalfEven(s.periodRatio);
    const double counter = TextNumber::roundHalfEven(s.cycleCounter);
    // When the counter is not followed, this value serves only the timing lines.
    const double m = ratio == 0.0 ? 0.0 : std::fmod(counter, ratio);
    const double k = m + 1;

    bool dia = false;
    bool epi = false;
    const bool periodsOfStart = diaPeriod == m_startDia && epiPeriod == m_startEpi;
    if (isWholeRatio(s.periodRatio) && periodsOfStart) {
        // Periods of 10 s and 30 s start with a counter of 2, so k is 3 and 10 * 3 / 30 reaches 1:
        // both are taken. The next two passes give 1/3 and 2/3, so the slower one waits.
        dia = diaPeriod > 0 && s.baseInterval * k / diaPeriod >= 1;
        epi = epiPeriod > 0 && s.baseInterval * k / epiPeriod >= 1;
    } else {
        const bool diaFaster = diaPeriod <= epiPeriod;
        dia = diaFaster || takenAgain(m_lastDia, s.baseInterval, diaPeriod);
        epi = !diaFaster || takenAgain(m_lastEpi, s.baseInterval, epiPeriod);
        if (!periodsOfStart && diaPeriod > 0 && epiPeriod > 0) {
            const QString periods = NumberText::general(diaPeriod) + u' '
                                    + NumberText::general(epiPeriod);
            m_told.fail(QStringLiteral("periods changed"),
                        QStringLiteral("Warning: periods changed to Dia %1 s and Epi %2 s; "
                                       "the slower channel is taken once its period has "
                                       "passed since it was last taken")
                            .arg(NumberText::general(diaPeriod), NumberText::general(epiPeriod)),
                        periods);
        }
    }
    // A period box that no longer reads as a positive number cannot pace its channel:
    // take it at every pass rather than never.
    if (diaPeriod <= 0) {
        dia = true;
        m_told.fail(QStringLiteral("dia period"),
                    QStringLiteral("Warning: Dia period is not above 0 s, Dia taken at every pass"));
    }
    if (epiPeriod <= 0) {
        epi = true;
        m_told.fail(QStringLiteral("epi period"),
                    QStringLiteral("Warning: Epi period is not above 0 s, Epi taken at every pass"));
    }
    out.warnings = std::exchange(m_warnings, {});
    s.diaOn = dia ? 1 : 0;
    s.epiOn = epi ? 1 : 0;
    // Recorded on the counter's path too, so a change of periods in mid-run finds when each
    // channel was last taken.
    if (dia)
        m_lastDia = m_passes;
    if (epi)
        m_lastEpi = m_passes;

    const QString head = QStringLiteral("mult : ") + NumberText::general(s.periodRatio)
                         + QStringLiteral(" mod : ") + NumberText::general(m)
                         + QStringLiteral(" bool : ");
    out.timingLines << head + word(dia) << head + word(epi)
                    << QStringLiteral(" Dia : ") + QString::number(s.diaOn)
                           + QStringLiteral(" Epi : ") + QString::number(s.epiOn);
    // Advances even when the counter was not followed, so a return to the periods of Start rejoins
    // the original cycle.
    s.cycleCounter += 1;
    ++m_passes;
    return out;
}
