#include "experiment/AcquisitionPass.h"

#include "camera/CameraDriver.h"
#include "camera/CameraSdk.h"
#include "common/CurrentFolder.h"
#include "common/DateTimeText.h"
#include "common/FailureReport.h"
#include "common/LastResult.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "common/ProgramPaths.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/FocusStep.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/RunContinuity.h"
#include "experiment/ZLog.h"
#include "microscope/Microscope.h"
#include "microscope/PositionList.h"
#include "microscope/StageArrival.h"
#include "microscope/StageReader.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

using Device = Scope::Device;


AcquisitionPass::AcquisitionPass(ExperimentInstruments &instruments, TimeSource &time,
                                 ExperimentState &state, LastResult &lastResult,
                                 const ProgramPaths &paths, Report report)
    : m_instruments(instruments)
    , m_time(time)
    , m_state(state)
    , m_lastResult(lastResult)
    , m_paths(paths)
    , m_report(std::move(report))
    , m_focusTold([this](const QString &line) { m_report(line); })
{}

namespace {

QString imageFileName(const QString &baseName, bool dia, int positionNumber,
                      const QString &timeStamp)
{
    const QString channel = dia ? QStringLiteral("_dia_pos") : QStringLiteral("_epi_pos");
    return baseName + channel + QString::number(positionNumber) + QStringLiteral("_t")
           + timeStamp + QStringLiteral(".tif");
}

} // namespace

QString AcquisitionPass::imageName(const QString &basePath, bool dia, int positionNumber,
                                   const QString &timeStamp)
{
    return imageFileName(QFileInfo(basePath).fileName(), dia, positionNumber, timeStamp);
}

