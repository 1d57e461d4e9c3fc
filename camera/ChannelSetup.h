#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class CameraDriver;
class StatusLog;

// Reading the camera window's boxes as the values the camera is sent. A value that
// cannot be sent as typed is bounded to the nearest one that can, and the status log
// says so; a value that has no sensible nearest one is refused (nullopt).
namespace BoxValues {

// The numeric value, to the nearest whole number (halves to even), bounded to
// [low, high].
std::int32_t bounded(const QString &text, std::int32_t low, std::int32_t high);
// The same, with a line in the log when it had to be bounded.
std::int32_t bounded(const QString &text, const QString &what, std::int32_t low,
                     std::int32_t high, StatusLog &log);

// Any whole number that fits 32 bits.
std::int32_t whole32(const QString &text, const QString &what, StatusLog &log);

// A text that is a whole number and nothing else ("3", " -2 "); nullopt otherwise or
// when it does not fit 32 bits.
std::optional<std::int32_t> wholeNumberText(const QString &text);

} // namespace BoxValues

// The camera's imaging channels: transmitted light and fluorescence.
enum class CameraChannel { Dia, Epi };

// One channel's boxes as the channel set-up reads them.
struct ChannelSettings
{
    QString exposure;  // milliseconds
    QString hbin;
    QString vbin;
    bool emGainOn = false;
    QString emGain;
    QString emType;    // "0" to "3"
    QString channel;   // "Dia", "Epi": names the channel in the log's warnings
};

// A channel's binning, each at least 1: its images are the detector divided by it.
struct Binning
{
    std::int32_t h = 1;
    std::int32_t v = 1;
};

// Loads a channel's settings into the camera: EM gain mode and gain, the shutter, the
// exposure, and the binning only when the exposure was accepted. The EM gain mode is
// one value for both channels: a channel with EM gain off sends the mode last taken.
class ChannelSetup
{
public:
    // An hour: far beyond any exposure of a cell, and a typing slip must not have
    // the camera (and the window, which waits for the image) busy for days.
    static constexpr std::int32_t LongestExposureMs = 3600000;
    // A shutter opens in milliseconds; a minute is far more than any needs, and the
    // host waits the delay out blocked.
    static constexpr std::int32_t LongestShutterDelayMs = 60000;

    ChannelSetup(CameraDriver &driver, StatusLog &log);

    // What the camera took: the exposure is sent in whole milliseconds, so an image
    // exposes exactly what its host waits.
    struct Taken
    {
        bool ok = false;
        // The refusal's code and the camera's words for it.
        std::int32_t code = 0;
        QString words;
        std::int32_t exposureMs = 0;
        // The bound lines told in the log while reading the boxes.
        QStringList bounds;
    };
    Taken apply(const ChannelSettings &settings);

    double exposureSeconds() const { return m_exposure; }
    std::int32_t hbin() const { return m_hbin; }
    std::int32_t vbin() const { return m_vbin; }
    std::int32_t emGain() const { return m_emGain; }
    // Unset until a channel with EM gain on has been set up.
    std::optional<std::int32_t> emGainMode() const { return m_emMode; }

private:
    // The exposure box in whole milliseconds, bounded above with a line.
    double exposureMs(const ChannelSettings &settings, QStringList &bounds);
    // A binning box: a 32-bit whole number no larger than the detector's side.
    std::int32_t binning(const QString &text, const QString &what, std::int32_t detectorSide,
                         const QString &unit, QStringList &bounds);

    CameraDriver &m_driver;
    StatusLog &m_log;
    double m_exposure = 0.0;
    std::int32_t m_hbin = 0;
    std::int32_t m_vbin = 0;
    std::int32_t m_emGain = 0;
    std::optional<std::int32_t> m_emMode;
};
