#pragma once

#include "common/FailureReport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Weighs what an experiment will write against the free space of its folder: once at
// Start for the whole run, and after every pass for the next two passes. The free
// space comes through a query the guard is given, so tests feed numbers.
class DiskGuard
{
public:
    // Free bytes of the volume that holds the folder; nullopt when it cannot be told.
    using FreeSpace = std::function<std::optional<std::int64_t>(const QString &folder)>;

    // A frame of 16-bit pixels plus the file's header and tags. The frame is the one the
    // camera reports for the channel when its window is open (opening it at Start would
    // move the current folder, where the images go); 512 x 512 until then.
    static constexpr int DefaultFramePixels = 512;
    static constexpr std::int64_t HeaderBytes = 8 * 1024;
    static constexpr std::int64_t ImageBytes =
        std::int64_t(DefaultFramePixels) * DefaultFramePixels * 2 + HeaderBytes;
    static std::int64_t imageBytes(int width, int height);

    // What a run writes: the channels on, their periods and the number of passes.
    struct Run
    {
        int positions = 0;
        bool dia = false;
        bool epi = false;
        double diaPeriod = 0.0;
        double epiPeriod = 0.0;
        double passes = 0.0;
        std::int64_t diaImageBytes = ImageBytes;
        std::int64_t epiImageBytes = ImageBytes;
    };

    explicit DiskGuard(FreeSpace freeSpace = systemFreeSpace());
    DiskGuard(const DiskGuard &) = delete;
    DiskGuard &operator=(const DiskGuard &) = delete;
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }

    // Images per position the channel schedule takes of each channel over `passes`
    // passes, as the schedule itself counts them.
    struct Images
    {
        double dia = 0.0;
        double epi = 0.0;
    };
    static Images imagesFor(const Run &run, double passes);
    static double bytesFor(const Run &run, double passes);

    // At Start: the warning line when the whole run does not fit, empty when it does,
    // and the question whether to start anyway, with the same figures. A folder whose
    // free space cannot be told gives a line of its own, and counts as fitting.
    struct StartCheck
    {
        QString line;
        bool fits = true;
        QString question;
    };
    StartCheck checkStart(const QString &folder, const Run &run) const;

    // After a pass: one warning when the free space falls below what the next two
    // passes need, and again only after it came back and fell again.
    QString checkPass(const QString &folder, const Run &run);
    void reset() { m_low.clear(); }

    // "12.3 GB" from 1 GB up, "40 MB" below it and "0.4 MB" below 10 MB: a tenth of a
    // gigabyte would call a nearly full disk "0.0 GB".
    static QString sizeText(double bytes);
    static FreeSpace systemFreeSpace();

private:
    FreeSpace m_freeSpace;
    // Low space is told once, until there is enough again.
    FailureReport m_low;
    QString m_lowLine;
};
