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
#include <QScopedValueRollback>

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

double AcquisitionPass::storedZ(int number, const Position &listed)
{
    auto it = m_storedAt.find(number);
    // A position changed since the pass last focused it (the operator stored it anew, or
    // loaded another list) starts again from its own Z.
    if (it == m_storedAt.end() || it->x != listed.x || it->y != listed.y
        || it->written != listed.z)
        it = m_storedAt.insert(number, StoredAt{listed.x, listed.y, listed.z, listed.z});
    return it->z;
}

std::optional<int> AcquisitionPass::run(int from)
{
    if (m_running) {
        m_report(QStringLiteral("Error: a pass is under way; no other pass is made meanwhile"));
        return std::nullopt;
    }
    const QScopedValueRollback<bool> running(m_running, true);
    StagePort &min = m_instruments.stagePort();
    // The pass's own copy, which only its focus changes: the windows stay live while it
    // waits for the stage, and a list edited meanwhile must not change under it.
    PositionList list = min.positions();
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
    // The bounds come once a pass, not once an image: a box typed beyond them at the
    // start of a long run would otherwise fill the list. Each image the camera refused to
    // set up is told, as each image not taken is.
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
            m_report(line);
        }
        return taken;
    };
    // The stage stands at the position before its images: a drive that stopped within
    // its tolerance of its target has arrived; one that stopped further off, or one not
    // standing still when its wait runs out, is told at each position, and the position
    // is imaged where the stage stands. Once the pass has waited its budget for drives
    // that never stood, it waits no more: one line at its end counts those positions.
    // Z counts once the pass has sent it: between positions, and on the way back to the
    // first at the end of the pass before.
    bool zCommanded = m_zSentToFirst && min.settings().zDrive;
    StageArrival::StageWait wait(*scope, m_time, [this] { return m_state.expRunning != 1; });
    int unwaited = 0;
    // False when the operator stopped the run during the wait.
    auto arrive = [&](const Position &p, int number) {
        using StageArrival::Result;
        const StageArrival::Axes axes{true, true, zCommanded};
        if (wait.budgetSpent())
            ++unwaited;
        const StageArrival::Outcome outcome = wait.untilStanding(p, axes);
        const QString position = QString::number(number);
        switch (outcome.result) {
        case Result::Arrived:
        case Result::NotWaited: break;
        case Result::Stopped: return false;
        case Result::ReadFailed:
            report.fail(QStringLiteral("scope"), Scope::callFailedLine(wait.readError()));
            break;
        case Result::StoppedAway:
            m_report(QStringLiteral("Warning: the stage stopped away from position ") + position
                     + QStringLiteral(": ")
                     + StageArrival::offTarget(*scope, p, outcome.reading, axes)
                     + QStringLiteral("; imaged where it stands"));
            break;
        case Result::NotStanding:
            m_report(QStringLiteral("Warning: the stage did not stand still at position %1 "
                                    "within %2 s; imaged where it stood")
                         .arg(position, NumberText::general(outcome.waited.count() / 1000.0)));
            break;
        }
        return true;
    };
    // The focus found becomes the position's stored Z, where the next pass starts; the
    // position's images are taken there. It stays within the drift box of the Z the
    // position was stored at.
    QString focusOutcome;
    std::optional<double> focusZ;
    auto focus = [&](const AutofocusOption &boxes, Position &at, int number) {
        const FocusStep::Report tell = [&](const QString &key, const QString &line) {
            report.fail(key, line);
        };
        AutofocusSettings settings = FocusStep::settings(boxes, tell);
        settings.maxDriftUm = FocusStep::maxDriftUm(boxes, tell);
        settings.storedZ = storedZ(number, list.at(number));
        const ChannelTaken dia =
            setUp(Channel::Dia, QStringLiteral("autofocus at position ") + QString::number(number));
        const AutofocusResult result =
            FocusStep::run(*scope, m_time, wait, m_instruments.cameraPort(), dia, at.z, settings,
                           number, tell);
        // A position without focus is told once, until it is found there again.
        const QString key = QString::number(number);
        for (const QString &line : result.lines)
            m_focusTold.fail(key, line);
        focusOutcome = result.found ? QStringLiteral("found") : QStringLiteral("not found");
        focusZ.reset();
        if (!result.found)
            return;
        focusZ = result.z;
        m_focusTold.succeed(key);
        at.z = result.z;
        // Only to the position the pass focused: one the operator changed meanwhile keeps
        // what the operator gave it.
        const PositionList &now = min.positions();
        if (number <= now.count() && now.at(number) == list.at(number)) {
            min.setStoredZ(number, result.z);
            m_storedAt[number].written = result.z;
            Position stored = list.at(number);
            stored.z = result.z;
            list.replace(number, stored);
        } else {
            m_report(QStringLiteral("Warning: position %1 was changed during the pass; the "
                                    "focus found there, Z %2, is not stored")
                         .arg(key, NumberText::general(result.z)));
        }
    };
    // Z is never sent beyond the drive's travel.
    const DriveTravel travel = scope->travel(Device::ZDrive);
    auto targetOf = [&](int number) {
        Position p = list.at(number);
        if (!std::isnan(p.z))
            p.z = std::clamp(p.z, travel.lowest, travel.highest);
        return p;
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

    Position target = targetOf(from);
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
            if (!arrive(target, n))
                break;
            // A stage that does not stand still is imaged as it is, not focused.
            if (const AutofocusOption af = min.settings().autofocus; af.on && !wait.budgetSpent())
                focus(af, target, n);
            if (m_state.expRunning != 1)
                break;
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
        target = targetOf(next);
        moveXY(target);
        zCommanded = min.settings().zDrive;
        if (zCommanded) {
            if (const double stored = list.at(next).z; stored != target.z)
                report.fail(QStringLiteral("travel ") + QString::number(next),
                            QStringLiteral("Warning: the Z %1 of position %2 lies beyond the Z "
                                           "drive's travel (%3 to %4); Z sent to %5")
                                .arg(NumberText::general(stored), QString::number(next),
                                     NumberText::general(travel.lowest),
                                     NumberText::general(travel.highest),
                                     NumberText::general(target.z)));
            checked(scope->setPosition(Device::ZDrive, target.z));
        }
        if (epiTaken)
            save(epiName, epiStarted, std::move(epiMetadata));
        ++n;
    }
    m_zSentToFirst = zCommanded && m_state.posIndex > count;
    if (unwaited > 0) {
        const qint64 budget =
            std::chrono::duration_cast<std::chrono::seconds>(wait.budget()).count();
        m_report(QStringLiteral("Warning: the pass has waited its %1 s for a stage that does "
                                "not stand still; %2 positions were imaged where the stage "
                                "stood, without waiting for it%3")
                     .arg(budget)
                     .arg(unwaited)
                     .arg(min.settings().autofocus.on ? QStringLiteral(" or focusing")
                                                      : QString()));
    }
    return pausedBefore;
}
