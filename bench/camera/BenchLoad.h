#pragma once

#include <QStringList>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// A load of the timing program's own, as a stress tool makes one: threads that keep a
// processor busy each, beside what is measured, until the load is destroyed.
class BenchLoad
{
public:
    explicit BenchLoad(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, i] {
                double x = 1.0 + i;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 10000; ++k)
                        x = std::sqrt(x * x + 1.0) - 0.5;
                }
                m_sink.store(x, std::memory_order_relaxed);
            });
        }
    }
    ~BenchLoad()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    BenchLoad(const BenchLoad &) = delete;
    BenchLoad &operator=(const BenchLoad &) = delete;

    int threads() const { return int(m_threads.size()); }

    // The number after --load among the arguments, 0 without one.
    static int fromArguments(const QStringList &arguments)
    {
        const qsizetype at = arguments.indexOf(QStringLiteral("--load"));
        return at >= 0 && at + 1 < arguments.size() ? std::max(0, arguments[at + 1].toInt())
                                                    : 0;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_sink{0.0};
    std::vector<std::thread> m_threads;
};
