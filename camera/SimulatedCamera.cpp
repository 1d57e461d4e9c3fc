/*
 * Answers the camera library's calls without a camera. Settings are range-checked and kept;
 * StartAcquisition hands them to a worker thread that renders the frame, while a deadline on the
 * TimeSource decides when that frame counts as read out. Library calls other than Initialize enter
 * through begin, which logs them, lets an injected code take over and refuses them before
 * Initialize. Calls that need the image sleep until the deadline and then collect the frame, while
 * calls that only need the state settle an exposure whose time has passed. The mutex covers just
 * the handover to the worker; the camera's own fields have no lock.
 */
#include "camera/SimulatedCamera.h"

#include "common/CallLog.h"
#include "common/NumberText.h"
#include "common/TimeSource.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The longest exposure the simulation times, in milliseconds (some 30 000 years): any
// longer one takes as long, and the clock arithmetic stays far from overflowing.
constexpr double LongestTimedMs = 1e15;
// GetHSSpeed checks its index against HSSpeedCount, so the count and the entries must change
// together: a count larger than the list would leave speeds of 0 at the end.
constexpr float HSSpeeds[SimulatedCamera::HSSpeedCount] = {10.0f, 5.0f, 3.0f, 1.0f};
constexpr float PreAmpGains[SimulatedCamera::PreAmpGainCount] = {1.0f, 2.4f, 4.7f};

// Words integer arguments for the call log: 1, -1 and 0 become "1,-1,0".
QString list(std::initializer_list<std::int32_t> values)
{
    QStringList parts;
    for (std::int32_t v : values)
        parts << QString::number(v);
    return parts.join(u',');
}

// Paths arrive as bytes in the system's file name encoding, which decodeName turns back into text.
QString text8(const QByteArray &bytes)
{
    return QFile::decodeName(bytes);
}

// Milliseconds an exposure of any float length lasts on the clock.
qint64 exposureMs(float seconds)
{
    const double ms = double(seconds) * 1000.0;
    // Written as a negation so that NaN, which fails every comparison, ends here along with zero
    // and negative lengths.
    if (!(ms > 0.0))
        return 0;
    // The cap comes before the rounding, because llround has no defined result for a value beyond
    // its range. An exposure of 0.05 s gives 50.
    return qint64(std::llround(std::min(ms, LongestTimedMs)));
}

// a + b for b >= 0, at most the largest count.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    // Subtracting from the limit avoids forming a + b first, which would already overflow, and
    // signed overflow is undefined.
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max()
                                                      : a + b;
}

} // namespace

// Makes frames on a thread of its own, one at a time: the frame of the exposure last
// handed over, while the caller's clock runs the exposure and the readout.
class SimulatedCamera::FrameMaker
{
public:
    struct Made
    {
        Frame frame;
        // These defaults keep low below high even in a Made without a frame.
        std::pair<int, int> levels{0, 1};
    };

