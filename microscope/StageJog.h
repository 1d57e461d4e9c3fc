#pragma once

#include "microscope/Microscope.h"

#include <QString>
#include <QStringList>

#include <optional>

// A target as typed in its three boxes; an empty box leaves its axis where it is.
struct StageTarget
{
    QString x;
    QString y;
    QString z;
};

// Moving the stage by hand, as the operator does at the microscope with the stage's
// joystick and the focus knob: a step along one axis from where its drive stands now, or
// a typed target. A move is one position write: the drive then travels at its own speed
// and nothing here waits for it. A step or target that is not a finite number, or that
// would send a drive beyond MostUnits either way, is refused before any drive moves.
//
// Each call gives the lines for the operator: the moves made, or why none was.
class StageJog
{
public:
    using Device = Scope::Device;

    // Largest step and largest distance from 0 a drive is sent to, in the microscope's
    // units: far beyond any stage's travel, and small enough that the sums of steps stay
    // exact to a fraction of a unit.
    static constexpr double MostUnits = 1e9;

    explicit StageJog(Microscope &scope)
        : m_scope(scope)
    {}

    // `sign` is +1 or -1; `what` names the step box in a refusal ("XY step").
    QStringList step(Device drive, int sign, const QString &typed, const QString &what);
    QStringList goTo(const StageTarget &target);

    // The whole text as a number with a point, blanks around it allowed; nullopt for
    // anything else, infinities and NaN included.
    static std::optional<double> typedNumber(const QString &text);

private:
    Microscope &m_scope;
};
