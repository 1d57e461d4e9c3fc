/*
 * Reads the options, routes signals into the event loop and runs one Watcher until it emits
 * finished(), whose code becomes the exit code. Options that cannot be used end with 2, a failed
 * start with the code begin() sets.
 */
#include "common/TimeSource.h"
#include "watch/WatchOptions.h"
#include "watch/Watcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Runs in signal context, where little more than write() is allowed, so it just passes the number
// on as one byte: 15 for SIGTERM.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timelapse-watch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIMELAPSE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Follows one time-lapse run through its files alone: tells when it "
                       "starts, ends, errs or stalls, and serves a read-only status page."));
    parser.addHelpOption();
    parser.addVersionOption();
    WatchOptions::addOptions(parser);
    // Ends the program itself for --help, --version and unknown options.
    parser.process(app);

    QString error;
    std::optional<WatchOptions> options = WatchOptions::fromParser(parser, &error);
    if (!options) {
        std::fprintf(stderr, "timelapse-watch: %s\n", qPrintable(error));
        return 2;
    }

    // A signal is turned into an event of the loop, where the last message is sent.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("timelapse-watch: socketpair");
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed after the socket pair exists, so the handler does not write to descriptor -1.
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);

    SystemTimeSource time;
    // Holds a reference to time, which is declared first to outlive it.
    Watcher watcher(time, *options);
    QSocketNotifier signals(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &watcher, [&watcher] {
        char byte = 0;
        // Reading takes the byte out; left there, it would activate the notifier again and again.
        if (::read(signalPipe[0], &byte, 1) == 1)
            watcher.stop(QStringLiteral("ended by signal %1").arg(int(byte)));
    });
    QObject::connect(&watcher, &Watcher::finished, &app, [](int code) {
        QCoreApplication::exit(code);
    });
    int code = 1;
    // Ticks need the event loop, so finished() cannot come before exec() below.
    if (!watcher.begin(&error, &code)) {
        std::fprintf(stderr, "timelapse-watch: %s\n", qPrintable(error));
        return code;
    }
    return QCoreApplication::exec();
}
