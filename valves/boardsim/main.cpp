// Stands in for the I/O board: opens a pseudo-terminal, prints its device path on the
// first line, then one line per command received with the 24 lines after it.
#include "valves/BoardDecoder.h"
#include "valves/PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void usage()
{
    std::printf("Usage: timelapse-boardsim [--until-stdin-closes] [--path-fd N] "
                "[--line-prefix TEXT]\n"
                "Simulates the valve controller's I/O board on a pseudo-terminal.\n"
                "The first line printed is the device path; give it to the program as\n"
                "the port number text. Every command received is printed with the\n"
                "state of the 24 lines, a set line showing its number.\n"
                "  --until-stdin-closes  end when standard input closes (for a parent\n"
                "                        process that starts the simulator)\n"
                "  --path-fd N           write the device path line to the open file\n"
                "                        descriptor N and close it, instead of printing it\n"
                "  --line-prefix TEXT    put TEXT before every line of a received command\n");
}

// A descriptor number handed over by the parent: a whole number, and not one of the
// standard three, which carry the board's lines and the parent's end of the input.
bool parseDescriptor(const char *text, int *descriptor)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= STDERR_FILENO || value > INT_MAX)
        return false;
    *descriptor = int(value);
    return true;
}

bool writeAll(int descriptor, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Every line leaves as soon as it is complete, also when the output is a pipe or a
    // file: whoever watches the board sees a command when the board receives it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bool untilStdinCloses = false;
    int pathDescriptor = -1;
    const char *linePrefix = "";
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--until-stdin-closes") == 0) {
            untilStdinCloses = true;
        } else if (std::strcmp(argv[i], "--path-fd") == 0 && hasValue) {
            if (!parseDescriptor(argv[++i], &pathDescriptor)) {
                std::fprintf(stderr, "timelapse-boardsim: --path-fd needs a descriptor "
                                     "number above 2, not %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--line-prefix") == 0 && hasValue) {
            linePrefix = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "timelapse-boardsim: unknown option or missing value: %s\n",
                         argv[i]);
            usage();
            return 2;
        }
    }

    struct sigaction action{};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    PseudoTerminal line;
    // Holding the device side keeps the line up between the program's opens.
    if (!line.open(true)) {
        std::fprintf(stderr, "timelapse-boardsim: %s\n", qPrintable(line.errorString()));
        return 1;
    }
    const QByteArray pathLine = line.devicePath().toLocal8Bit() + '\n';
    if (pathDescriptor >= 0) {
        // The parent reads the path from its own pipe, so our standard output can be
        // its standard output and carry nothing but the board's lines.
        const bool written = writeAll(pathDescriptor, pathLine.constData(),
                                      std::size_t(pathLine.size()));
        const int writeError = errno;
        ::close(pathDescriptor);
        if (!written) {
            std::fprintf(stderr, "timelapse-boardsim: cannot write the device path to "
                                 "descriptor %d: %s\n", pathDescriptor,
                         std::strerror(writeError));
            return 1;
        }
    } else {
        std::fputs(pathLine.constData(), stdout);
    }

    BoardDecoder board;
    while (!stopRequested) {
        pollfd ready[2] = {{line.masterDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int count = ::poll(ready, untilStdinCloses ? 2 : 1, -1);
        if (count < 0)
            continue; // interrupted by a signal: the loop condition decides
        if (untilStdinCloses && (ready[1].revents & (POLLIN | POLLHUP))) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0)
                break;
        }
        if (ready[0].revents & POLLIN) {
            char buffer[256];
            const ssize_t got = ::read(line.masterDescriptor(), buffer, sizeof buffer);
            if (got <= 0)
                continue;
            // Byte by byte, so each command is shown with the lines as it left them.
            for (ssize_t i = 0; i < got; ++i) {
                for (const BoardDecoder::Command &command : board.feed(QByteArray(1, buffer[i])))
                    std::printf("%s%-18s %s\n", linePrefix,
                                qPrintable(BoardDecoder::describe(command)),
                                qPrintable(board.linesText()));
            }
        }
    }
    return 0;
}
