#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Live frames made ready to show on a thread of their own: the bitmap read from its file,
// converted and scaled to the size of the box that shows it, so the window's thread only
// hands the file over and later puts the ready picture in the box. One frame at a time:
// a frame handed over while another is being made replaces any that waits, so a slow
// machine shows fewer frames, never late ones.
class FramePreview : public QObject
{
    Q_OBJECT

public:
    // A frame made ready: the picture at the size asked for, the file it was read from.
    struct Ready
    {
        QImage picture;
        QString file;
    };

    explicit FramePreview(QObject *parent = nullptr);
    ~FramePreview() override;

    // The bitmap in file, to be shown at size (its own size when empty).
    void prepare(const QString &file, QSize size);
    // The newest frame made ready and not taken yet.
    std::optional<Ready> take();
    // Waits until the frames handed over are made (or failed), then takes the newest.
    std::optional<Ready> finish();

Q_SIGNALS:
    // From the preview's thread: a frame is ready to take, or its file could not be read
    // as a picture.
    void ready();
    void failed(const QString &file);

private:
    struct Job
    {
        QString file;
        QSize size;
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_job;
    std::optional<Ready> m_ready;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
