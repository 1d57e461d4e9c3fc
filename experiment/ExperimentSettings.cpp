/*
 * Holds the experiment's box texts, ticks and message lines as plain values and signals what a
 * window has to show again. A single edit goes into m_values without a signal, since the box it
 * came from already shows it. setValues and restoreSettings replace the whole set and then emit
 * settingsRestored, so the boxes can be filled afresh. Texts are kept as typed and not checked
 * here.
 */
#include "experiment/ExperimentSettings.h"

ExperimentSettings::ExperimentSettings(QObject *parent)
    : QObject(parent)
{}

ExperimentSettings::Values ExperimentSettings::defaults()
{
    Values v;
    v.diaPeriod = QStringLiteral("60");
    v.epiPeriod = QStringLiteral("60");
    v.iterations = QStringLiteral("1");
    v.subsets = QStringLiteral("1");
    v.medium1Name = QStringLiteral("YPD");
    v.medium1Period = QStringLiteral("240");
    v.medium2Name = QStringLiteral("SD +Leu+Met+Ura");
    v.medium2Period = QStringLiteral("240");
    return v;
}

void ExperimentSettings::setValues(const Values &values)
{
    m_values = values;
    Q_EMIT settingsRestored(std::nullopt);
}

void ExperimentSettings::setMediumName(int med, const QString &text)
{
    (med == 1 ? m_values.medium1Name : m_values.medium2Name) = text;
}

void ExperimentSettings::setMediumPeriod(int med, const QString &text)
{
    (med == 1 ? m_values.medium1Period : m_values.medium2Period) = text;
}

void ExperimentSettings::setSwitchSubset(int subset, bool ticked)
{
    // Subsets count from 1 and the array from 0: subset 3 goes to index 2, while 0 or 4 is dropped
    // instead of written outside the array.
    if (subset >= 1 && subset <= 3)
        m_values.switchSubset[subset - 1] = ticked;
}

Experiment::StartTexts ExperimentSettings::startTexts() const
{
    return {m_values.experimentName, m_values.remarks, m_values.subsets};
}

QStringList ExperimentSettings::lines() const
{
    return QStringList(m_lines.begin(), m_lines.end());
}

QString ExperimentSettings::mediumName(int med) const
{
    return med == 1 ? m_values.medium1Name : m_values.medium2Name;
}

QString ExperimentSettings::mediumPeriodText(int med) const
{
    return med == 1 ? m_values.medium1Period : m_values.medium2Period;
}

bool ExperimentSettings::switchSubsetTicked(int subset) const
{
    return subset >= 1 && subset <= 3 && m_values.switchSubset[subset - 1];
}

void ExperimentSettings::setChannelBoxesEnabled(bool enabled)
{
    m_channelBoxesEnabled = enabled;
    Q_EMIT channelBoxesEnabledChanged(enabled);
}

void ExperimentSettings::addInfo(const QString &line)
{
    m_lines.push_back(line);
    // With 5000 lines kept, the next one pushes out the oldest, so a long run does not grow the
    // list without end.
    if (m_lines.size() > std::size_t(KeptLines))
        m_lines.pop_front();
    Q_EMIT infoAdded(line);
}

void ExperimentSettings::restoreSettings(const ExperimentRecord::Settings &settings,
                                         std::optional<int> initialMedium)
{
    m_values = settings;
    Q_EMIT settingsRestored(initialMedium);
}
