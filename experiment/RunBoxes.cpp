/*
 * Holds a run's five number boxes as texts and decides at each pass whether an edited text
 * replaces the held one. takeUp copies the boxes and turns the copies on, follow compares them
 * with the panel, and the getters at the end return the copy while a run is on and the panel's
 * text otherwise. Since a copy changes only in takeUp and follow, an edit made between two passes
 * stays out of the run until the next follow.
 */
#include "experiment/RunBoxes.h"

#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "experiment/Experiment.h"

#include <cmath>
#include <limits>

namespace {

// A long paste is shown by its start.
QString shown(const QString &text)
{
    return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
}

} // namespace

RunBoxes::RunBoxes(ExperimentPanel &panel, std::function<void(const QString &line)> notes)
    : m_panel(panel)
    , m_notes(std::move(notes))
{}

QString RunBoxes::live(Box box) const
{
    switch (box) {
    case DiaPeriod:
        return m_panel.diaPeriodText();
    case EpiPeriod:
        return m_panel.epiPeriodText();
    case Iterations:
        return m_panel.iterationsText();
    case Medium1Period:
        return m_panel.mediumPeriodText(1);
    case Medium2Period:
        return m_panel.mediumPeriodText(2);
    case BoxCount:
        break;
    }
    return {};
}

// The texts are copied unchecked, so follow judges only later edits. Clearing m_told lets a slip
// already told in an earlier run be told again.
void RunBoxes::takeUp()
{
    for (int b = 0; b < BoxCount; ++b) {
        m_taken[b] = live(Box(b));
        m_told[b].clear();
    }
    m_running = true;
}

void RunBoxes::follow(int pass, const QString &now)
{
    if (!m_running)
        return;
    struct Rule
    {
        Box box;
        QString name;
        QString unit;   // " s", " min" or none
        QString needs;  // what a usable text is, for the line
        double least;   // the smallest value taken (above it for the periods)
        bool above;
        // The largest taken: a channel's period, as Start takes it; the others are
        // bounded by their readers, with their own lines.
        double most = std::numeric_limits<double>::infinity();
    };
    const Rule rules[] = {
        {DiaPeriod, QStringLiteral("Dia period"), QStringLiteral(" s"),
         QStringLiteral("a number of seconds"), 0, true, Experiment::LongestPeriodSeconds},
        {EpiPeriod, QStringLiteral("Epi period"), QStringLiteral(" s"),
         QStringLiteral("a number of seconds"), 0, true, Experiment::LongestPeriodSeconds},
        {Iterations, QStringLiteral("Iterations"), QString(),
         QStringLiteral("a number of passes"), 1, false},
        {Medium1Period, QStringLiteral("Medium 1 period"), QStringLiteral(" min"),
         QStringLiteral("a number of minutes"), 0, true},
        {Medium2Period, QStringLiteral("Medium 2 period"), QStringLiteral(" min"),
         QStringLiteral("a number of minutes"), 0, true},
    };
    for (const Rule &r : rules) {
        const QString text = live(r.box);
        QString &had = m_taken[r.box];
        // Texts are compared, not values, so "10" edited to "10.0" counts as a change. Going back
        // to the held text also forgets the slip, and the same slip typed later is told anew.
        if (text == had) {
            m_told[r.box].clear();
            continue;
        }
        const double value = TextNumber::numericValue(text);
        // With least 0 and above set, 0 is refused and 0.5 passes; Iterations has least 1 without
        // above, so 1 itself passes.
        const bool usable = TextNumber::startsWithNumber(text) && !std::isnan(value)
                            && (r.above ? value > r.least : value >= r.least) && value <= r.most;
        if (!usable) {
            // Remembering the refused text keeps a lasting slip from adding a line at every pass;
            // a different unusable text is told again.
            if (m_told[r.box] != text) {
                m_told[r.box] = text;
                m_panel.addInfo(r.name + QStringLiteral(" \"")
                                + shown(text) + QStringLiteral("\" is not ") + r.needs
                                + QStringLiteral("; ")
                                + NumberText::general(TextNumber::numericValue(had)) + r.unit
                                + QStringLiteral(" kept"));
            }
            continue;
        }
        // had refers into m_taken, so from here the getters give the new text.
        had = text;
        m_told[r.box].clear();
        const QString line = r.name + QStringLiteral(" changed to ") + NumberText::general(value)
                             + r.unit + QStringLiteral(" at pass ") + QString::number(pass);
        m_panel.addInfo(line);
        m_notes(line + QStringLiteral(" - ") + now);
    }
}

QString RunBoxes::diaPeriodText() const
{
    return taken(DiaPeriod);
}

QString RunBoxes::epiPeriodText() const
{
    return taken(EpiPeriod);
}

QString RunBoxes::iterationsText() const
{
    return taken(Iterations);
}

QString RunBoxes::mediumPeriodText(int med) const
{
    // Any med other than 1 reads medium 2's period.
    return taken(med == 1 ? Medium1Period : Medium2Period);
}
