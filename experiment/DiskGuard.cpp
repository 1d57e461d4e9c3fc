#include "experiment/DiskGuard.h"

#include <QStorageInfo>

#include <algorithm>
#include <cmath>

DiskGuard::DiskGuard(FreeSpace freeSpace)
    : m_freeSpace(std::move(freeSpace))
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

std::int64_t DiskGuard::imageBytes(double hbin, double vbin)
{
    auto side = [](double bin) {
        const double b = std::isnan(bin) ? 1.0 : std::clamp(bin, 1.0, double(DetectorPixels));
        return std::int64_t(DetectorPixels / std::int64_t(std::llround(b)));
    };
    return side(hbin) * side(vbin) * 2 + HeaderBytes;
}

DiskGuard::Images DiskGuard::imagesFor(const Run &run, double passes)
{
    // The end test follows the pass: fewer than one pass still makes one.
    const double n = std::max(1.0, std::floor(passes));
    Images images;
    if (run.dia && run.epi && run.diaPeriod > 0 && run.epiPeriod > 0) {
        const double ratio = std::max(run.diaPeriod, run.epiPeriod)
                             / std::min(run.diaPeriod, run.epiPeriod);
        const double slower = std::ceil(n / ratio);
        images.dia = run.diaPeriod <= run.epiPeriod ? n : slower;
        images.epi = run.epiPeriod < run.diaPeriod ? n : slower;
        if (run.diaPeriod == run.epiPeriod)
            images.epi = n;
    } else {
        images.dia = run.dia ? n : 0.0;
        images.epi = run.epi ? n : 0.0;
    }
    return images;
}

double DiskGuard::bytesFor(const Run &run, double passes)
{
    const Images images = imagesFor(run, passes);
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
    if (!free)
        return {};
    if (double(*free) >= bytesFor(run, 2)) {
        m_warned = false;
        return {};
    }
    if (m_warned)
        return {};
    m_warned = true;
    return QStringLiteral("Warning: free space is below what the next two passes need (%1 free)")
        .arg(sizeText(double(*free)));
}
