/*
 * Turns the camera library's numbered calls into Aravis calls on one ArvCamera. Initialize opens
 * it and every other camera call answers NotInitialized until then; SetExposureTime and SetImage
 * set it up, StartAcquisition opens a stream with a single buffer, and WaitForAcquisition copies
 * that buffer into m_frame. The saves read m_frame, waiting first when an exposure is still
 * running. m_acquiring and m_stream mark the exposure in progress and are reset together by
 * dropStream, whichever way the exposure ends. Aravis errors pass through ok, which leaves their
 * text in m_lastError.
 */
#include "camera/GenICamCamera.h"

#include <arv.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Paths come as bytes in the system's local encoding, while Aravis ids and messages are read as
// UTF-8; the two must not be mixed.
QString text8(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// The bitmap's colours: the palette file's, the green ramp without one.
std::optional<Palette> paletteOf(const QByteArray &file)
{
    // Only a missing name or file falls back to the ramp. A file that exists but does not parse
    // gives no palette, and SaveAsBmp then answers InvalidArgument2.
    if (file.isEmpty() || !QFileInfo::exists(text8(file)))
        return ImageFiles::greenRamp();
    return ImageFiles::readPalette(text8(file));
}

} // namespace

void GenICamCamera::enableFakeCameras(const QString &cameraId)
{
    // The prefix is matched with its case, so "fake_1" enables nothing. The call has to come
    // before Initialize, which builds the device list from the interfaces enabled by then.
    if (cameraId.startsWith(QLatin1String("Fake_")))
        arv_enable_interface("Fake");
}

GenICamCamera::GenICamCamera(QString cameraId)
    : m_requested(std::move(cameraId))
{}

GenICamCamera::~GenICamCamera()
{
    // With no camera open this only returns NotInitialized, so a camera never initialised or
    // already shut down needs no check here.
    ShutDown();
}

// Takes ownership of the error: the message is copied before the error is freed, so the caller
// must not read it after a false result. The parameter is a void pointer, which keeps GLib's types
// out of the header. Success leaves m_lastError as it was.
bool GenICamCamera::ok(void *gerror)
{
    auto *error = static_cast<GError *>(gerror);
    if (error == nullptr)
        return true;
    m_lastError = QString::fromUtf8(error->message);
    g_error_free(error);
    return false;
}

std::int32_t GenICamCamera::fail(std::int32_t code, const QString &why)
{
    m_lastError = why;
    return code;
}

// The name becomes the start of the status text: "EM gain" gives "EM gain: this camera has none".
std::int32_t GenICamCamera::notSupported(const char *what)
{
    m_lastError = QLatin1String(what) + QStringLiteral(": this camera has none");
    return NotSupported;
}

std::int32_t GenICamCamera::lacking(const char *what)
{
    // Cleared first so that a NotInitialized answer does not carry the text of an earlier failure;
    // notSupported then writes its own.
    m_lastError.clear();
    return m_camera == nullptr ? NotInitialized : notSupported(what);
}

// An exposure of 0.25 s with the margin of 5000 ms gives 5250 ms. The rounding is to whole
// milliseconds, so exposures under half a millisecond leave just the margin.
std::chrono::milliseconds GenICamCamera::waitLimit() const
{
    // Exposures are bounded where they are set, so this cannot overflow.
    return std::chrono::milliseconds(std::llround(m_exposureSeconds * 1000.0)) + m_margin;
}

void GenICamCamera::setWaitMargin(std::chrono::milliseconds margin)
{
    // A negative margin becomes 0 and one of 90000 ms becomes 60000, so the wait is never shorter
    // than the rounded exposure.
    m_margin = std::clamp(margin, std::chrono::milliseconds(0), LongestMargin);
}

