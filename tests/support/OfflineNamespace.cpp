/*
 * Moves the calling process into a new network namespace with unshare and brings its loopback up
 * through interface ioctls. enter tries a plain namespace first, falls back to one inside a new
 * user namespace, and lets onlyLoopbackUp decide whether the result counts. Reasons for failure
 * travel up through string pointers, and in onlyLoopbackUp an empty reason is what stands for
 * success.
 */
#include "OfflineNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// Reads errno, so call it straight after the failed call, before close can overwrite the value.
std::string errorText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeProcFile(const char *path, const std::string &text, std::string *why)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = errorText(path);
        return false;
    }
    // The kernel takes an id map in a single write, so a short count is a failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!ok)
        *why = errorText(path);
    ::close(fd);
    return ok;
}

// A user namespace in which the caller keeps its own ids: the capabilities it gets there
// are what bringing up the new loopback needs, and they end with the next exec.
bool enterUserAndNetwork(std::string *why)
{
    // Read before unshare: in the new user namespace the ids show as the overflow id until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *why = errorText("cannot make a user and network namespace");
        return false;
    }
    // The order matters: without privilege, gid_map is refused until setgroups is denied. For uid
    // 1000 the map reads "1000 1000 1": id inside, id outside, and a range of one.
    return writeProcFile("/proc/self/setgroups", "deny", why)
           && writeProcFile("/proc/self/uid_map",
                            std::to_string(uid) + " " + std::to_string(uid) + " 1", why)
           && writeProcFile("/proc/self/gid_map",
                            std::to_string(gid) + " " + std::to_string(gid) + " 1", why);
}

bool loopbackFlags(short *flags, bool set, std::string *why)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = errorText("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok && set) {
        // Adds to the flags just read, so those already set on the interface are kept.
        request.ifr_flags = short(request.ifr_flags | *flags);
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        *why = errorText(set ? "cannot bring up loopback" : "cannot read loopback's flags");
    else
        *flags = request.ifr_flags;
    ::close(s);
    return ok;
}

} // namespace

namespace OfflineNamespace {

bool enter(std::string *why)
{
    std::string reason;
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (!entered) {
        // Kept while the second way is tried, so that if both fail the caller gets both reasons.
        reason = errorText("cannot make a network namespace");
        std::string userReason;
        entered = enterUserAndNetwork(&userReason);
        if (!entered)
            reason += "; " + userReason;
    }
    if (entered) {
        short up = IFF_UP;
        entered = loopbackFlags(&up, true, &reason) && onlyLoopbackUp(&reason);
    }
    if (!entered && why)
        *why = reason;
    return entered;
}

std::vector<std::string> interfaces()
{
    std::vector<std::string> names;
    if (struct if_nameindex *list = ::if_nameindex()) {
        // The array ends with an entry whose index is 0.
        for (struct if_nameindex *i = list; i->if_index != 0; ++i)
            names.emplace_back(i->if_name);
        ::if_freenameindex(list);
    }
    return names;
}

bool onlyLoopbackUp(std::string *why)
{
    std::string reason;
    const std::vector<std::string> names = interfaces();
    short flags = 0;
    // An empty list, as after a failed if_nameindex, differs from "lo" too and so is refused.
    if (names != std::vector<std::string>{"lo"}) {
        reason = "interfaces other than loopback:";
        for (const std::string &name : names)
            reason += " " + name;
    } else if (loopbackFlags(&flags, false, &reason) && !(flags & IFF_UP)) {
        reason = "loopback is down";
    }
    if (!reason.empty() && why)
        *why = reason;
    return reason.empty();
}

} // namespace OfflineNamespace
