#include "experiment/ChannelSchedule.h"

#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "experiment/ExperimentState.h"

#include <cmath>

namespace {

QString word(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Has a period of `period` seconds passed at this pass, counted in steps since pass 1?
bool periodPassed(int passIndex, double step, double period)
{
    if (passIndex <= 0)
        return true;
    constexpr double eps = 1e-9;
    const double now = std::floor(passIndex * step / period + eps);
    const double before = std::floor((passIndex - 1) * step / period + eps);
    return now > before;
}

} // namespace

bool ChannelSchedule::isWholeRatio(double ratio)
{
    return std::fabs(ratio - std::round(ratio)) < 1e-9;
}

void ChannelSchedule::start(ExperimentState &s, bool dia, bool epi, double diaPeriod,
                            double epiPeriod)
{
    m_passes = 0;
    m_warnedDia = false;
    m_warnedEpi = false;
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
    s.cycleCounter = s.periodRatio - 1;
}

ChannelSchedule::Pass ChannelSchedule::choose(ExperimentState &s, double diaPeriod,
                                              double epiPeriod)
{
    Pass out;
    const double ratio = TextNumber::roundHalfEven(s.periodRatio);
    const double counter = TextNumber::roundHalfEven(s.cycleCounter);
    const double m = ratio == 0.0 ? 0.0 : std::fmod(counter, ratio);
    const double k = m + 1;

    bool dia = false;
    bool epi = false;
    if (isWholeRatio(s.periodRatio)) {
        dia = diaPeriod > 0 && s.baseInterval * k / diaPeriod >= 1;
        epi = epiPeriod > 0 && s.baseInterval * k / epiPeriod >= 1;
    } else {
        const bool diaFaster = diaPeriod <= epiPeriod;
        dia = diaFaster || periodPassed(m_passes, s.baseInterval, diaPeriod);
        epi = !diaFaster || periodPassed(m_passes, s.baseInterval, epiPeriod);
    }
    // A period box that no longer reads as a positive number cannot pace its channel:
    // take it at every pass rather than never.
    if (diaPeriod <= 0) {
        dia = true;
        if (!m_warnedDia)
            out.warnings << QStringLiteral("Warning: Dia period is not above 0 s, Dia taken at every pass");
        m_warnedDia = true;
    }
    if (epiPeriod <= 0) {
        epi = true;
        if (!m_warnedEpi)
            out.warnings << QStringLiteral("Warning: Epi period is not above 0 s, Epi taken at every pass");
        m_warnedEpi = true;
    }
    s.diaOn = dia ? 1 : 0;
    s.epiOn = epi ? 1 : 0;

    const QString head = QStringLiteral("mult : ") + NumberText::general(s.periodRatio)
                         + QStringLiteral(" mod : ") + NumberText::general(m)
                         + QStringLiteral(" bool : ");
    out.timingLines << head + word(dia) << head + word(epi)
                    << QStringLiteral(" Dia : ") + QString::number(s.diaOn)
                           + QStringLiteral(" Epi : ") + QString::number(s.epiOn);
    s.cycleCounter += 1;
    ++m_passes;
    return out;
}