    // The flag is set under the lock so that run cannot miss it between testing its condition and
    // going to sleep. The lock is released before the join, since run needs it to finish. A frame
    // being rendered is completed first; a job not yet begun is dropped.
    ~FrameMaker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Starts on the exposure's frame; a frame made before and not taken is dropped.
    void make(const Exposure &e, const SimulatedScene &scene)
    {
        {
            std::lock_guard lock(m_mutex);
            // Replaces a job the worker has not picked up yet, so only the newest exposure waits.
            m_job = Job{e, scene};
            m_made.reset();
            // The thread starts with the first exposure, so a camera that never exposes has none.
            // It blocks on the mutex until this block ends and then finds the job.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_changed.notify_one();
    }

    // The frame of the last exposure handed over, once it is made, with the levels its
    // bitmap spreads unless told others.
    Made take()
    {
        std::unique_lock lock(m_mutex);
        // The second half of the condition covers a call with nothing made or under way: it
        // returns an empty Made instead of waiting forever.
        m_changed.wait(lock, [&] { return m_made || (!m_job && !m_busy); });
        Made made = m_made ? std::move(*m_made) : Made();
        // A moved-from optional still holds a value, so without the reset the next take would
        // return an emptied frame as if it were new.
        m_made.reset();
        return made;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || m_job; });
            if (m_quit)
                return;
            const Job job = *m_job;
            m_job.reset();
            // Set in the same locked stretch that clears m_job; otherwise take could see neither a
            // job nor a busy worker and return empty while the frame is being rendered.
            m_busy = true;
            // Rendering runs unlocked, so make can hand over a newer exposure in the meantime
            // without waiting.
            lock.unlock();
            Made made;
            made.frame = job.scene.render(job.exposure);
            made.levels = ImageFiles::levelRange(made.frame);
            lock.lock();
            m_busy = false;
            // A job that arrived during the rendering makes this frame outdated. It is dropped,
            // and a waiting take goes on waiting for the newer one.
            if (!m_job)
                m_made = std::move(made);
            m_changed.notify_one();
        }
    }

    struct Job
    {
        Exposure exposure;
        SimulatedScene scene;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_job;
    std::optional<Made> m_made;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

// The time source and the log are held by reference and must outlive the camera.
SimulatedCamera::SimulatedCamera(TimeSource &time, CallLog &log, LightSource light)
    : m_time(time)
    , m_log(log)
    , m_light(std::move(light))
    , m_maker(std::make_unique<FrameMaker>())
{
    // Starts the temperature's clock here, so the first update does not count the time before the
    // camera existed.
    m_temperatureMs = m_time.elapsedMs();
}

// Defined here because destroying the unique_ptr needs the complete FrameMaker, whose destructor
// joins the worker.
SimulatedCamera::~SimulatedCamera() = default;

// Codes are found by the name the call is logged under, so one set for "SaveAsTiff" also answers
// SaveAsTiffDescribed.
void SimulatedCamera::setResult(const QString &function, std::int32_t code, Times times)
{
    m_injected.insert(function, Injected{code, times});
}

// The call is logged before the injected code is looked up, so calls made to fail appear in the
// log too. A call without arguments is logged as its bare name, "GetStatus", others as
// "SetReadMode(4)". An injected code, Success included, ends the call before it does its own work.
std::optional<std::int32_t> SimulatedCamera::enter(const QString &function, const QString &args,
                                                   bool noArguments)
{
    if (m_log.recording())
        m_log.record(noArguments ? function : function + u'(' + args + u')');
    const auto it = m_injected.find(function);
    if (it == m_injected.end())
        return std::nullopt;
    // Copied first, because erasing the entry invalidates the iterator.
    const std::int32_t code = it->code;
    if (it->times == Times::Once)
        m_injected.erase(it);
    return code;
}

// With 100 ms for the full readout, a vertical binning of 8 gives 100 / 8 = 12 ms in whole
// numbers. The result is at least 1, so even a zero exposure has a deadline ahead of it.
int SimulatedCamera::readoutMs() const
{
    // Binned rows are shifted together: fewer rows to read.
    return std::max(1, m_readoutMs / std::max(1, m_vbin));
}

// Only looks at the clock and settles nothing: past the deadline it answers false while m_pending
// is still set, until a call collects the frame.
bool SimulatedCamera::acquiring() const
{
    return m_pending && (m_hung || m_time.elapsedUs().count() < m_endUs);
}

// Nothing ends an exposure in the background, so calls that depend on m_pending run this first. A
// hung exposure is left pending whatever the clock says.
void SimulatedCamera::finishIfDone()
{
    if (m_pending && !m_hung && m_time.elapsedUs().count() >= m_endUs)
        completeNow();
}

void SimulatedCamera::completeNow()
{
    // Blocks until the worker has finished, even when the deadline has long passed, so slow
    // rendering delays the caller but never yields a partial frame.
    FrameMaker::Made made = m_maker->take();
    complete(std::move(made.frame), made.levels);
}

// The one place where a frame becomes the camera's current image. m_unwaitedFrame lets a single
// WaitForAcquisition report it, and the raised count becomes the index of the next exposure.
void SimulatedCamera::complete(Frame frame, std::pair<int, int> levels)
{
    m_frame = std::move(frame);
    m_frameLevels = levels;
    m_pending = false;
    m_unwaitedFrame = true;
    ++m_frameCount;
}

// Callers must rule out m_hung first, because this would deliver the frame of a hung exposure like
// any other.
void SimulatedCamera::awaitFrame()
{
    if (!m_pending)
        return;
    const qint64 left = m_endUs - m_time.elapsedUs().count();
    if (left > 0)
        m_time.sleepUs(std::chrono::microseconds(left));
    completeNow();
}

// Injected codes come before the initialization check, so they also answer calls made before
// Initialize.
std::optional<std::int32_t> SimulatedCamera::begin(const QString &function, const QString &args,
                                                   bool noArguments)
{
    if (auto code = enter(function, args, noArguments))
        return code;
    if (!m_initialized)
        return NotInitialized;
    return std::nullopt;
}

// Serves the queries with a fixed answer; on a failure *out is left untouched.
std::int32_t SimulatedCamera::reply(const QString &function, std::int32_t *out,
                                    std::int32_t value)
{
    if (auto code = begin(function, {}, true))
        return *code;
    *out = value;
    return Success;
}

std::int32_t SimulatedCamera::Initialize(const QByteArray &directory)
{
    // Goes through enter rather than begin, which would refuse the call for want of the very flag
    // set here.
    if (auto code = enter(QStringLiteral("Initialize"), text8(directory)))
        return *code;
    m_initialized = true;
    return Success;
}

std::int32_t SimulatedCamera::GetDetector(std::int32_t *width, std::int32_t *height)
{
    if (auto code = begin(QStringLiteral("GetDetector"), {}, true))
        return *code;
    *width = DetectorWidth;
    *height = DetectorHeight;
    return Success;
}

std::int32_t SimulatedCamera::SetAcquisitionMode(std::int32_t mode)
{
    if (auto code = begin(QStringLiteral("SetAcquisitionMode"), list({mode})))
        return *code;
    // Settled before the test, so an exposure whose time is up no longer blocks the change.
    finishIfDone();
    if (m_pending)
        return Acquiring;
    if (mode < 1 || mode > 5)
        return InvalidArgument1;
    m_acquisitionMode = mode;
    return Success;
}

std::int32_t SimulatedCamera::SetReadMode(std::int32_t mode)
{
    if (auto code = begin(QStringLiteral("SetReadMode"), list({mode})))
        return *code;
    finishIfDone();
    if (m_pending)
        return Acquiring;
    if (mode < 0 || mode > 4)
        return InvalidArgument1;
    m_readMode = mode;
    return Success;
}

// The code returned tells which argument was the first to be out of range. The values are checked
// but not kept, and a running exposure does not stand in the way.
std::int32_t SimulatedCamera::SetShutter(std::int32_t type, std::int32_t mode,
                                         std::int32_t closingTime, std::int32_t openingTime)
{
    if (auto code = begin(QStringLiteral("SetShutter"),
                          list({type, mode, closingTime, openingTime})))
        return *code;
    if (type < 0 || type > 1)
        return InvalidArgument1;
    if (mode < 0 || mode > 2)
        return InvalidArgument2;
    if (closingTime < 0)
        return InvalidArgument3;
    if (openingTime < 0)
        return InvalidArgument4;
    return Success;
}

std::int32_t SimulatedCamera::SetExposureTime(float seconds)
{
    if (auto code = begin(QStringLiteral("SetExposureTime"), NumberText::float7(seconds)))
        return *code;
    finishIfDone();
    if (m_pending)
        return Acquiring;
    // The negated comparison turns away NaN, isfinite turns away infinity. Zero is accepted and
    // leaves only the readout to wait for.
    if (!(seconds >= 0.0f) || !std::isfinite(seconds))
        return InvalidArgument1;
    m_exposure = seconds;
    return Success;
}

std::int32_t SimulatedCamera::SetImage(std::int32_t hbin, std::int32_t vbin, std::int32_t hstart,
                                       std::int32_t hend, std::int32_t vstart, std::int32_t vend)
{
    if (auto code = begin(QStringLiteral("SetImage"),
                          list({hbin, vbin, hstart, hend, vstart, vend})))
        return *code;
    finishIfDone();
    if (m_pending)
        return Acquiring;
    if (hbin < 1 || hbin > DetectorWidth)
        return InvalidArgument1;
    if (vbin < 1 || vbin > DetectorHeight)
        return InvalidArgument2;
    if (hstart < 1 || hstart > DetectorWidth)
        return InvalidArgument3;
    // Both ends are counted from 1 and included, so the width is hend - hstart + 1. The region
    // must hold at least one whole bin: 1 to 3 is 3 wide and is refused for a binning of 4.
    if (hend < hstart || hend > DetectorWidth || hend - hstart + 1 < hbin)
        return InvalidArgument4;
    if (vstart < 1 || vstart > DetectorHeight)
        return InvalidArgument5;
    if (vend < vstart || vend > DetectorHeight || vend - vstart + 1 < vbin)
        return InvalidArgument6;
    // Assigned only after every check has passed, so a refused call leaves the former region
    // complete.
    m_hbin = hbin;
    m_vbin = vbin;
    m_hstart = hstart;
    m_hend = hend;
    m_vstart = vstart;
    m_vend = vend;
    return Success;
}

std::int32_t SimulatedCamera::SetEMGainMode(std::int32_t mode)
{
    if (auto code = begin(QStringLiteral("SetEMGainMode"), list({mode})))
        return *code;
    if (mode < 0 || mode > 3)
        return InvalidArgument1;
    m_emMode = mode;
    return Success;
}

std::int32_t SimulatedCamera::SetEMCCDGain(std::int32_t gain)
{
    if (auto code = begin(QStringLiteral("SetEMCCDGain"), list({gain})))
        return *code;
    // Mode 0 is the 8-bit DAC, mode 1 the 12-bit one; 2 and 3 take the gain itself.
    const int most = m_emMode == 0 ? 255 : m_emMode == 1 ? 4095 : 1000;
    // The limit follows the gain mode in force: 300 is refused in mode 0 and accepted in mode 1.
    // Changing the mode later does not check the gain again.
    if (gain < 0 || gain > most)
        return InvalidArgument1;
    m_emGain = gain;
    return Success;
}

// Takes a snapshot of the settings and the light, starts the rendering and sets the deadline. With
// an exposure of 0.05 s and a readout of 12 ms, the deadline lies (50 + 12) * 1000 = 62000
// microseconds ahead.
std::int32_t SimulatedCamera::StartAcquisition()
{
    if (auto code = begin(QStringLiteral("StartAcquisition"), {}, true))
        return *code;
    finishIfDone();
    if (m_pending)
        return Acquiring;
    Exposure e;
    if (m_light) {
        const LightState light = m_light();
        e.stageX = light.stageX;
        e.stageY = light.stageY;
        e.defocus = light.defocus;
        e.diaLight = light.diaOpen;
        e.epiLight = light.epiOpen;
    } else {
        // Without a light source the gain decides which light is on: Epi with a gain above 0, Dia
        // otherwise.
        e.epiLight = m_emGain > 0;
        e.diaLight = !e.epiLight;
    }
    e.seconds = m_exposure;
    e.hbin = m_hbin;
    e.vbin = m_vbin;
    e.hstart = m_hstart;
    e.hend = m_hend;
    e.vstart = m_vstart;
    e.vend = m_vend;
    // A gain of 0 means no multiplication, so the factor is 1 rather than 0.
    e.emFactor = m_emGain > 0 ? double(m_emGain) : 1.0;
    // The count of completed frames; an aborted exposure does not raise it, so the next one gets
    // the same index.
    e.index = m_frameCount;
    m_maker->make(e, m_scene);
    m_pending = true;
    // The request to lose a frame is used up by this one exposure, which then stays pending until
    // it is aborted or the camera is shut down.
    m_hung = m_loseNext;
    m_loseNext = false;
    m_unwaitedFrame = false;
    // To the microsecond where the clock has it: a deadline in whole milliseconds would
    // end the readout up to a millisecond early or late.
    m_endUs = saturatingAdd(m_time.elapsedUs().count(),
                            (exposureMs(m_exposure) + readoutMs()) * 1000);
    return Success;
}

std::int32_t SimulatedCamera::WaitForAcquisition()
{
    if (auto code = begin(QStringLiteral("WaitForAcquisition"), {}, true)) {
        // The frame did not come (a lost trigger, a dropped transfer): the camera goes on
        // acquiring until it is aborted.
        if (*code != Success && m_pending)
            m_hung = true;
        return *code;
    }
    // Answers at once, without sleeping: the frame of a hung exposure will not come.
    if (m_hung)
        return CommunicationError;
    awaitFrame();
    // True once per frame, also when another call, such as GetStatus, has already collected it. A
    // second wait without a new exposure gets NoNewData.
    if (!m_unwaitedFrame)
        return NoNewData;
    m_unwaitedFrame = false;
    return Success;
}

std::int32_t SimulatedCamera::AbortAcquisition()
{
    if (auto code = begin(QStringLiteral("AbortAcquisition"), {}, true))
        return *code;
    // An exposure whose deadline has passed counts as finished: its frame is kept and the answer
    // is Idle. When a running one is dropped, m_frame still holds the last completed image.
    finishIfDone();
    if (!m_pending)
        return Idle;
    // The exposure's frame is dropped; the frame maker drops it when the next starts.
    m_pending = false;
    m_hung = false;
    m_unwaitedFrame = false;
    return Success;
}

// A hung exposure keeps reporting Acquiring, however long the caller polls.
std::int32_t SimulatedCamera::GetStatus(std::int32_t *status)
{
    if (auto code = begin(QStringLiteral("GetStatus"), {}, true))
        return *code;
    finishIfDone();
    *status = m_pending ? Acquiring : Idle;
    return Success;
}

// Works in seconds from the current settings: an exposure of 0.05 s and a readout of 12 ms make a
// cycle of 0.062 s. The kinetic time equals the accumulate time.
std::int32_t SimulatedCamera::GetAcquisitionTimings(float *exposure, float *accumulate,
                                                    float *kinetic)
{
    if (auto code = begin(QStringLiteral("GetAcquisitionTimings"), {}, true))
        return *code;
    *exposure = m_exposure;
    *accumulate = m_exposure + float(readoutMs()) / 1000.0f;
    *kinetic = *accumulate;
    return Success;
}

std::int32_t SimulatedCamera::SaveAsBmp(const QByteArray &path, const QByteArray &palette,
                                        std::int32_t ymin, std::int32_t ymax)
{
    const QString args = m_log.recording() ? text8(path) + u',' + text8(palette) + u','
                                                 + list({ymin, ymax})
                                           : QString();
    if (auto code = begin(QStringLiteral("SaveAsBmp"), args))
        return *code;
    if (path.isEmpty())
        return InvalidArgument1;
    // Has to come before awaitFrame, which would otherwise hand over the frame of an exposure
    // meant to be lost.
    if (m_hung)
        return Acquiring;
    awaitFrame(); // the image is handed over once it is read out
    if (m_frame.isEmpty())
        return NoNewData;
    const std::optional<Palette> colours = paletteOf(text8(palette));
    // A missing palette file falls back to the green ramp; only one that exists but cannot be read
    // as a palette ends up here.
    if (!colours)
        return InvalidArgument2;
    // Equal or reversed limits within the range are no error: 0 and 0 select m_frameLevels.
    if (ymin < 0 || ymax < 0 || ymin > 65535 || ymax > 65535)
        return InvalidArgument3;
    // The frame's own levels were found while it was read out.
    const auto [low, high] = ymin < ymax ? std::pair<int, int>(ymin, ymax) : m_frameLevels;
    if (!ImageFiles::writeBmp8(text8(path), m_frame, *colours, low, high))
        return FileError;
    return Success;
}

std::optional<Palette> SimulatedCamera::paletteOf(const QString &file)
{
    // Every live frame is a bitmap: the file is read again only when it has changed.
    const QFileInfo info(file);
    // The fallback leaves the cached palette as it is.
    if (!info.exists())
        return ImageFiles::greenRamp();
    const QDateTime modified = info.lastModified();
    if (m_palette.file != file || m_palette.modified != modified
        || m_palette.size != info.size()) {
        // The file's time and size are noted before it is parsed, and a failed result is kept like
        // a good one. A bad palette is therefore refused again without being reread, until its
        // name, time or size changes.
        m_palette.file = file;
        m_palette.modified = modified;
        m_palette.size = info.size();
        m_palette.colours = ImageFiles::readPalette(file);
    }
    return m_palette.colours;
}

// The common path of the four TIFF saves. The function's name is passed in, so that logging and
// injected codes work under the name of the library call.
std::int32_t SimulatedCamera::saveTiff(const QString &function, const QByteArray &path,
                                       std::int32_t position, std::int32_t type,
                                       std::int32_t mode, const QString &args,
                                       const ImageMetadata *metadata)
{
    if (auto code = begin(function, args))
        return *code;
    // Arguments are refused before any waiting, so a bad call returns at once even while an
    // exposure is running.
    if (const std::int32_t code = tiffExArguments(path, position, type, mode); code != Success)
        return code;
    if (m_hung)
        return Acquiring;
    // Saved while the image is still read out (the acquisition pass does so with Epi
    // images): the pixels are there only once the readout is over, so the save waits
    // for it before it writes.
    awaitFrame();
    if (m_frame.isEmpty())
        return NoNewData;
    // Made after the wait, because it takes the size and binning of the frame being saved. Without
    // metadata it is empty and the file is a plain TIFF.
    const QByteArray description = ImageFiles::description(metadata, m_frame);
    if (!ImageFiles::writeTiff16(text8(path), m_frame, description))
        return FileError;
    return Success;
}

std::int32_t SimulatedCamera::SaveAsTiff(const QByteArray &path, const QByteArray &palette,
                                         std::int32_t position, std::int32_t type)
{
    // The arguments are worded only for a call record that keeps them.
    const QString args = m_log.recording() ? text8(path) + u',' + text8(palette) + u','
                                                 + list({position, type})
                                           : QString();
    return saveTiff(QStringLiteral("SaveAsTiff"), path, position, type, 0, args, nullptr);
}

std::int32_t SimulatedCamera::SaveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                                           std::int32_t position, std::int32_t type,
                                           std::int32_t mode)
{
    const QString args = m_log.recording() ? text8(path) + u',' + text8(palette) + u','
                                                 + list({position, type, mode})
                                           : QString();
    return saveTiff(QStringLiteral("SaveAsTiffEx"), path, position, type, mode, args, nullptr);
}