std::optional<int> AcquisitionPass::run(int from)
{
    StagePort &min = m_instruments.stagePort();
    const PositionList &list = min.positions();
    const int count = list.count();
    if (count == 0)
        return std::nullopt;
    // A pass finished after a pause, over a list shortened since, is over.
    if (from > count)
        return std::nullopt;
    from = std::max(from, 1);
    // A stage that fails at every position says so once a pass, not a thousand times.
    FailureReport report(m_report);
    Microscope *scope = min.microscope();
    if (!scope) {
        m_report(QStringLiteral("Error: no microscope, pass not made"));
        return std::nullopt;
    }

    auto checked = [&](bool ok) {
        if (!ok)
            report.fail(QStringLiteral("scope"), Scope::callFailedLine(scope->lastError()));
    };
    auto read = [&](Device d) {
        const DriveReading reading = StageReader::readDrive(*scope, d);
        if (!reading.ok())
            report.fail(QStringLiteral("scope"), Scope::callFailedLine(reading.error));
        return reading.number();
    };
    auto moveXY = [&](const Position &p) {
        checked(scope->setPosition(Device::XDrive, p.x));
        checked(scope->setPosition(Device::YDrive, p.y));
    };
    // Images lie beside the experiment's notes file and Z log.
    const QString folder = m_state.expBasePath.isEmpty()
                               ? CurrentFolder::path()
                               : QFileInfo(m_state.expBasePath).absolutePath();
    const QString folderPrefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const QByteArray palette = QFile::encodeName(m_paths.palette());
    auto failed = [&](const char *what, const QString &name, std::int32_t code) {
        m_report(CameraDriver::imageFailureLine(QLatin1String(what), name, code));
    };
    // Only a frame that was taken is saved: after a failed acquisition the camera
    // still holds the previous frame, which would be written under this image's name.
    auto save = [&](const QString &name, std::int32_t acquired, ImageMetadata metadata) {
        if (acquired != CameraSdk::Success) {
            failed("not taken", name, acquired);
            return;
        }
        // An image already on disk is never replaced (a run resumed within the second
        // its last image was taken, a base name chosen again).
        const QString unused = RunContinuity::unusedName(folder, name);
        if (unused != name)
            m_report(unused.isEmpty()
                         ? QStringLiteral("Error: image not saved: ") + name
                               + QStringLiteral(" exists, and so do its numbered names")
                         : QStringLiteral("Warning: ") + name
                               + QStringLiteral(" exists; the image is saved as ") + unused);
        if (unused.isEmpty())
            return;
        metadata.fileName = unused;
        metadata.name = unused.endsWith(QLatin1String(".tif")) ? unused.chopped(4) : unused;
        metadata.uuid = QUuid::createUuid();
        const std::int32_t code = m_instruments.cameraPort().saveTiffDescribed(
            QFile::encodeName(folderPrefix + unused), palette, metadata);
        m_lastResult.code = code;
        if (code != CameraSdk::Success)
            failed("not saved", name, code);
    };
    // The camera's refusals and bounds come once a pass, not once an image: a box typed
    // wrong at the start of a long run would otherwise fill the list.
    auto setUp = [&](Channel channel, const QString &name) {
        const ChannelTaken taken = m_instruments.cameraPort().setUpChannel(channel);
        for (const QString &bound : taken.bounds)
            report.fail(QStringLiteral("bound ") + bound, bound);
        if (!taken.ok) {
            m_lastResult.code = taken.code;
            QString line = CameraDriver::imageFailureLine(QStringLiteral("not taken"), name,
                                                          taken.code);
            // One line in the list: the camera's words may run over several.
            if (!taken.words.isEmpty())
                line += QStringLiteral(": ") + taken.words.simplified();
            report.fail(channel == Channel::Dia ? QStringLiteral("dia set-up")
                                                : QStringLiteral("epi set-up"),
                        line, QString::number(taken.code) + taken.words);
        }
        return taken;
    };
    // The stage stands at the position before its images: a drive that stopped a little
    // off its target has arrived; one still moving after a minute is told, and the
    // position is imaged where the stage stood.
    // Z counts once the pass has sent it: between positions, and on the way back to the
    // first at the end of the pass before.
    bool zCommanded = m_zSentToFirst && min.settings().zDrive;
    auto arrive = [&](const Position &p, int number) {
        const StageArrival::Outcome outcome =
            StageArrival::waitUntilStanding(*scope, m_time, p, zCommanded);
        if (outcome.readFailed)
            report.fail(QStringLiteral("scope"), Scope::callFailedLine(scope->lastError()));
        else if (!outcome.arrived)
            report.fail(QStringLiteral("arrival"),
                        QStringLiteral("Warning: the stage did not reach position ")
                            + QString::number(number)
                            + QStringLiteral(" within 60 s; imaged where it stood"));
    };
    // The focus found becomes the position's stored Z, where the next pass starts; the
    // position's images are taken there.
    QString focusOutcome;
    std::optional<double> focusZ;
    auto focus = [&](const AutofocusOption &boxes, Position &at, int number) {
        const FocusStep::Report tell = [&](const QString &key, const QString &line) {
            report.fail(key, line);
        };
        const AutofocusSettings settings = FocusStep::settings(boxes.range, boxes.images, tell);
        const ChannelTaken dia =
            setUp(Channel::Dia, QStringLiteral("autofocus at position ") + QString::number(number));
        const AutofocusResult result = FocusStep::run(*scope, m_time, m_instruments.cameraPort(),
                                                      dia, at.z, settings, number, tell);
        // A position without focus is told once, until it is found there again.
        const QString key = QString::number(number);
        for (const QString &line : result.lines)
            m_focusTold.fail(key, line);
        focusOutcome = result.found ? QStringLiteral("found") : QStringLiteral("not found");
        focusZ.reset();
        if (result.found) {
            focusZ = result.z;
            m_focusTold.succeed(key);
            at.z = result.z;
            min.setStoredZ(number, result.z);
        }
    };
    // The stamp names the second: worded again only when the second has changed.
    qint64 stampSecond = std::numeric_limits<qint64>::min();
    qint64 stampMs = 0;
    auto stamp = [&] {
        const qint64 ms = m_time.msecsSinceEpoch();
        stampMs = ms;
        const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
        if (second != stampSecond || m_state.imageTimeStamp.isEmpty()) {
            const QDateTime now = m_time.now();
            m_state.imageTimeStamp = DateTimeText::yyyymmdd(now) + QStringLiteral("_")
                                     + DateTimeText::hhmmss(now);
            stampSecond = second;
        }
        return m_state.imageTimeStamp;
    };
    const QString baseName = QFileInfo(m_state.expBasePath).fileName();

    // The run's start to the second, as the notes file tells it, its offset from UTC fixed:
    // each image words it, and a local time would ask the system's time zone every time.
    std::optional<QDateTime> runStart;
    if (m_runStart) {
        const QDateTime second = m_runStart->addMSecs(-m_runStart->time().msec());
        runStart = second.toOffsetFromUtc(second.offsetFromUtc());
    }
    // A position's text as the Z log writes it; one that is no finite number is left out
    // of the metadata, which the schema would refuse, and told once a pass.
    auto positionText = [&](double value, const char *axis, const QString &name) {
        if (std::isfinite(value))
            return NumberText::general(value);
        report.fail(QStringLiteral("metadata ") + QLatin1String(axis),
                    QStringLiteral("Warning: stage ") + QLatin1String(axis) + QStringLiteral(" ")
                        + NumberText::general(value) + QStringLiteral(" of ") + name
                        + QStringLiteral(" is not a finite number; left out of its metadata"));
        return QString();
    };
    auto metadataOf = [&](Channel channel, const QString &name, const ChannelTaken &taken,
                          double x, double y, double z, int number) {
        ImageMetadata m;
        m.channel = channel == Channel::Dia ? QStringLiteral("Dia") : QStringLiteral("Epi");
        m.acquisitionDate = runStart;
        if (runStart)
            m.plane.deltaT = double(stampMs - runStart->toMSecsSinceEpoch()) / 1000.0;
        m.plane.exposureTime = double(taken.exposure.count()) / 1000.0;
        m.plane.positionX = positionText(x, "X", name);
        m.plane.positionY = positionText(y, "Y", name);
        m.plane.positionZ = positionText(z, "Z", name);
        m.plane.positionXUnit = scope->unit(Device::XDrive);
        m.plane.positionYUnit = scope->unit(Device::YDrive);
        m.plane.positionZUnit = scope->unit(Device::ZDrive);
        m.annotations << std::pair{QStringLiteral("Pass"), QString::number(m_state.iteration)}
                      << std::pair{QStringLiteral("Position"), QString::number(number)};
        // The operator's name of the place (a well, a channel of a chip), where one is set.
        if (number >= 1 && number <= list.count() && !list.at(number).name.isEmpty())
            m.annotations << std::pair{QStringLiteral("Position name"), list.at(number).name};
        if (const std::optional<int> medium = m_state.currentMedium) {
            const QString mediumName = m_mediumName ? m_mediumName(*medium) : QString();
            if (!mediumName.isEmpty())
                m.annotations << std::pair{QStringLiteral("Medium"), mediumName};
            m.annotations << std::pair{QStringLiteral("Medium number"), QString::number(*medium)};
        }
        m.annotations << std::pair{QStringLiteral("Autofocus"),
                                   focusOutcome.isEmpty() ? QStringLiteral("off") : focusOutcome};
        if (focusZ)
            m.annotations << std::pair{QStringLiteral("Autofocus Z"),
                                       NumberText::general(*focusZ)};
        return m;
    };

    Position target = list.at(from);
    int n = from;
    // The move to the first position runs fast; the rest of the pass at the user's speeds.
    checked(scope->setSpeed(Device::XDrive, 8));
    checked(scope->setSpeed(Device::YDrive, 8));
    moveXY(target);
    min.setXspeed();
    min.setYspeed();

    // Opening for appending creates the Z log when it is missing. A Z log that cannot
    // be written is reported once; the pass still images.
    LineFile zlog(ZLog::fileName(m_state.expBasePath));
    bool zlogOk = true;
    auto zlogWrite = [&](const QStringList &lines) {
        if (zlogOk && !zlog.append(lines)) {
            zlogOk = false;
            m_report(zlog.failureLine());
        }
    };
    auto zline = [&](const QString &line) { zlogWrite(QStringList{line}); };
    zlogWrite({});

    std::optional<int> pausedBefore;
    for (m_state.posIndex = from; m_state.posIndex <= count; ++m_state.posIndex) {
        if (m_state.expRunning != 1)
            break;
        focusOutcome.clear();
        focusZ.reset();
        // A pause takes effect here: the images before are saved and logged, none of
        // this position's is begun.
        if (m_pauseHere && m_pauseHere()) {
            pausedBefore = m_state.posIndex;
            break;
        }
        if (m_state.diaOn == 1 || m_state.epiOn == 1) {
            arrive(target, n);
            if (const AutofocusOption af = min.settings().autofocus; af.on)
                focus(af, target, n);
        }
        if (m_state.diaOn == 1) {
            const double x = read(Device::XDrive);
            const double y = read(Device::YDrive);
            const double z = read(Device::ZDrive);
            zline(ZLog::line(m_state.iteration, n, x, y, z, ZLog::Channel::Dia));
            const QString name = imageFileName(baseName, true, n, stamp());
            const ChannelTaken taken = setUp(Channel::Dia, name);
            if (taken.ok) {
                ImageMetadata metadata = metadataOf(Channel::Dia, name, taken, x, y, z, n);
                CameraPort &camera = m_instruments.cameraPort();
                checked(scope->open(Device::DiaShutter));
                m_time.sleep(taken.shutterDelay);
                const std::int32_t started = camera.startAcquisition();
                m_lastResult.code = started;
                m_time.sleep(taken.exposure);
                const std::int32_t waited = camera.waitForAcquisition();
                m_lastResult.code = waited;
                checked(scope->close(Device::DiaShutter));
                save(name, started != CameraSdk::Success ? started : waited,
                     std::move(metadata));
            }
        }
        QString epiName;
        ImageMetadata epiMetadata;
        bool epiTaken = false;
        std::int32_t epiStarted = CameraSdk::Success;
        if (m_state.epiOn == 1) {
            const double z = read(Device::ZDrive);
            zline(ZLog::line(m_state.iteration, n, target.x, target.y, z, ZLog::Channel::Epi));
            epiName = imageFileName(baseName, false, n, stamp());
            const ChannelTaken taken = setUp(Channel::Epi, epiName);
            epiTaken = taken.ok;
            if (taken.ok) {
                epiMetadata = metadataOf(Channel::Epi, epiName, taken, target.x, target.y, z, n);
                CameraPort &camera = m_instruments.cameraPort();
                checked(scope->open(Device::EpiShutter));
                m_time.sleep(taken.shutterDelay);
                epiStarted = camera.startAcquisition();
                m_lastResult.code = epiStarted;
                m_time.sleep(taken.exposure);
                checked(scope->close(Device::EpiShutter));
            }
        }
        const int next = m_state.posIndex < count ? m_state.posIndex + 1 : 1;
        target = list.at(next);
        moveXY(target);
        zCommanded = min.settings().zDrive;
        if (zCommanded)
            checked(scope->setPosition(Device::ZDrive, target.z));
        if (epiTaken)
            save(epiName, epiStarted, std::move(epiMetadata));
        ++n;
    }
    m_zSentToFirst = zCommanded && m_state.posIndex > count;
    return pausedBefore;
}
