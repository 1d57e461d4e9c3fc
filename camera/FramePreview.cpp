#include "camera/FramePreview.h"

#include <utility>

FramePreview::FramePreview(QObject *parent)
    : QObject(parent)
{}

FramePreview::~FramePreview()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FramePreview::prepare(const QString &file, QSize size)
{
    {
        std::lock_guard lock(m_mutex);
        m_job = Job{file, size};
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

std::optional<FramePreview::Ready> FramePreview::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_ready, std::nullopt);
}

std::optional<FramePreview::Ready> FramePreview::finish()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_job && !m_busy; });
    return std::exchange(m_ready, std::nullopt);
}

void FramePreview::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_quit || m_job; });
        if (m_quit)
            return;
        const Job job = *std::exchange(m_job, std::nullopt);
        m_busy = true;
        lock.unlock();
        // Read without the pixmap cache: live frames rewrite the same file many times a
        // second. The file takes its name only once whole, so it is never read half
        // written.
        QImage picture;
        const bool read = picture.load(job.file);
        if (read) {
            // In the form the screen's pixmaps take without another copy.
            picture = picture.convertToFormat(QImage::Format_RGB32);
            if (job.size.isValid() && !job.size.isEmpty() && picture.size() != job.size)
                picture = picture.scaled(job.size, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
        }
        lock.lock();
        if (read)
            m_ready = Ready{std::move(picture), job.file};
        lock.unlock();
        if (read)
            Q_EMIT ready();
        else
            Q_EMIT failed(job.file);
        // Done once told: a wait for the frame ends after its signal.
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