// Logged as SaveAsTiff with the same arguments, so the call log does not show whether metadata
// came along.
std::int32_t SimulatedCamera::SaveAsTiffDescribed(const QByteArray &path,
                                                  const QByteArray &palette,
                                                  std::int32_t position, std::int32_t type,
                                                  const ImageMetadata &metadata)
{
    const QString args = m_log.recording() ? text8(path) + u',' + text8(palette) + u','
                                                 + list({position, type})
                                           : QString();
    return saveTiff(QStringLiteral("SaveAsTiff"), path, position, type, 0, args, &metadata);
}

std::int32_t SimulatedCamera::SaveAsTiffExDescribed(const QByteArray &path,
                                                    const QByteArray &palette,
                                                    std::int32_t position, std::int32_t type,
                                                    std::int32_t mode,
                                                    const ImageMetadata &metadata)
{
    const QString args = m_log.recording() ? text8(path) + u',' + text8(palette) + u','
                                                 + list({position, type, mode})
                                           : QString();
    return saveTiff(QStringLiteral("SaveAsTiffEx"), path, position, type, mode, args, &metadata);
}

// The outputs are set only on success. The vector handed out keeps its pixels when the next frame
// replaces m_frame, because Qt's containers share data and separate on writing.
std::int32_t SimulatedCamera::GetLastImagePixels(std::int32_t *width, std::int32_t *height,
                                                   QVector<std::uint16_t> *pixels)
{
    if (auto code = begin(QStringLiteral("GetLastImagePixels"), {}, true))
        return *code;
    if (m_hung)
        return Acquiring;
    awaitFrame();
    if (m_frame.isEmpty())
        return NoNewData;
    *width = m_frame.width;
    *height = m_frame.height;
    *pixels = m_frame.pixels; // shared, not copied
    return Success;
}

