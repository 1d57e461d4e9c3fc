#include "app/SimulatedInstruments.h"
#include "common/CurrentFolder.h"
#include "common/PlatformSaveDialog.h"
#include "common/Question.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"
#ifdef Q_OS_UNIX
#include "valves/SimulatedBoard.h"
#endif
#ifdef TIMELAPSE_HAVE_GENICAM
#include "camera/GenICamCamera.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
        QStringLiteral("For tests: the passes of --test-start (default 6, at most 1000)."),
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
#ifdef TIMELAPSE_HAVE_GENICAM
            .arg(QString()),
#else
            .arg(QStringLiteral(" (not in this build)")),
#endif
        QStringLiteral("KIND"), QStringLiteral("simulated"));
    parser.addOption(cameraOption);
    parser.process(app);
    const QString cameraChoice = parser.value(cameraOption);
    const bool genicam = cameraChoice == QLatin1String("genicam")
                         || cameraChoice.startsWith(QLatin1String("genicam:"));
    if (!genicam && cameraChoice != QLatin1String("simulated")) {
        std::fprintf(stderr, "timelapse: --camera takes simulated, genicam or genicam:ID, "
                             "not %s\n",
                     qPrintable(cameraChoice));
        return 1;
    }
#ifndef TIMELAPSE_HAVE_GENICAM
    if (genicam) {
        std::fprintf(stderr, "timelapse: this build has no GenICam camera (Aravis was not "
                             "found when it was built)\n");
        return 1;
    }
#endif
    const bool testRun = parser.isSet(testStartOption) || parser.isSet(testResumeOption);
    constexpr int mostTestPasses = 1000;
    int testPasses = std::atoi(qPrintable(parser.value(testPassesOption)));
    if (testPasses < 1 || testPasses > mostTestPasses) {
        testPasses = std::clamp(testPasses, 1, mostTestPasses);
        std::fprintf(stderr, "timelapse: --test-passes taken as %d\n", testPasses);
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
        QString error;
        if (!board.start(SimulatedBoard::defaultProgram(), &error)) {
            std::fprintf(stderr, "timelapse: board simulator: %s\n", qPrintable(error));
            return 1;
        }
        options.defaultPort = board.devicePath();
    }
#endif

    SystemTimeSource time;
    PlatformSaveDialog platformDialog;
    ScriptedSaveDialog testDialog;
    ScriptedQuestion testQuestion;
    if (testRun) {
        testQuestion.answer(true);
        options.question = &testQuestion;
    }
    SaveDialog &dialog = testRun ? static_cast<SaveDialog &>(testDialog) : platformDialog;
    // The microscope stays simulated whichever camera looks through it.
    SimulatedInstruments simulated(time, false);
    Instruments instruments = simulated.instruments();
#ifdef TIMELAPSE_HAVE_GENICAM
    // Declared before the workbench, which it outlives. A camera that is missing says so
    // in the camera window's start-up, as any failed initialisation does.
    std::unique_ptr<GenICamCamera> genicamCamera;
    if (genicam) {
        const QString id = cameraChoice.mid(int(std::strlen("genicam:")));
        GenICamCamera::enableFakeCameras(id);
        genicamCamera = std::make_unique<GenICamCamera>(id);
        instruments.camera = genicamCamera.get();
    }
#endif
    Workbench workbench(time, dialog, std::move(options), instruments);
    // The simulated stage behaves like a real one: moves take time at the drive's speed
    // and stop a little off target.
    simulated.scope().setMoveRate(20000.0);
    simulated.scope().setStopOffset(0.1);
    MainWindow &main = workbench.mainWindow();
    main.show();
    if (parser.isSet(testStartOption)) {
        workbench.microscopeWindow().setPositions({{0, 0, 0}, {100, 50, 0}});
        main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
        main.findChild<QLineEdit *>(QStringLiteral("tbTLIntervalDia"))
            ->setText(QStringLiteral("1"));
        main.findChild<QLineEdit *>(QStringLiteral("tbIterations"))
            ->setText(QString::number(testPasses));
        testDialog.answer(parser.value(testStartOption));
        main.btnStartExp_Click();
    } else {
        // The last experiment, when the program died in it.
        main.offerResume();
    }
    QTimer testWatch;
    if (testRun) {
        QObject::connect(&testWatch, &QTimer::timeout, &app, [&workbench, &main] {
            static int told = -1;
            const int done = main.experiment().passesDone();
            if (done != told) {
                told = done;
                std::printf("pass %d done\n", done);
                std::fflush(stdout);
            }
            if (workbench.state().expRunning != 1) {
                std::printf("experiment ended\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        });
        testWatch.start(20);
    }
    // The simulated stage has no joystick or focus knob for the operator's hand: this
    // window is both, so positions and grid reference points can be set as on a real one.
    StageJoystick joystick(simulated.scope());
    joystick.show();
    return QApplication::exec();
}
