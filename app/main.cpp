#include "app/SimulatedInstruments.h"
#include "common/CurrentFolder.h"
#include "common/PlatformSaveDialog.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"
#ifdef Q_OS_UNIX
#include "valves/SimulatedBoard.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool asksOnlyForText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *flag : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], flag) == 0)
                return true;
        }
    }
    return false;
}

// Without a display Qt aborts with a message about platform plugins; say what to do.
bool hasDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")
           || std::getenv("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version print their text without needing a display.
    if (asksOnlyForText(argc, argv))
        qputenv("QT_QPA_PLATFORM", "minimal");
    else if (!hasDisplay()) {
        std::fprintf(stderr,
                     "timelapse: no display. Start it from a desktop session, under a virtual "
                     "display (xvfb-run build/app/timelapse), or with QT_QPA_PLATFORM=offscreen "
                     "to run unseen.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("timelapse"));
    QApplication::setApplicationVersion(QStringLiteral(TIMELAPSE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Automated time-lapse microscopy: stage positions, Dia and Epi "
                       "images on a schedule, and medium switching through the valves."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption homeOption(
        QStringLiteral("home"),
        QStringLiteral("Home folder: start folder of the save dialogs, folder of the camera "
                       "window's test images and of GREEN.pal (default: %1).")
            .arg(QDir::toNativeSeparators(ProgramPaths::defaultHome())),
        QStringLiteral("DIR"));
    parser.addOption(homeOption);
#ifdef Q_OS_UNIX
    const QCommandLineOption boardOption(
        QStringLiteral("simulated-board"),
        QStringLiteral("Run the valve controller's I/O board simulator on a pseudo-terminal and "
                       "make its device the default serial port; the board's lines are "
                       "printed on standard output."));
    parser.addOption(boardOption);
#endif
    parser.process(app);

    WorkbenchOptions options;
    options.paths.home = QDir(parser.isSet(homeOption) ? parser.value(homeOption)
                                                       : ProgramPaths::defaultHome())
                             .absolutePath();
    if (!QDir().mkpath(options.paths.home)) {
        std::fprintf(stderr, "timelapse: cannot create the home folder %s\n",
                     qPrintable(QDir::toNativeSeparators(options.paths.home)));
        return 1;
    }
    // Relative names (a pass before any Start, the camera window's test images) land in
    // the home folder, not in whatever folder the program was started from.
    if (!CurrentFolder::set(options.paths.home)) {
        std::fprintf(stderr, "timelapse: cannot enter the home folder %s\n",
                     qPrintable(QDir::toNativeSeparators(options.paths.home)));
        return 1;
    }

#ifdef Q_OS_UNIX
    // Declared before the workbench, so the valve window closes the line before the
    // simulator goes.
    SimulatedBoard board;
    if (parser.isSet(boardOption)) {
        QString error;
        if (!board.start(SimulatedBoard::defaultProgram(), &error)) {
            std::fprintf(stderr, "timelapse: board simulator: %s\n", qPrintable(error));
            return 1;
        }
        options.defaultPort = board.devicePath();
    }
#endif

    SystemTimeSource time;
    PlatformSaveDialog dialog;
    SimulatedWorkbench workbench(time, dialog, std::move(options));
    // The simulated stage behaves like a real one: moves take time at the drive's speed
    // and stop a little off target.
    workbench.scope().setMoveRate(20000.0);
    workbench.scope().setStopOffset(0.1);
    workbench.mainWindow().show();
    // The simulated stage has no joystick or focus knob for the operator's hand: this
    // window is both, so positions and grid reference points can be set as on a real one.
    StageJoystick joystick(workbench.scope());
    joystick.show();
    return QApplication::exec();
}
