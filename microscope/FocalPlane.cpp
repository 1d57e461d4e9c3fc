#include "microscope/FocalPlane.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The walk is drawn at knots a minute apart and runs straight between them; 2^25
// minutes (64 years) are halved down to the minute.
constexpr qint64 KnotMs = 60 * 1000;
constexpr int Levels = 25;
constexpr std::int64_t LastKnot = std::int64_t(1) << Levels;
constexpr double KnotsPerHour = 60.0;

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A standard normal draw from a hash (Box and Muller's).
double normal(std::uint64_t h)
{
    const double u1 = (double((h >> 11) & ((1ull << 26) - 1)) + 1.0) / double(1ull << 26);
    const double u2 = double(mix(h) >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

} // namespace

double FocalPlane::walk(qint64 sinceMs) const
{
    const double sigma = m_settings.walkPerRootHour;
    if (sigma == 0.0 || sinceMs <= 0)
        return 0.0;
    const qint64 t = std::min<qint64>(sinceMs, LastKnot * KnotMs);
    const std::int64_t knot = std::min<std::int64_t>(t / KnotMs, LastKnot - 1);
    const double fraction = double(t - knot * KnotMs) / KnotMs;
    const std::uint64_t seed = mix(m_settings.seed ^ 0xf0c05ull);
    // The walk at the ends of the interval that holds the knot, narrowed to one minute;
    // a midpoint strays from the mean of its ends by half the spread of its interval.
    std::int64_t lo = 0;
    std::int64_t hi = LastKnot;
    double wlo = 0.0;
    double whi = sigma * std::sqrt(double(LastKnot) / KnotsPerHour) * normal(mix(seed));
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const double spread = 0.5 * sigma * std::sqrt(double(hi - lo) / KnotsPerHour);
        const double wmid = 0.5 * (wlo + whi) + spread * normal(mix(seed + std::uint64_t(mid)));
        if (knot < mid) {
            hi = mid;
            whi = wmid;
        } else {
            lo = mid;
            wlo = wmid;
        }
    }
    return wlo + (whi - wlo) * fraction;
}

double FocalPlane::at(double x, double y, qint64 sinceMs) const
{
    const double hours =
        double(std::clamp<qint64>(sinceMs, 0, LastKnot * KnotMs)) / (3600.0 * 1000.0);
    return m_settings.heightAtOrigin + m_settings.tiltX * x + m_settings.tiltY * y
           + m_settings.steadyPerHour * hours + walk(sinceMs);
}