// Brings the temperature up to date on demand, moving it in a straight line towards the target, or
// towards ambient with the cooler off. From 20 with a target of -30 and a rate of 2 degrees per
// second, 5 seconds give a step of 10 and a temperature of 10.
void SimulatedCamera::updateTemperature() const
{
    const qint64 now = m_time.elapsedMs();
    const double seconds = double(now - m_temperatureMs) / 1000.0;
    m_temperatureMs = now;
    const double goal = m_coolerOn ? double(m_target) : double(AmbientTemperature);
    const double step = m_coolingRate * seconds;
    // Lands exactly on the goal when it is within one step; otherwise a long gap between calls
    // would carry the temperature past it.
    if (std::abs(goal - m_temperature) <= step)
        m_temperature = goal;
    else
        m_temperature += goal > m_temperature ? step : -step;
}

double SimulatedCamera::sensorTemperature() const
{
    updateTemperature();
    return m_temperature;
}

std::int32_t SimulatedCamera::SetTemperature(std::int32_t degrees)
{
    if (auto code = begin(QStringLiteral("SetTemperature"), list({degrees})))
        return *code;
    if (degrees < CoolestTarget || degrees > WarmestTarget)
        return InvalidArgument1;
    // Settles the elapsed time under the old target first; otherwise the time since the last
    // update would be counted towards the new one.
    updateTemperature();
    m_target = degrees;
    return Success;
}

