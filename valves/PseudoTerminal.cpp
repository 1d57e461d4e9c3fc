/*
 * Creates a pseudo-terminal pair and reads what the program on the device side writes. open() must
 * succeed before devicePath() names something to connect to; a failing step there goes through
 * fail(), which stores the reason and releases both descriptors. readAvailable() then collects
 * bytes from the master side.
 */
#include "valves/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void makeRaw(int descriptor)
{
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0)
        return;
    ::cfmakeraw(&settings);
    ::tcsetattr(descriptor, TCSANOW, &settings);
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    close();
}

void PseudoTerminal::fail(const char *what)
{
    // The error text is taken before close(), whose system calls may overwrite errno.
    m_error = QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                            QString::fromLocal8Bit(std::strerror(errno)));
    close();
}

bool PseudoTerminal::open(bool holdDevice)
{
    close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        fail("posix_openpt");
        return false;
    }
    if (::grantpt(m_master) != 0) {
        fail("grantpt");
        return false;
    }
    if (::unlockpt(m_master) != 0) {
        fail("unlockpt");
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        fail("ptsname");
        return false;
    }
    // ptsname() may return a static buffer that a later call overwrites, so the path is copied.
    m_devicePath = QString::fromLocal8Bit(name);
    makeRaw(m_master);
    m_device = ::open(name, O_RDWR | O_NOCTTY);
    if (m_device < 0) {
        fail("open device side");
        return false;
    }
    // Raw on the device side too: no line editing, no CR/LF rewriting of the masks.
    makeRaw(m_device);
    if (!holdDevice) {
        ::close(m_device);
        m_device = -1;
    }
    return true;
}

void PseudoTerminal::close()
{
    if (m_device >= 0)
        ::close(m_device);
    if (m_master >= 0)
        ::close(m_master);
    // With both at -1 a second close() does nothing, as when the destructor follows an explicit
    // close.
    m_device = -1;
    m_master = -1;
}

QByteArray PseudoTerminal::readAvailable(std::chrono::milliseconds wait)
{
    QByteArray bytes;
    if (m_master < 0)
        return bytes;
    pollfd ready{m_master, POLLIN, 0};
    int timeoutMs = int(wait.count());
    // Only the first poll waits; after a chunk the timeout is 0, so the loop drains what is
    // already there and returns. A negative wait would block until something happens on the line.
    while (::poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN)) {
        char buffer[4096];
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count <= 0)
            break;
        bytes.append(buffer, qsizetype(count));
        timeoutMs = 0;
    }
    return bytes;
}
