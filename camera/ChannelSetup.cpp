#include "camera/ChannelSetup.h"

#include "camera/CameraDriver.h"
#include "camera/StatusLog.h"
#include "common/TextNumber.h"

#include <QRegularExpression>

#include <limits>

namespace BoxValues {

std::int32_t bounded(const QString &text, std::int32_t low, std::int32_t high)
{
    const double value = TextNumber::roundHalfEven(TextNumber::numericValue(text));
    if (value >= low && value <= high)
        return std::int32_t(value);
    return value < low ? low : high;
}

std::int32_t bounded(const QString &text, const QString &what, std::int32_t low,
                     std::int32_t high, StatusLog &log)
{
    const double value = TextNumber::roundHalfEven(TextNumber::numericValue(text));
    const std::int32_t bound = bounded(text, low, high);
    if (value == bound)
        return bound;
    // One pass over the placeholders: a '%' the operator typed stays as typed.
    log.PrintStatusMsg(QStringLiteral("Warning: %1 \"%2\" is outside %3 to %4; %5 used")
                           .arg(what, text.trimmed(), QString::number(low),
                                QString::number(high), QString::number(bound)));
    return bound;
}

std::int32_t whole32(const QString &text, const QString &what, StatusLog &log)
{
    return bounded(text, what, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), log);
}

std::optional<std::int32_t> wholeNumberText(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace BoxValues

ChannelSetup::ChannelSetup(CameraDriver &driver, StatusLog &log)
    : m_driver(driver)
    , m_log(log)
{}

double ChannelSetup::exposureMs(const ChannelSettings &settings)
{
    const double ms = TextNumber::numericValue(settings.exposure);
    // Negative exposures go to the camera as typed: it refuses them with a line.
    if (!(ms > LongestExposureMs))
        return ms;
    m_log.PrintStatusMsg(QStringLiteral("Warning: %1 exposure \"%2\" is over %3 ms; %3 ms used")
                             .arg(settings.channel, settings.exposure.trimmed(),
                                  QString::number(LongestExposureMs)));
    return LongestExposureMs;
}

std::int32_t ChannelSetup::binning(const QString &text, const QString &what,
                                   std::int32_t detectorSide, const QString &unit)
{
    const std::int32_t bin = BoxValues::whole32(text, what, m_log);
    // Unknown before the detector was read; the camera then refuses every image anyway.
    if (detectorSide <= 0 || bin <= detectorSide)
        return bin;
    m_log.PrintStatusMsg(QStringLiteral("Warning: %1 \"%2\" is over the detector's %3 %4; %3 used")
                             .arg(what, text.trimmed(), QString::number(detectorSide), unit));
    return detectorSide;
}

void ChannelSetup::apply(const ChannelSettings &settings)
{
    m_exposure = exposureMs(settings) / 1000.0;
    m_hbin = binning(settings.hbin, QStringLiteral("H-Binning"), m_driver.detectorWidth(),
                     QStringLiteral("columns"));
    m_vbin = binning(settings.vbin, QStringLiteral("V-Binning"), m_driver.detectorHeight(),
                     QStringLiteral("rows"));
    if (settings.emGainOn) {
        m_emGain = BoxValues::whole32(settings.emGain, QStringLiteral("EM Gain"), m_log);
        const auto mode = BoxValues::wholeNumberText(settings.emType);
        if (mode && *mode >= 0 && *mode <= 3) {
            m_emMode = *mode;
        } else {
            m_log.PrintStatusMsg(QStringLiteral("Error: EM type \"%1\" is not a whole number "
                                                "from 0 to 3; EM gain mode not changed")
                                     .arg(settings.emType));
        }
    } else {
        m_emGain = 0;
    }
    const QString modeText = m_emMode ? QString::number(*m_emMode) : QString();
    m_log.PrintStatusMsg(modeText + QStringLiteral("   ") + QString::number(m_emGain));

    m_driver.setEMGainMode(m_emMode.value_or(0));
    m_driver.setEMCCDGain(m_emGain);
    m_driver.setShutter();
    if (!m_driver.vbSetExposureTime(float(m_exposure)))
        return;
    m_driver.vbSetImage(m_hbin, m_vbin);
}