std::int32_t SimulatedCamera::CoolerON()
{
    if (auto code = begin(QStringLiteral("CoolerON"), {}, true))
        return *code;
    // The time before the switch belongs to the warming phase and is accounted for before the flag
    // changes.
    updateTemperature();
    m_coolerOn = true;
    return Success;
}

std::int32_t SimulatedCamera::CoolerOFF()
{
    if (auto code = begin(QStringLiteral("CoolerOFF"), {}, true))
        return *code;
    // Likewise, the cooling up to this moment is applied before ambient becomes the goal.
    updateTemperature();
    m_coolerOn = false;
    return Success;
}

std::int32_t SimulatedCamera::GetTemperature(std::int32_t *degrees)
{
    if (auto code = begin(QStringLiteral("GetTemperature"), {}, true))
        return *code;
    *degrees = std::int32_t(std::lround(sensorTemperature()));
    return Success;
}

std::int32_t SimulatedCamera::GetNumberADChannels(std::int32_t *count)
{
    return reply(QStringLiteral("GetNumberADChannels"), count, 1);
}

std::int32_t SimulatedCamera::GetNumberAmp(std::int32_t *count)
{
    // The EM register and the conventional one.
    return reply(QStringLiteral("GetNumberAmp"), count, 2);
}

std::int32_t SimulatedCamera::GetNumberPreAmpGains(std::int32_t *count)
{
    return reply(QStringLiteral("GetNumberPreAmpGains"), count, PreAmpGainCount);
}

