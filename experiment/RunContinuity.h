#pragma once

#include <QString>

#include <optional>

// A resumed run goes on from the one that died without repeating or replacing it:
// the pass it died in is told with the position it had reached, and an image name
// that is taken already gets a suffix.
namespace RunContinuity {

// The position the pass `pass` had reached by the Z log, whose line of an image is
// written just before the image is taken: that of its last line of the pass, 0 when
// the pass has none (it died before its first image), nullopt when the Z log cannot be
// read.
std::optional<int> reachedPosition(const QString &basePath, int pass);

// "Pass 3 was cut short at position 2 when the program stopped"; for a pass that
// reached no image, "Pass 3 was cut short before its first image when the program
// stopped; it is made again"; for one whose Z log could not be read, without the
// position.
QString cutShortLine(int pass, std::optional<int> position);

// `name` when no file of the folder has it; else the name with "_2", "_3", ... before
// its extension, the first one free. Empty when none of a thousand is free.
QString unusedName(const QString &folder, const QString &name);

} // namespace RunContinuity
