/*
 * Bounds the typed autofocus boxes and runs one autofocus on Dia images that are not saved.
 * focusNow collects what run needs, in order: the microscope, the present Z, the bounded settings
 * and the Dia set-up. A missing microscope, an unreadable Z or a refused set-up ends it with one
 * line before the drive is moved. run then gives the autofocus a Z drive and a function that takes
 * one image, and returns its result.
 */
#include "experiment/FocusStep.h"

#include "camera/CameraSdk.h"
#include "common/NumberText.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentPorts.h"
#include "microscope/Microscope.h"
#include "microscope/StageArrival.h"
#include "microscope/StageReader.h"

namespace FocusStep {

AutofocusSettings settings(const AutofocusOption &boxes, const Report &report)
{
    const BoundedNumber range = AutofocusSettings::rangeFromText(boxes.range);
    const BoundedNumber images = AutofocusSettings::imagesFromText(boxes.images);
    for (const BoundedNumber *b : {&range, &images}) {
        // The key contains the line, so two different bounds get two keys; the microscope failures
        // in run all share the key "scope".
        if (b->wasBounded())
            report(QStringLiteral("bound ") + b->line, b->line);
    }
    AutofocusSettings s;
    s.rangeUm = range.value;
    s.mostImages = int(images.value);
    return s;
}

double maxDriftUm(const AutofocusOption &boxes, const Report &report)
{
    const BoundedNumber drift = AutofocusSettings::maxDriftFromText(boxes.maxDrift);
    if (drift.wasBounded())
        report(QStringLiteral("bound ") + drift.line, drift.line);
    return drift.value;
}

AutofocusResult run(Microscope &scope, TimeSource &time, StageArrival::StageWait &wait,
                    CameraPort &camera, const ChannelTaken &dia, double startZ,
                    AutofocusSettings settings, int position, const Report &report)
{
    using Device = Scope::Device;
    auto failed = [&](const QString &line) { report(QStringLiteral("scope"), line); };
    auto checked = [&](bool ok) {
        if (!ok)
            failed(Scope::callFailedLine(scope.lastError()));
    };
    // The host times the light as for a Dia image; the frame is looked at, not saved.
    auto take = [&]() -> std::optional<FocusImage> {
        if (!dia.ok)
            return std::nullopt;
        // The shutter has its delay to open before the exposure starts. It is closed before the
        // two camera codes are judged, so a failed start or wait does not skip the closing.
        checked(scope.open(Device::DiaShutter));
        time.sleep(dia.shutterDelay);
        const std::int32_t started = camera.startAcquisition();
        time.sleep(dia.exposure);
        const std::int32_t waited = camera.waitForAcquisition();
        checked(scope.close(Device::DiaShutter));
        if (started != CameraSdk::Success || waited != CameraSdk::Success)
            return std::nullopt;
        return camera.lastImage();
    };
    // settings is this call's own copy. The drive's limits are filled in here because the boxes
    // give only the range and the number of images.
    const DriveTravel travel = scope.travel(Device::ZDrive);
    settings.lowestZ = travel.lowest;
    settings.highestZ = travel.highest;
    Autofocus autofocus(Autofocus::zDriveOf(scope, wait, failed), take);
    return autofocus.run(startZ, settings, position);
}

void focusNow(StagePort &stage, CameraPort &camera, TimeSource &time,
              const std::function<void(const QString &line)> &tell)
{
    Microscope *scope = stage.microscope();
    if (!scope) {
        tell(QStringLiteral("Error: no microscope, no focus"));
        return;
    }
    const DriveReading z = StageReader::readDrive(*scope, Scope::Device::ZDrive);
    if (!z.ok()) {
        tell(Scope::callFailedLine(z.error));
        return;
    }
    // The key is dropped here: a single focus tells every line, repeated or not.
    const Report report = [&tell](const QString &, const QString &line) { tell(line); };
    const AutofocusSettings bounded = settings(stage.settings().autofocus, report);
    const ChannelTaken dia = camera.setUpChannel(Channel::Dia);
    if (!dia.ok) {
        tell(QStringLiteral("Error: no focus image (code ") + QString::number(dia.code)
             + QStringLiteral("): ") + dia.words.simplified());
        return;
    }
    // Nothing else happens meanwhile: the operator waits for the focus asked for.
    StageArrival::StageWait wait(*scope, time);
    const AutofocusResult result =
        run(*scope, time, wait, camera, dia, z.number(), bounded, 0, report);
    for (const QString &line : result.lines)
        tell(line);
    // When no focus was found, the autofocus's own lines above are all that is told.
    if (result.found)
        tell(QStringLiteral("Focus at Z ") + NumberText::general(result.z) + QStringLiteral(" (")
             + QString::number(result.images) + QStringLiteral(" images)"));
}

} // namespace FocusStep
