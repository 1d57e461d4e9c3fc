/*
 * Turns the drives' position texts into numbers, and a failed read into a line for the operator.
 * readPosition builds on readStage, which reads the axes through readDrive; the numbers are parsed
 * from the texts already kept, so checking and converting cost no second read.
 */
#include "microscope/StageReader.h"

#include "common/TextNumber.h"

#include <cmath>

double DriveReading::number() const
{
    return TextNumber::numericValue(shown());
}

QString StageReading::error() const
{
    // The order decides which error is told: with Y and Z both failed, Y's is returned.
    for (const DriveReading *d : {&x, &y, &z}) {
        if (!d->ok())
            return d->error;
    }
    return {};
}

namespace StageReader {

DriveReading readDrive(Microscope &scope, Scope::Device drive)
{
    DriveReading reading;
    reading.text = scope.position(drive);
    if (!reading.text)
        reading.error = scope.lastError();
    return reading;
}

StageReading readStage(Microscope &scope)
{
    StageReading reading;
    reading.x = readDrive(scope, Scope::Device::XDrive);
    reading.y = readDrive(scope, Scope::Device::YDrive);
    reading.z = readDrive(scope, Scope::Device::ZDrive);
    return reading;
}

std::optional<Position> readPosition(Microscope &scope, QString *problem)
{
    Q_ASSERT(problem);
    const StageReading reading = readStage(scope);
    if (!reading.ok()) {
        *problem = Scope::callFailedLine(reading.error());
        return std::nullopt;
    }
    // Converted only after ok(): a failed axis would read as 0 here, which is finite and would
    // pass the check below as a real coordinate.
    const Position p = reading.numbers();
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        *problem = QStringLiteral("Error: the stage position read is not a finite number");
        return std::nullopt;
    }
    return p;
}

} // namespace StageReader
