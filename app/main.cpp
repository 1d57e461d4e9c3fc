#include "app/InstrumentChoice.h"
#include "app/TestRun.h"
#include "app/Workbench.h"
#include "common/CurrentFolder.h"
#include "common/PlatformSaveDialog.h"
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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
    // Runs without a hand on the program, so a test can kill it in the middle of a run
    // and start it again.
    const QCommandLineOption testStartOption(
        QStringLiteral("test-start"),
        QStringLiteral("For tests: start an experiment with base path BASE at once (two "
                       "positions, Dia every second), print each pass done, and end the "
                       "program when the experiment ends."),
        QStringLiteral("BASE"));
    parser.addOption(testStartOption);
    const QCommandLineOption testPassesOption(
        QStringLiteral("test-passes"),
        QStringLiteral("For tests: the passes of --test-start (default 6, at most %1).")
            .arg(TestRun::MostPasses),
        QStringLiteral("N"), QStringLiteral("6"));
    parser.addOption(testPassesOption);
    const QCommandLineOption testResumeOption(
        QStringLiteral("test-resume"),
        QStringLiteral("For tests: resume the last experiment without asking, print each pass "
                       "done, and end the program when the experiment ends."));
    parser.addOption(testResumeOption);
    const QCommandLineOption cameraOption(
        QStringLiteral("camera"),
        QStringLiteral("The camera: simulated (the default), or genicam for the first GenICam "
                       "camera found, genicam:ID for the one named ID%1.")
            .arg(InstrumentChoice::genicamBuilt() ? QString()
                                                  : QStringLiteral(" (not in this build)")),
        QStringLiteral("KIND"), QStringLiteral("simulated"));
    parser.addOption(cameraOption);
    parser.process(app);

    QString error;
    const std::optional<InstrumentChoice::Camera> camera =
        InstrumentChoice::parseCamera(parser.value(cameraOption), &error);
    if (!camera) {
        std::fprintf(stderr, "timelapse: %s\n", qPrintable(error));
        return 1;
    }
    std::optional<TestRun> testRun;
    if (parser.isSet(testStartOption) || parser.isSet(testResumeOption)) {
        TestRun::Options run;
        if (parser.isSet(testStartOption))
            run.startBase = parser.value(testStartOption);
        const int passes = std::atoi(qPrintable(parser.value(testPassesOption)));
        run.passes = std::clamp(passes, 1, TestRun::MostPasses);
        if (run.passes != passes)
            std::fprintf(stderr, "timelapse: --test-passes taken as %d\n", run.passes);
        testRun.emplace(run);
    }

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
        if (!board.start(SimulatedBoard::defaultProgram(), &error)) {
            std::fprintf(stderr, "timelapse: board simulator: %s\n", qPrintable(error));
            return 1;
        }
        options.defaultPort = board.devicePath();
    }
#endif

    SystemTimeSource time;
    PlatformSaveDialog platformDialog;
    if (testRun)
        options.question = &testRun->question();
    SaveDialog &dialog = testRun ? testRun->dialog() : static_cast<SaveDialog &>(platformDialog);
    // Declared before the workbench, which they outlive. A camera that is missing says so
    // in the camera window's start-up, as any failed initialisation does.
    InstrumentChoice chosen(time, *camera);
    Workbench workbench(time, dialog, std::move(options), chosen.instruments());
    // The simulated stage has no joystick or focus knob for the operator's hand: this
    // window is both, so positions and grid reference points can be set as on a real one.
    std::unique_ptr<StageJoystick> joystick;
    if (SimulatedMicroscope *stage = chosen.simulatedStage()) {
        joystick = std::make_unique<StageJoystick>(*stage);
        workbench.setStageJoystick([&joystick] {
            joystick->show();
            joystick->raise();
            joystick->activateWindow();
        });
    }
    // The program ends with its main window, whatever other windows are open.
    QApplication::setQuitOnLastWindowClosed(false);
    workbench.setOnMainWindowClosed([] { QCoreApplication::quit(); });
    MainWindow &main = workbench.mainWindow();
    main.show();
    if (testRun)
        testRun->begin(workbench);
    else
        main.offerResume(); // the last experiment, when the program died in it
    if (joystick)
        joystick->show();
    return QApplication::exec();
}