std::int32_t GenICamCamera::Initialize(const QByteArray &)
{
    m_lastError.clear();
    // A second call keeps the open camera and its settings; a fresh start needs ShutDown first.
    if (m_camera != nullptr)
        return Success;
    // The device count and ids below come from this list, so it has to be refreshed before they
    // are asked for.
    arv_update_device_list();
    QByteArray id = m_requested.toUtf8();
    if (id.isEmpty()) {
        if (arv_get_n_devices() == 0)
            return fail(CommunicationError, QStringLiteral("no GenICam camera found"));
        id = QByteArray(arv_get_device_id(0));
    }
    GError *error = nullptr;
    ArvCamera *camera = arv_camera_new(id.constData(), &error);
    if (!ok(error) || camera == nullptr) {
        if (camera != nullptr)
            g_object_unref(camera);
        // m_lastError was cleared on entry, so it holds text here only if Aravis gave a reason;
        // "no answer" stands for a null camera without an error. The id is named because it may
        // have been picked from the list rather than requested.
        m_lastError = QStringLiteral("camera \"%1\" not found: %2")
                          .arg(QString::fromUtf8(id),
                               m_lastError.isEmpty() ? QStringLiteral("no answer") : m_lastError);
        return CommunicationError;
    }
    // Stored before the remaining set-up so that ShutDown can release the camera when a later step
    // fails.
    m_camera = camera;
    m_id = QString::fromUtf8(id);
    // The detector is the frame the camera comes up with: a region set on the camera
    // itself (in its stored settings, say) stays the whole of what the program sees.
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    arv_camera_get_region(m_camera, &x, &y, &width, &height, &error);
    if (!ok(error) || width <= 0 || height <= 0) {
        // ShutDown does not touch m_lastError, so the reason kept by ok is still there for the
        // caller.
        ShutDown();
        return DetectorSettingsError;
    }
    m_originX = x;
    m_originY = y;
    m_width = width;
    m_height = height;
    m_hasBinning = arv_camera_is_binning_available(camera, &error);
    if (!ok(error))
        m_hasBinning = false;
    m_lastError.clear();
    if (arv_camera_is_exposure_time_available(camera, nullptr))
        m_exposureSeconds = arv_camera_get_exposure_time(camera, nullptr) / 1e6;
    // StartAcquisition queues one buffer, which matches a camera that sends one frame per start.
    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_SINGLE_FRAME, &error);
    if (!ok(error)) {
        ShutDown();
        return DetectorSettingsError;
    }
    return Success;
}

std::int32_t GenICamCamera::GetDetector(std::int32_t *width, std::int32_t *height)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (width == nullptr || height == nullptr)
        return InvalidArgument1;
    *width = m_width;
    *height = m_height;
    return Success;
}

// Nothing is sent to the camera: Initialize has already put it in single-frame mode, so this only
// checks that the caller wants the same.
std::int32_t GenICamCamera::SetAcquisitionMode(std::int32_t mode)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    // Only the single scan the program takes is offered.
    return mode == 1 ? Success : notSupported("acquisition modes besides single scan");
}

std::int32_t GenICamCamera::SetReadMode(std::int32_t mode)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    return mode == 4 ? Success : notSupported("read modes besides the full image");
}

std::int32_t GenICamCamera::SetShutter(std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    // The light is switched by the microscope's shutters; the camera has none to set.
    return Success;
}

std::int32_t GenICamCamera::SetExposureTime(float seconds)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    // waitLimit is worked out from m_exposureSeconds when the wait begins, so a change in
    // mid-exposure would give the running frame the wrong limit.
    if (m_acquiring)
        return Acquiring;
    auto *camera = m_camera;
    GError *error = nullptr;
    double low = 0.0;
    double high = 0.0;
    arv_camera_get_exposure_time_bounds(camera, &low, &high, &error);
    if (!ok(error))
        return CommunicationError;
    // Aravis counts exposures in microseconds: 0.25 s becomes 250000.
    const double us = double(seconds) * 1e6;
    // Both comparisons are false for NaN, so the test for a finite value is what keeps it from
    // reaching the camera.
    if (!std::isfinite(us) || us < low || us > high)
        return fail(InvalidArgument1, QStringLiteral("exposure %1 s outside %2 to %3 s")
                                          .arg(double(seconds))
                                          .arg(low / 1e6)
                                          .arg(high / 1e6));
    arv_camera_set_exposure_time(camera, us, &error);
    if (!ok(error))
        return CommunicationError;
    // Read back because the camera may round to a step of its own; the wait limit and the reported
    // timings then follow the exposure really used.
    m_exposureSeconds = arv_camera_get_exposure_time(camera, nullptr) / 1e6;
    return Success;
}

