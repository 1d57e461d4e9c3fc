#pragma once

#include "experiment/ExperimentRecord.h"

#include <QString>

#include <optional>

// What the experiment reads from, and writes to, the main window: its boxes, read at
// the moment each step needs them (a box edited during a run counts from the next
// read), and its message list lstInfo.
class ExperimentPanel
{
public:
    virtual ~ExperimentPanel() = default;

    virtual bool diaTicked() const = 0;
    virtual bool epiTicked() const = 0;
    // Seconds, as typed.
    virtual QString diaPeriodText() const = 0;
    virtual QString epiPeriodText() const = 0;
    virtual QString iterationsText() const = 0;
    virtual bool mediumSwitchOn() const = 0;
    // med is 1 or 2; the period in minutes, as typed.
    virtual QString mediumName(int med) const = 0;
    virtual QString mediumPeriodText(int med) const = 0;
    // subset is 1, 2 or 3: the "Sub #" boxes of the medium switch.
    virtual bool switchSubsetTicked(int subset) const = 0;
    // The channel boxes are locked while an experiment runs.
    virtual void setChannelBoxesEnabled(bool enabled) = 0;

    virtual void addInfo(const QString &line) = 0;

    // The boxes as they stood in an experiment taken up again after the program died.
    virtual void restoreSettings(const ExperimentRecord::Settings &settings,
                                 std::optional<int> initialMedium) = 0;
};
