/*
 * Turns a planned run into bytes and compares them with the free space its query reports. Image
 * counts come from ChannelSchedule, are multiplied by positions and frame sizes, and feed both the
 * check at Start and the one after a pass. Only the latter keeps state, in m_low and m_lowLine.
 */
#include "experiment/DiskGuard.h"

#include "experiment/ChannelSchedule.h"

#include <QStorageInfo>

#include <algorithm>
#include <cmath>

namespace {

const QString LowKey = QStringLiteral("low");

} // namespace

DiskGuard::DiskGuard(FreeSpace freeSpace)
    : m_freeSpace(std::move(freeSpace))
    , m_low([this](const QString &line) { m_lowLine = line; })
{}

DiskGuard::FreeSpace DiskGuard::systemFreeSpace()
{
    return [](const QString &folder) -> std::optional<std::int64_t> {
        const QStorageInfo storage(folder);
        if (!storage.isValid() || !storage.isReady())
            return std::nullopt;
        return storage.bytesAvailable();
    };
}

std::int64_t DiskGuard::imageBytes(int width, int height)
{
    // The cast comes first so that the product is formed in 64 bits.
    return std::int64_t(std::max(width, 1)) * std::max(height, 1) * 2 + HeaderBytes;
}

DiskGuard::Images DiskGuard::imagesFor(const Run &run, double passes)
{
    const ChannelSchedule::Images images =
        ChannelSchedule::imagesOver(run.dia, run.epi, run.diaPeriod, run.epiPeriod, passes);
    return {images.dia, images.epi};
}

double DiskGuard::bytesFor(const Run &run, double passes)
{
    const Images images = imagesFor(run, passes);
    // Four positions with 4 Dia and 2 Epi images each, at 532480 bytes an image, need 12779520
    // bytes, worded "13 MB".
    return double(std::max(0, run.positions))
           * (images.dia * double(run.diaImageBytes) + images.epi * double(run.epiImageBytes));
}

QString DiskGuard::sizeText(double bytes)
{
    constexpr double GB = 1e9;
    constexpr double MB = 1e6;
    if (bytes >= GB)
        return QString::number(bytes / GB, 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / MB, 'f', bytes >= 10 * MB ? 0 : 1) + QStringLiteral(" MB");
}

DiskGuard::StartCheck DiskGuard::checkStart(const QString &folder, const Run &run) const
{
    const std::optional<std::int64_t> free = m_freeSpace(folder);
    if (!free)
        return {QStringLiteral("Warning: the free space of %1 cannot be told").arg(folder), true,
                QString()};
    const double needed = bytesFor(run, run.passes);
    if (needed <= double(*free))
        return {};
    const QString need = sizeText(needed);
    const QString has = sizeText(double(*free));
    return {QStringLiteral("Warning: the experiment needs about %1, the folder has %2 free")
                .arg(need, has),
            false,
            QStringLiteral("The images need about %1; the folder has %2 free. Start anyway?")
                .arg(need, has)};
}

QString DiskGuard::checkPass(const QString &folder, const Run &run)
{
    const std::optional<std::int64_t> free = m_freeSpace(folder);
    // An unknown free space leaves the warning state as it was, neither raised nor cleared.
    if (!free)
        return {};
    // The count starts from a fresh schedule, whose first pass takes both channels, so the slower
    // one is included even if the coming passes would skip it.
    if (double(*free) >= bytesFor(run, 2)) {
        m_low.succeed(LowKey);
        return {};
    }
    // m_low fills this line only when it reports; without the clearing, the old warning would be
    // returned again after every pass.
    m_lowLine.clear();
    m_low.fail(LowKey, QStringLiteral("Warning: free space is below what the next two passes "
                                      "need (%1 free)")
                           .arg(sizeText(double(*free))));
    return m_lowLine;
}