std::int32_t GenICamCamera::SetImage(std::int32_t hbin, std::int32_t vbin, std::int32_t hstart,
                                     std::int32_t hend, std::int32_t vstart, std::int32_t vend)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (m_acquiring)
        return Acquiring;
    auto *camera = m_camera;
    GError *error = nullptr;
    // Positions count unbinned detector pixels from 1, with both ends included. Each refusal names
    // the argument at fault by its place in the call, and each end is checked after its start
    // because it is compared with it.
    if (hbin < 1 || hbin > m_width)
        return InvalidArgument1;
    if (vbin < 1 || vbin > m_height)
        return InvalidArgument2;
    if (hstart < 1 || hstart > m_width)
        return InvalidArgument3;
    if (hend < hstart || hend > m_width)
        return InvalidArgument4;
    if (vstart < 1 || vstart > m_height)
        return InvalidArgument5;
    if (vend < vstart || vend > m_height)
        return InvalidArgument6;
    if (m_hasBinning) {
        // Binning goes first because the region that follows is given in binned pixels.
        arv_camera_set_binning(camera, hbin, vbin, &error);
        if (!ok(error))
            return InvalidArgument1;
    } else if (hbin != 1 || vbin != 1) {
        return notSupported("binning");
    }
    // The region counts binned pixels, as the camera's Width and Height do.
    arv_camera_set_region(camera, (m_originX + hstart - 1) / hbin,
                          (m_originY + vstart - 1) / vbin, (hend - hstart + 1) / hbin,
                          (vend - vstart + 1) / vbin, &error);
    if (!ok(error))
        return InvalidArgument3;
    // WaitForAcquisition stamps these on each frame, and the TIFF description takes its binning
    // from there.
    m_hbin = hbin;
    m_vbin = vbin;
    return Success;
}

std::int32_t GenICamCamera::SetEMGainMode(std::int32_t)
{
    return lacking("EM gain");
}

std::int32_t GenICamCamera::SetEMCCDGain(std::int32_t)
{
    return lacking("EM gain");
}

// Ends an exposure whatever state it is in, and does nothing when none is open. The camera is
// stopped before the stream is released, so it is not left sending to a stream that is gone.
// Errors from the stop are ignored, since the stream has to go in either case.
void GenICamCamera::dropStream()
{
    if (m_camera != nullptr && m_acquiring)
        arv_camera_stop_acquisition(m_camera, nullptr);
    m_acquiring = false;
    if (m_stream != nullptr)
        g_object_unref(m_stream);
    m_stream = nullptr;
}

std::int32_t GenICamCamera::StartAcquisition()
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (m_acquiring)
        return Acquiring;
    auto *camera = m_camera;
    GError *error = nullptr;
    dropStream();
    // Asked for at every start, because the size of a frame changes with the region and binning
    // set since the last one.
    const guint payload = arv_camera_get_payload(camera, &error);
    if (!ok(error))
        return CommunicationError;
    ArvStream *stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    if (!ok(error) || stream == nullptr)
        return CommunicationError;
    m_stream = stream;
    // The stream takes ownership of the buffer. It is queued before the camera starts, or the
    // frame would have nowhere to land.
    arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(camera, &error);
    if (!ok(error)) {
        // m_acquiring is still false here, so this releases the stream without sending a stop to a
        // camera that did not start.
        dropStream();
        return CommunicationError;
    }
    m_acquiring = true;
    return Success;
}

std::int32_t GenICamCamera::WaitForAcquisition()
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (!m_acquiring || m_stream == nullptr)
        return NoNewData;
    const auto limit = waitLimit();
    auto *stream = m_stream;
    // The timeout is in microseconds: a limit of 5250 ms is passed as 5250000. The popped buffer
    // belongs to this method, which releases it below on success and failure alike.
    ArvBuffer *buffer = arv_stream_timeout_pop_buffer(
        stream, guint64(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
    std::int32_t code = Success;
    if (buffer == nullptr) {
        code = fail(CommunicationError,
                    QStringLiteral("no frame within %1 ms").arg(qint64(limit.count())));
    } else if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
        code = fail(CommunicationError, QStringLiteral("frame lost (buffer status %1)")
                                            .arg(int(arv_buffer_get_status(buffer))));
    } else {
        const int width = arv_buffer_get_image_width(buffer);
        const int height = arv_buffer_get_image_height(buffer);
        const ArvPixelFormat format = arv_buffer_get_image_pixel_format(buffer);
        // This is the space a pixel takes, not its depth: unpacked Mono12 takes 16 bits and is
        // accepted, packed Mono12 takes 12 and is refused.
        const int bits = int(ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format));
        size_t size = 0;
        const auto *data = static_cast<const unsigned char *>(
            arv_buffer_get_image_data(buffer, &size));
        // Negative sizes are raised to 0 first, as converting them to size_t would give a huge
        // count.
        const size_t count = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
        // The data must hold all the pixels before they are copied: 640 x 480 at 16 bits needs
        // 614400 bytes.
        if (width <= 0 || height <= 0 || (bits != 8 && bits != 16) || data == nullptr
            || size < count * size_t(bits / 8)) {
            code = fail(DetectorSettingsError,
                        QStringLiteral("frame of %1 x %2 in pixel format 0x%3 not readable")
                            .arg(width)
                            .arg(height)
                            .arg(quint32(format), 0, 16));
        } else {
            Frame frame;
            frame.width = width;
            frame.height = height;
            frame.hbin = m_hbin;
            frame.vbin = m_vbin;
            // Values of 8 bits are widened without scaling, so 200 stays 200 in the 16-bit frame.
            frame.pixels.resize(qsizetype(count));
            if (bits == 16)
                std::memcpy(frame.pixels.data(), data, count * 2);
            else
                std::copy(data, data + count, frame.pixels.begin());
            // Replaced only by a complete frame; a wait that fails leaves the earlier one in
            // place.
            m_frame = std::move(frame);
        }
    }
    if (buffer != nullptr)
        g_object_unref(buffer);
    // Done after failures too, so a lost or late frame does not block the next StartAcquisition
    // with Acquiring.
    dropStream();
    return code;
}

