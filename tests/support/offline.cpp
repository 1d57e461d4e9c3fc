// Runs a command in a network namespace of its own with only loopback, up:
//
//     timelapse-offline [--required | --if-possible] COMMAND [ARG...]
//
// By default a command that cannot be put offline is not run: the wrapper says why and
// exits with 77, which the test suite counts as a skip. With --required that is a
// failure (exit 1), for CI; with --if-possible the command runs where it is, for tests
// that reach no network themselves.
#include "OfflineNamespace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int SkipCode = 77;

} // namespace

int main(int argc, char *argv[])
{
    enum class Mode { Skip, Required, IfPossible } mode = Mode::Skip;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--required") == 0) {
        mode = Mode::Required;
        ++first;
    } else if (first < argc && std::strcmp(argv[first], "--if-possible") == 0) {
        mode = Mode::IfPossible;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: timelapse-offline [--required | --if-possible] COMMAND [ARG...]\n");
        return 2;
    }
    std::string why;
    if (!OfflineNamespace::enter(&why)) {
        switch (mode) {
        case Mode::Skip:
            std::printf("SKIP: no network namespace of its own can be made here (%s); "
                        "not run on the machine's network\n", why.c_str());
            return SkipCode;
        case Mode::Required:
            std::fprintf(stderr, "timelapse-offline: no network namespace of its own can be "
                                 "made here: %s\n", why.c_str());
            return 1;
        case Mode::IfPossible:
            std::fprintf(stderr, "timelapse-offline: running %s without a network namespace "
                                 "(%s)\n", argv[first], why.c_str());
            break;
        }
    }
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "timelapse-offline: cannot run %s: %s\n", argv[first],
                 std::strerror(errno));
    return 127;
}
