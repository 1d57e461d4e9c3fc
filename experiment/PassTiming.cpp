/*
 * Turns a due time into the wait for a timer, capped at longestWait.
 */
#include "experiment/PassTiming.h"

#include <algorithm>

namespace PassTiming {

std::chrono::milliseconds untilDue(qint64 nowMs, const std::optional<QDateTime> &due)
{
    if (!due || !due->isValid())
        return std::chrono::milliseconds(0);
    // Due 12:00:00.000 and now 12:00:00.400 give 600 ms.
    const qint64 startsAt = due->toMSecsSinceEpoch() + 1000;
    if (startsAt <= nowMs)
        return std::chrono::milliseconds(0);
    return std::min(std::chrono::milliseconds(startsAt - nowMs), longestWait);
}

} // namespace PassTiming