std::int32_t GenICamCamera::AbortAcquisition()
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    // With no exposure running the answer is Idle rather than Success.
    if (!m_acquiring)
        return Idle;
    dropStream();
    return Success;
}

// The status follows m_acquiring, which the arrival of a frame does not change. It stays Acquiring
// until a wait, an abort or a shutdown, so polling alone does not see the exposure end.
std::int32_t GenICamCamera::GetStatus(std::int32_t *status)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (status == nullptr)
        return InvalidArgument1;
    *status = m_acquiring ? Acquiring : Idle;
    return Success;
}

// One frame is taken per acquisition, so all three times are the exposure; readout is not counted.
std::int32_t GenICamCamera::GetAcquisitionTimings(float *exposure, float *accumulate,
                                                  float *kinetic)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (exposure == nullptr || accumulate == nullptr || kinetic == nullptr)
        return InvalidArgument1;
    *exposure = float(m_exposureSeconds);
    *accumulate = float(m_exposureSeconds);
    *kinetic = float(m_exposureSeconds);
    return Success;
}

std::int32_t GenICamCamera::SaveAsBmp(const QByteArray &path, const QByteArray &palette,
                                      std::int32_t ymin, std::int32_t ymax)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (path.isEmpty())
        return InvalidArgument1;
    if (m_acquiring) {
        // Saved before the wait: the image is handed over once it has arrived.
        if (const std::int32_t code = WaitForAcquisition(); code != Success)
            return code;
    }
    if (m_frame.isEmpty())
        return NoNewData;
    // Checked after the wait, so a bad palette does not lose the exposure: the frame is in m_frame
    // for another save.
    const std::optional<Palette> colours = paletteOf(palette);
    if (!colours)
        return InvalidArgument2;
    // ymin need not be below ymax: writeBmp8 then spreads the frame's own range. With 0 and 0, a
    // frame of values 120 to 900 runs from level 0 at 120 to level 255 at 900.
    if (ymin < 0 || ymax < 0 || ymin > 65535 || ymax > 65535)
        return InvalidArgument3;
    QString why;
    if (!ImageFiles::writeBmp8(text8(path), m_frame, *colours, ymin, ymax, &why))
        return fail(FileError, why);
    return Success;
}

std::int32_t GenICamCamera::SaveAsTiff(const QByteArray &path, const QByteArray &palette,
                                       std::int32_t position, std::int32_t type)
{
    return saveTiff(path, palette, position, type, 0, nullptr);
}

std::int32_t GenICamCamera::SaveAsTiffEx(const QByteArray &path, const QByteArray &palette,
                                         std::int32_t position, std::int32_t type,
                                         std::int32_t mode)
{
    return saveTiff(path, palette, position, type, mode, nullptr);
}

std::int32_t GenICamCamera::SaveAsTiffDescribed(const QByteArray &path,
                                                const QByteArray &palette,
                                                std::int32_t position, std::int32_t type,
                                                const ImageMetadata &metadata)
{
    return saveTiff(path, palette, position, type, 0, &metadata);
}

