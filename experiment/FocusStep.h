#pragma once

#include "microscope/Autofocus.h"
#include "microscope/StageSettings.h"

#include <QString>

#include <functional>

class CameraPort;
class Microscope;
class StagePort;
class TimeSource;
struct ChannelTaken;

// One autofocus at the stage's place: Dia images at the Dia channel's settings (the
// camera takes and bounds them as for the pass's images), none of them saved, Z left at
// the focus found or where it started.
namespace FocusStep {

using Report = std::function<void(const QString &key, const QString &line)>;

// The boxes as typed: the settings, each bound told through report.
AutofocusSettings settings(const AutofocusOption &boxes, const Report &report);
// The drift box as typed, micrometres, its bound told through report: a pass's focus
// keeps near each position's stored Z; a focus where the stage stands has none.
double maxDriftUm(const AutofocusOption &boxes, const Report &report);

// position numbers the lines (0: the stage's current place). A refused Dia set-up takes
// no image and keeps Z. The Z drive's moves wait through wait; its travel is the
// microscope's.
AutofocusResult run(Microscope &scope, TimeSource &time, StageArrival::StageWait &wait,
                    CameraPort &camera, const ChannelTaken &dia, double startZ,
                    AutofocusSettings settings, int position, const Report &report);

// "Focus now": one autofocus where the stage stands, with the autofocus boxes of the
// stage's settings; every line, and the focus found, told through tell.
void focusNow(StagePort &stage, CameraPort &camera, TimeSource &time,
              const std::function<void(const QString &line)> &tell);

} // namespace FocusStep