std::int32_t SimulatedCamera::GetNumberHSSpeeds(std::int32_t channel, std::int32_t type,
                                                std::int32_t *count)
{
    if (auto code = begin(QStringLiteral("GetNumberHSSpeeds"), list({channel, type})))
        return *code;
    if (channel != 0)
        return InvalidArgument1;
    if (type < 0 || type > 1)
        return InvalidArgument2;
    *count = HSSpeedCount;
    return Success;
}

std::int32_t SimulatedCamera::GetHSSpeed(std::int32_t channel, std::int32_t type,
                                         std::int32_t index, float *speed)
{
    if (auto code = begin(QStringLiteral("GetHSSpeed"), list({channel, type, index})))
        return *code;
    if (channel != 0)
        return InvalidArgument1;
    if (type < 0 || type > 1)
        return InvalidArgument2;
    // The upper limit is the count that GetNumberHSSpeeds reports, the same for both amplifiers.
    if (index < 0 || index >= HSSpeedCount)
        return InvalidArgument3;
    *speed = HSSpeeds[index];
    return Success;
}

std::int32_t SimulatedCamera::GetPreAmpGain(std::int32_t index, float *gain)
{
    if (auto code = begin(QStringLiteral("GetPreAmpGain"), list({index})))
        return *code;
    if (index < 0 || index >= PreAmpGainCount)
        return InvalidArgument1;
    *gain = PreAmpGains[index];
    return Success;
}

