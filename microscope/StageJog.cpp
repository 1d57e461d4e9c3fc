#include "microscope/StageJog.h"

#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "microscope/StageReader.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace {

using Device = Scope::Device;

const QString NotMoved = QStringLiteral("; the stage did not move");
const QString Range = QStringLiteral("-1e9 to 1e9 units");
static_assert(StageJog::MostUnits == 1e9, "the refusals name the bound as 1e9");

// A typed text quoted in a line, cut short so that a pasted page stays one line.
QString quoted(const QString &typed)
{
    constexpr qsizetype Longest = 40;
    const QString shown = typed.size() > Longest ? typed.left(Longest) + QStringLiteral("...")
                                                 : typed;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

QString driveName(Device drive)
{
    switch (drive) {
    case Device::XDrive:
        return QStringLiteral("X drive");
    case Device::YDrive:
        return QStringLiteral("Y drive");
    default:
        return QStringLiteral("Z drive");
    }
}

bool withinRange(double value)
{
    return std::fabs(value) <= StageJog::MostUnits;
}

QString movedLine(Device drive, double to)
{
    return driveName(drive) + QStringLiteral(" to ") + NumberText::general(to);
}

} // namespace

std::optional<double> StageJog::typedNumber(const QString &text)
{
    QLocale c = QLocale::c();
    // "1,5" is a decimal comma on many keyboards: read as 15 it would be a step ten times
    // too far.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QStringList StageJog::step(Device drive, int sign, const QString &typed, const QString &what)
{
    Q_ASSERT(sign == 1 || sign == -1);
    const std::optional<double> size = typedNumber(typed);
    if (!size)
        return {QStringLiteral("Error: ") + what + QLatin1Char(' ') + quoted(typed)
                + QStringLiteral(" is not a finite number") + NotMoved};
    if (!(*size > 0.0 && *size <= MostUnits))
        return {QStringLiteral("Error: ") + what + QLatin1Char(' ') + quoted(typed)
                + QStringLiteral(" must be more than 0 and at most 1e9 units") + NotMoved};

    const DriveReading here = StageReader::readDrive(m_scope, drive);
    if (!here.ok())
        return {Scope::callFailedLine(here.error)};
    // A step from a position the drive cannot give would be a jump to anywhere.
    if (!TextNumber::startsWithNumber(here.shown()) || !std::isfinite(here.number()))
        return {QStringLiteral("Error: the ") + driveName(drive)
                + QStringLiteral(" gives no position (") + quoted(here.shown())
                + QLatin1Char(')') + NotMoved};
    const double to = here.number() + sign * *size;
    if (!withinRange(to))
        return {QStringLiteral("Error: a step of ") + NumberText::general(sign * *size)
                + QStringLiteral(" would take the ") + driveName(drive) + QStringLiteral(" to ")
                + NumberText::general(to) + QStringLiteral(", outside ") + Range + NotMoved};
    if (!m_scope.setPosition(drive, to))
        return {Scope::callFailedLine(m_scope.lastError())};
    return {movedLine(drive, to)};
}

QStringList StageJog::goTo(const StageTarget &target)
{
    struct Axis
    {
        Device drive;
        const QString *typed;
        char box;
        double to = 0.0;
    };
    std::array<Axis, 3> axes = {{{Device::XDrive, &target.x, 'X'},
                                 {Device::YDrive, &target.y, 'Y'},
                                 {Device::ZDrive, &target.z, 'Z'}}};
    // Every box is checked before any drive moves: half a move to a mistyped target would
    // leave the stage somewhere the operator never asked for.
    bool any = false;
    for (Axis &axis : axes) {
        if (axis.typed->trimmed().isEmpty())
            continue;
        any = true;
        const QString name = QStringLiteral("target ") + QLatin1Char(axis.box) + QLatin1Char(' ');
        const std::optional<double> to = typedNumber(*axis.typed);
        if (!to)
            return {QStringLiteral("Error: ") + name + quoted(*axis.typed)
                    + QStringLiteral(" is not a finite number") + NotMoved};
        if (!withinRange(*to))
            return {QStringLiteral("Error: ") + name + quoted(*axis.typed)
                    + QStringLiteral(" is outside ") + Range + NotMoved};
        axis.to = *to;
    }
    if (!any)
        return {QStringLiteral("Error: no target typed: type X, Y or Z") + NotMoved};

    // X, Y, then Z, as every other move of the stage in this program; one drive that
    // fails does not hold back the others.
    QStringList lines;
    for (const Axis &axis : axes) {
        if (axis.typed->trimmed().isEmpty())
            continue;
        lines << (m_scope.setPosition(axis.drive, axis.to)
                      ? movedLine(axis.drive, axis.to)
                      : Scope::callFailedLine(m_scope.lastError()));
    }
    return lines;
}
