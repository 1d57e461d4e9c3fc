// Stands in for the I/O board: opens a pseudo-terminal, prints its device path on the
// first line, then one line per command received with the 24 lines after it.
#include "valves/BoardDecoder.h"
#include "valves/PseudoTerminal.h"

#include <csignal>
#include <cstdio>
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
    std::printf("Usage: timelapse-boardsim [--until-stdin-closes]\n"
                "Simulates the valve controller's I/O board on a pseudo-terminal.\n"
                "The first line printed is the device path; give it to the program as\n"
                "the port number text. Every command received is printed with the\n"
                "state of the 24 lines, a set line showing its number.\n"
                "  --until-stdin-closes  end when standard input closes (for a parent\n"
                "                        process that starts the simulator)\n");
}

} // namespace

int main(int argc, char *argv[])
{
    bool untilStdinCloses = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--until-stdin-closes") == 0) {
            untilStdinCloses = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "timelapse-boardsim: unknown option %s\n", argv[i]);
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
    std::printf("%s\n", qPrintable(line.devicePath()));
    std::fflush(stdout);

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
                    std::printf("%-18s %s\n", qPrintable(BoardDecoder::describe(command)),
                                qPrintable(board.linesText()));
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
