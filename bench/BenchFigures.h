#pragma once

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <vector>

// Figures the timing programs share.
namespace BenchFigures {

// The process's resident memory, MB; 0 where the system does not tell it.
inline double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The value below which the share q of the values lie (the nearest rank).
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(q * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The system's load averages over 1, 5 and 15 minutes, as it words them, and the threads
// runnable at this instant of all it has (the averages lag a load of a few seconds); every
// figure taken on a shared machine is shown with them.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unknown");
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 4 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] + " (runnable "
                                    + fields[3] + ')'
                              : QByteArrayLiteral("unknown");
}

} // namespace BenchFigures
