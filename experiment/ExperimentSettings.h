#pragma once

#include "experiment/Experiment.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/WatchSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// The main window's settings, free of widgets: every box an experiment reads, held as
// typed, and the message list's lines. The experiment reads them at the moment each step
// needs them, so a box edited during a run counts from the next read; the main window
// writes into them as its boxes change and shows what they hold and what they say.
class ExperimentSettings : public QObject, public ExperimentPanel
{
    Q_OBJECT

public:
    using Values = ExperimentRecord::Settings;

    // The lines kept for a window made later, or a reader with none; the oldest go first.
    static constexpr int KeptLines = 5000;

    explicit ExperimentSettings(QObject *parent = nullptr);

    // The boxes' default texts.
    static Values defaults();

    const Values &values() const { return m_values; }
    // Replaces them all, shown in the window (settingsRestored).
    void setValues(const Values &values);
    void setDia(bool on) { m_values.dia = on; }
    void setEpi(bool on) { m_values.epi = on; }
    void setDiaPeriod(const QString &text) { m_values.diaPeriod = text; }
    void setEpiPeriod(const QString &text) { m_values.epiPeriod = text; }
    void setIterations(const QString &text) { m_values.iterations = text; }
    void setExperimentName(const QString &text) { m_values.experimentName = text; }
    void setRemarks(const QString &text) { m_values.remarks = text; }
    void setSubsets(const QString &text) { m_values.subsets = text; }
    void setMediumSwitch(bool on) { m_values.mediumSwitch = on; }
    // med is 1 or 2.
    void setMediumName(int med, const QString &text);
    void setMediumPeriod(int med, const QString &text);
    // subset is 1, 2 or 3.
    void setSwitchSubset(int subset, bool ticked);

    // "Hold medium switches while paused": read when a pause takes effect.
    bool holdMediumWhilePaused() const { return m_holdMediumWhilePaused; }
    void setHoldMediumWhilePaused(bool hold) { m_holdMediumWhilePaused = hold; }

    // What Start writes as typed.
    Experiment::StartTexts startTexts() const;

    // Whether the run is watched from afar; never part of the values above, which the
    // state file keeps.
    const WatchSettings &watch() const { return m_watch; }
    void setWatch(const WatchSettings &watch) { m_watch = watch; }
    void setNotifyUrl(const QString &text) { m_watch.notifyUrl = text; }
    void setStatusPage(bool on) { m_watch.statusPage = on; }
    void setStatusPort(const QString &text) { m_watch.statusPort = text; }

    bool channelBoxesEnabled() const { return m_channelBoxesEnabled; }
    // The newest lines of the message list, oldest first.
    QStringList lines() const;

    // The panel the experiment reads and tells.
    bool diaTicked() const override { return m_values.dia; }
    bool epiTicked() const override { return m_values.epi; }
    QString diaPeriodText() const override { return m_values.diaPeriod; }
    QString epiPeriodText() const override { return m_values.epiPeriod; }
    QString iterationsText() const override { return m_values.iterations; }
    bool mediumSwitchOn() const override { return m_values.mediumSwitch; }
    QString mediumName(int med) const override;
    QString mediumPeriodText(int med) const override;
    bool switchSubsetTicked(int subset) const override;
    void setChannelBoxesEnabled(bool enabled) override;
    void addInfo(const QString &line) override;
    void restoreSettings(const ExperimentRecord::Settings &settings,
                         std::optional<int> initialMedium) override;

Q_SIGNALS:
    void infoAdded(const QString &line);
    void channelBoxesEnabledChanged(bool enabled);
    // The values were replaced as a whole; initialMedium is the option to show, none
    // when neither.
    void settingsRestored(std::optional<int> initialMedium);

private:
    Values m_values = defaults();
    WatchSettings m_watch;
    bool m_channelBoxesEnabled = true;
    bool m_holdMediumWhilePaused = false;
    std::deque<QString> m_lines;
};
