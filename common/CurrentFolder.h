#pragma once

#include <QString>

// The process's current folder, read and set here only: relative image names of the
// camera window and of a pass without an experiment resolve against it, and a chosen
// save file moves it, as the operator's workstation does.
namespace CurrentFolder {

QString path();
// False, with the folder unchanged, when it cannot be entered.
bool set(const QString &folder);

} // namespace CurrentFolder
