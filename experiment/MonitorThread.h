#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread of the run monitor that does its jobs one after the other and that nobody
// ever waits for: the window that owns it may go (the program quit) while a job runs;
// the job ends on its own (told so by a flag of its own), the jobs not begun are
// dropped, and the thread ends then. One long-lived thread rather than one a job, so
// that what the jobs allocate is reused rather than spread over ever new heaps.
class MonitorThread
{
public:
    MonitorThread()
        : m_shared(std::make_shared<Shared>())
    {
        std::thread([shared = m_shared] { run(*shared); }).detach();
    }
    MonitorThread(const MonitorThread &) = delete;
    MonitorThread &operator=(const MonitorThread &) = delete;
    ~MonitorThread()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->quit = true;
            m_shared->jobs.clear();
        }
        m_shared->wake.notify_all();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->jobs.push_back(std::move(job));
        }
        m_shared->wake.notify_one();
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool quit = false;
    };

    static void run(Shared &shared)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(shared.mutex);
                shared.wake.wait(lock, [&shared] { return shared.quit || !shared.jobs.empty(); });
                if (shared.quit)
                    return;
                job = std::move(shared.jobs.front());
                shared.jobs.pop_front();
            }
            job();
        }
    }

    std::shared_ptr<Shared> m_shared;
};
