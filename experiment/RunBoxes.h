#pragma once

#include "experiment/ExperimentPanel.h"

#include <QString>

#include <array>
#include <functional>

// The main window's boxes as a running experiment reads them. Read live, as always, but
// a slip never changes a run without a word: at each pass a box whose text the run
// cannot use (a period that is not a number of seconds above 0, Iterations below 1 or
// not a number, a medium period that is not a number of minutes above 0) keeps the value
// the run had, with a line; a change the run takes up is written to the notes file with
// the pass and the time. While no experiment runs, every read is the box's text.
class RunBoxes final : public ExperimentPanel
{
public:
    // notes appends a line to the running experiment's notes file.
    RunBoxes(ExperimentPanel &panel, std::function<void(const QString &line)> notes);

    // The run takes the boxes as they stand (Start, a resume); reads follow the run.
    void takeUp();
    // Reads follow the boxes again: no experiment runs.
    void letGo() { m_running = false; }
    // At a pass that falls due: each box checked against what the run has. `pass` is
    // the number of the pass about to be made; `now` words the notes line's time.
    void follow(int pass, const QString &now);

    bool diaTicked() const override { return m_panel.diaTicked(); }
    bool epiTicked() const override { return m_panel.epiTicked(); }
    QString diaPeriodText() const override;
    QString epiPeriodText() const override;
    QString iterationsText() const override;
    bool mediumSwitchOn() const override { return m_panel.mediumSwitchOn(); }
    QString mediumName(int med) const override { return m_panel.mediumName(med); }
    QString mediumPeriodText(int med) const override;
    bool switchSubsetTicked(int subset) const override
    {
        return m_panel.switchSubsetTicked(subset);
    }
    void setChannelBoxesEnabled(bool enabled) override { m_panel.setChannelBoxesEnabled(enabled); }
    void addInfo(const QString &line) override { m_panel.addInfo(line); }
    void restoreSettings(const ExperimentRecord::Settings &settings,
                         std::optional<int> initialMedium) override
    {
        m_panel.restoreSettings(settings, initialMedium);
    }

private:
    enum Box { DiaPeriod, EpiPeriod, Iterations, Medium1Period, Medium2Period, BoxCount };
    QString live(Box box) const;
    QString taken(Box box) const { return m_running ? m_taken[box] : live(box); }

    ExperimentPanel &m_panel;
    std::function<void(const QString &)> m_notes;
    bool m_running = false;
    std::array<QString, BoxCount> m_taken;
    // The unusable text last told for each box, so a slip is told once while it lasts.
    std::array<QString, BoxCount> m_told;
};
