#pragma once

#include <QDateTime>

#include <chrono>
#include <optional>

// When the scheduler's timer must next fire. A pass is due at the first moment the
// clock's whole second is later than the due time, that is one second after it; the
// timer is armed for that instant instead of polling the clock. A wait is never armed
// for more than a second, so a clock that is set forward or back while a pass is
// awaited is followed within a second.
namespace PassTiming {

inline constexpr std::chrono::milliseconds longestWait{1000};

// The wait from nowMs (milliseconds since the epoch, to the millisecond) until the
// pass due after `due` may start: 0 when it may start now or no due time is set.
std::chrono::milliseconds untilDue(qint64 nowMs, const std::optional<QDateTime> &due);

} // namespace PassTiming