std::int32_t GenICamCamera::SaveAsTiffExDescribed(const QByteArray &path,
                                                  const QByteArray &palette,
                                                  std::int32_t position, std::int32_t type,
                                                  std::int32_t mode,
                                                  const ImageMetadata &metadata)
{
    return saveTiff(path, palette, position, type, mode, &metadata);
}

// All four TIFF saves end here; the plain ones pass mode 0, the undescribed ones no metadata. The
// palette is not used, as the file holds 16-bit greyscale values.
std::int32_t GenICamCamera::saveTiff(const QByteArray &path, const QByteArray &,
                                     std::int32_t position, std::int32_t type,
                                     std::int32_t mode, const ImageMetadata *metadata)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    // Unlike the bitmap's palette and levels, these are checked before the wait, so a refused call
    // leaves a running exposure untouched.
    if (const std::int32_t code = tiffExArguments(path, position, type, mode); code != Success)
        return code;
    if (m_acquiring) {
        if (const std::int32_t code = WaitForAcquisition(); code != Success)
            return code;
    }
    if (m_frame.isEmpty())
        return NoNewData;
    QString why;
    // The description needs the frame's size and binning, so it is made after the wait. Without
    // metadata it is empty and the file gets no description tag.
    if (!ImageFiles::writeTiff16(text8(path), m_frame, ImageFiles::description(metadata, m_frame),
                                 &why))
        return fail(FileError, why);
    return Success;
}

std::int32_t GenICamCamera::SetTemperature(std::int32_t)
{
    return lacking("cooling");
}

std::int32_t GenICamCamera::CoolerON()
{
    return lacking("cooling");
}

std::int32_t GenICamCamera::CoolerOFF()
{
    return lacking("cooling");
}

std::int32_t GenICamCamera::GetTemperature(std::int32_t *)
{
    return lacking("cooling");
}

std::int32_t GenICamCamera::GetNumberADChannels(std::int32_t *count)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (count == nullptr)
        return InvalidArgument1;
    *count = 1;
    return Success;
}

std::int32_t GenICamCamera::GetNumberAmp(std::int32_t *count)
{
    return GetNumberADChannels(count);
}

std::int32_t GenICamCamera::GetNumberPreAmpGains(std::int32_t *)
{
    return lacking("preamp gains");
}

std::int32_t GenICamCamera::GetNumberHSSpeeds(std::int32_t, std::int32_t, std::int32_t *)
{
    return lacking("readout speeds");
}

std::int32_t GenICamCamera::GetHSSpeed(std::int32_t, std::int32_t, std::int32_t, float *)
{
    return lacking("readout speeds");
}

std::int32_t GenICamCamera::GetPreAmpGain(std::int32_t, float *)
{
    return lacking("preamp gains");
}

std::int32_t GenICamCamera::IsPreAmpGainAvailable(std::int32_t, std::int32_t, std::int32_t,
                                                  std::int32_t, std::int32_t *)
{
    return lacking("preamp gains");
}

// Answers 0, in keeping with SetShutter, which accepts any setting and does nothing.
std::int32_t GenICamCamera::IsInternalMechanicalShutter(std::int32_t *flag)
{
    m_lastError.clear();
    if (m_camera == nullptr)
        return NotInitialized;
    if (flag == nullptr)
        return InvalidArgument1;
    *flag = 0;
    return Success;
}

std::int32_t GenICamCamera::SetPreAmpGain(std::int32_t)
{
    return lacking("preamp gains");
}

// Does not wait as the saves do: during an exposure it gives the frame before it, or NoNewData if
// there has been none. It also leaves m_lastError alone.
std::int32_t GenICamCamera::GetLastImagePixels(std::int32_t *width, std::int32_t *height,
                                                 QVector<std::uint16_t> *pixels)
{
    if (m_camera == nullptr)
        return NotInitialized;
    if (m_frame.isEmpty())
        return NoNewData;
    *width = m_frame.width;
    *height = m_frame.height;
    *pixels = m_frame.pixels;
    return Success;
}

std::int32_t GenICamCamera::ShutDown()
{
    if (m_camera == nullptr)
        return NotInitialized;
    // Has to come before the camera is released, since stopping a running exposure goes through
    // m_camera.
    dropStream();
    g_object_unref(m_camera);
    // Marks the camera as closed for all the other calls and lets Initialize open one again.
    // m_frame is kept, so lastFrame still gives the last picture.
    m_camera = nullptr;
    return Success;
}
