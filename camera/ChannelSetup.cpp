/*
 * Turns the texts of a channel's boxes into numbers the camera can be sent, and sends them. The
 * BoxValues functions read one text each, bounding it to a range or refusing it.
 * ChannelSetup::apply reads exposure, binning and EM gain, keeps them in members for the getters,
 * then passes them to the CameraDriver and reports a refusal. The EM gain mode outlives a call, so
 * what is sent can depend on a channel set up earlier.
 */
#include "camera/ChannelSetup.h"

#include "camera/CameraDriver.h"
#include "camera/StatusLog.h"
#include "common/BoundedNumber.h"
#include "common/TextNumber.h"

#include <limits>

namespace BoxValues {

std::int32_t bounded(const QString &text, std::int32_t low, std::int32_t high)
{
    const double value = TextNumber::roundHalfEven(TextNumber::numericValue(text));
    // Rounding comes before the range check: with a range of 0 to 10, "10.4" becomes 10 and
    // passes, while "11" is answered with 10.
    if (value >= low && value <= high)
        return std::int32_t(value);
    return value < low ? low : high;
}

std::int32_t bounded(const QString &text, const QString &what, std::int32_t low,
                     std::int32_t high, StatusLog &log)
{
    const BoundedNumber number = BoundedNumber::read(text, what, low, high);
    if (number.wasBounded())
        log.PrintStatusMsg(number.line);
    return std::int32_t(number.value);
}

std::int32_t whole32(const QString &text, const QString &what, StatusLog &log)
{
    return bounded(text, what, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), log);
}

std::optional<std::int32_t> wholeNumberText(const QString &text)
{
    // Digits only, a sign before them and spaces around allowed: read once an image.
    const QString trimmed = text.trimmed();
    // The index of the first digit. An empty text or a lone sign has nothing from there on and is
    // refused; "-2" has its digit at index 1.
    const qsizetype first = trimmed.startsWith(u'+') || trimmed.startsWith(u'-') ? 1 : 0;
    if (trimmed.size() == first)
        return std::nullopt;
    for (qsizetype i = first; i < trimmed.size(); ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Reading 64 bits lets a number just past the 32-bit range be seen and refused instead of
    // wrapping; one too long even for 64 bits clears ok.
    const qlonglong value = trimmed.toLongLong(&ok);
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

double ChannelSetup::exposureMs(const ChannelSettings &settings, QStringList &bounds)
{
    // Negative exposures go to the camera as typed: it refuses them with a line.
    const BoundedNumber ms = BoundedNumber::read(
        settings.exposure, settings.channel + QStringLiteral(" exposure"),
        std::numeric_limits<std::int32_t>::min(), LongestExposureMs, QStringLiteral("ms"));
    if (ms.wasBounded()) {
        m_log.PrintStatusMsg(ms.line);
        bounds << ms.line;
    }
    return ms.value;
}

std::int32_t ChannelSetup::binning(const QString &text, const QString &what,
                                   std::int32_t detectorSide, const QString &unit,
                                   QStringList &bounds)
{
    // Unknown before the detector was read; the camera then refuses every image anyway.
    const double most = detectorSide > 0 ? detectorSide : std::numeric_limits<std::int32_t>::max();
    // The lower bound is only the 32-bit minimum, so zero and negative binnings are passed on as
    // typed; GenICamCamera::SetImage refuses those below 1.
    const BoundedNumber bin = BoundedNumber::read(
        text, what, std::numeric_limits<std::int32_t>::min(), most, detectorSide > 0 ? unit : QString());
    if (bin.wasBounded()) {
        m_log.PrintStatusMsg(bin.line);
        bounds << bin.line;
    }
    return std::int32_t(bin.value);
}

ChannelSetup::Taken ChannelSetup::apply(const ChannelSettings &settings)
{
    Taken taken;
    const double ms = exposureMs(settings, taken.bounds);
    taken.exposureMs = std::int32_t(ms);
    // Derived from the same whole milliseconds that Taken reports: 250 gives 0.25 s.
    m_exposure = ms / 1000.0;
    m_hbin = binning(settings.hbin, QStringLiteral("H-Binning"), m_driver.detectorWidth(),
                     QStringLiteral("columns"), taken.bounds);
    m_vbin = binning(settings.vbin, QStringLiteral("V-Binning"), m_driver.detectorHeight(),
                     QStringLiteral("rows"), taken.bounds);
    if (settings.emGainOn) {
        m_emGain = BoxValues::whole32(settings.emGain, QStringLiteral("EM Gain"), m_log);
        const auto mode = BoxValues::wholeNumberText(settings.emType);
        // A refused type leaves the mode as it was, but the gain read above is still sent.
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

    // Until a mode has been taken, 0 is sent, while the log line above shows a blank in its place.
    m_driver.setEMGainMode(m_emMode.value_or(0));
    m_driver.setEMCCDGain(m_emGain);
    m_driver.setShutter();
    taken.ok = m_driver.vbSetExposureTime(float(m_exposure))
               && m_driver.vbSetImage(m_hbin, m_vbin);
    if (!taken.ok) {
        // The && stops at the first refusal, so code and words belong to the call that failed.
        taken.code = m_driver.lastCode();
        taken.words = m_driver.lastMessage();
    }
    return taken;
}
