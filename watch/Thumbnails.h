#pragma once

#include "experiment/ZLog.h"
#include "watch/RunLook.h"

#include <QByteArray>
#include <QCache>
#include <QString>

#include <memory>

// The page's thumbnails: the newest image of a position and channel, its contrast
// stretched, scaled to fit a square of the given side, as PNG made in memory. Kept for
// the next request while that image stays the newest, a few megabytes at most.
class Thumbnails
{
public:
    static constexpr int MostKeptKiB = 8 * 1024;

    explicit Thumbnails(int side);

    // Empty when the run has no such position or channel, or the image cannot be read.
    QByteArray png(const RunFacts &facts, int position, ZLog::Channel channel);

private:
    int m_side;
    QCache<QString, QByteArray> m_kept{MostKeptKiB};
};