// The index is that of a readout speed, while the gain is a whole number and not an index. A gain
// that is not offered is still a successful call, with *status 0.
std::int32_t SimulatedCamera::IsPreAmpGainAvailable(std::int32_t channel, std::int32_t amplifier,
                                                    std::int32_t index, std::int32_t gain,
                                                    std::int32_t *status)
{
    if (auto code = begin(QStringLiteral("IsPreAmpGainAvailable"),
                          list({channel, amplifier, index, gain})))
        return *code;
    if (channel != 0)
        return InvalidArgument1;
    if (amplifier < 0 || amplifier > 1)
        return InvalidArgument2;
    if (index < 0 || index >= HSSpeedCount)
        return InvalidArgument3;
    // Available when one of the preamp gains, to the nearest whole number, is the one
    // asked for; every gain works at every speed.
    *status = 0;
    for (float g : PreAmpGains) {
        // The gains 1.0, 2.4 and 4.7 round to 1, 2 and 5, so a question about 2 sets the flag and
        // one about 3 does not.
        if (std::lround(g) == gain)
            *status = 1;
    }
    return Success;
}

std::int32_t SimulatedCamera::IsInternalMechanicalShutter(std::int32_t *flag)
{
    // No shutter of its own: the microscope's shutters time the light.
    return reply(QStringLiteral("IsInternalMechanicalShutter"), flag, 0);
}

std::int32_t SimulatedCamera::SetPreAmpGain(std::int32_t index)
{
    if (auto code = begin(QStringLiteral("SetPreAmpGain"), list({index})))
        return *code;
    if (index < 0 || index >= PreAmpGainCount)
        return InvalidArgument1;
    m_preAmpIndex = index;
    return Success;
}

// Later calls are refused until Initialize is called again. A running exposure is dropped as in an
// abort, while the exposure time, region, gain and target temperature stay as they were set.
std::int32_t SimulatedCamera::ShutDown()
{
    if (auto code = begin(QStringLiteral("ShutDown"), {}, true))
        return *code;
    m_initialized = false;
    m_pending = false;
    m_hung = false;
    m_coolerOn = false;
    return Success;
}
