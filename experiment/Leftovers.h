#pragma once

#include <QString>

// What a program killed in the middle of a write leaves beside an experiment: the
// state file's temporary copy (<base>_state.json.XXXXXX) and the hidden part of an
// image (.<image name>.part-PID-N). Only names of the program's own making for this
// experiment are removed, only in its folder, and never the parts of this process,
// whose writes may still be going on.
namespace Leftovers {

// The number of files removed.
int remove(const QString &basePath);
// "Removed 2 files left over by an interrupted write beside /data/exp1"; empty for 0.
QString line(int removed, const QString &basePath);

} // namespace Leftovers
