#pragma once

#include <string>
#include <vector>

// Tests and timing programs talk only to this machine. This puts the calling process
// into a network namespace of its own in which loopback is the only interface, and up:
// as root a plain network namespace, otherwise inside a user namespace of its own that
// maps the caller's user and group to themselves, so files keep their owner. Call it
// before any thread starts (a user namespace cannot be entered by a threaded process).
namespace OfflineNamespace {

// False, with the reason, when no such namespace can be made here; the process is
// then still in the network it started in.
bool enter(std::string *why);

// The names of the network interfaces the process sees.
std::vector<std::string> interfaces();

// True when loopback is the only interface and it is up.
bool onlyLoopbackUp(std::string *why);

} // namespace OfflineNamespace
