#include "app/InstrumentChoice.h"
#include "app/TestRun.h"
#include "app/Workbench.h"
#include "common/CurrentFolder.h"
#include "common/PlatformSaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "experiment/RunDataset.h"
#include "experiment/RunFiles.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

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

const char *const DatasetFlag = "--dataset";

bool asksForDatasets(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], DatasetFlag) == 0
            || std::strncmp(argv[i], "--dataset=", std::strlen("--dataset=")) == 0)
            return true;
    }
    return false;
}

QCommandLineOption datasetOption()
{
    return QCommandLineOption(
        QStringLiteral("dataset"),
        QStringLiteral("Write the datasets of the run of that base path (BASE_pos<n>.companion.ome "
                       "beside its notes file, one a position), running, finished or cut "
                       "short, and end; no window is opened. A Z log's name is taken too."),
        QStringLiteral("BASE"));
}

// The datasets of one run's folder, without windows or a display.
int writeDatasets(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timelapse"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dataset = datasetOption();
    parser.addOption(dataset);
    parser.process(app);
    QString base = QDir::current().absoluteFilePath(parser.value(dataset));
    if (const std::optional<QString> ofZLog = RunFiles::basePathOfZLog(base))
        base = *ofZLog;
    const RunDataset::Outcome outcome = RunDataset::write(base);
    for (const QString &line : outcome.written)
        std::printf("%s\n", qPrintable(line));
    for (const QString &line : outcome.summary + outcome.lines)
        std::fprintf(line.startsWith(QLatin1String("Error")) ? stderr : stdout, "%s\n",
                     qPrintable(line));
    return outcome.ok && outcome.positions > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForDatasets(argc, argv))
        return writeDatasets(argc, argv);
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
    InstrumentChoice::addOptions(parser);
    TestRun::addOptions(parser);
    parser.addOption(datasetOption()); // handled above, before any window
    parser.process(app);

    QString error;
    const std::optional<InstrumentChoice::Choice> choice =
        InstrumentChoice::fromOptions(parser, &error);
    if (!choice) {
        std::fprintf(stderr, "timelapse: %s\n", qPrintable(error));
        return 1;
    }
    std::optional<TestRun> testRun;
    if (const std::optional<TestRun::Options> run = TestRun::fromOptions(parser))
        testRun.emplace(*run);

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

    SystemTimeSource time;
    PlatformSaveDialog platformDialog;
    if (testRun)
        options.question = &testRun->question();
    SaveDialog &dialog = testRun ? testRun->dialog() : static_cast<SaveDialog &>(platformDialog);
    // Declared before the workbench, which they outlive. A camera that is missing says so
    // in the camera window's start-up, as any failed initialisation does.
    InstrumentChoice chosen(time, choice->camera);
    if (!chosen.startBoard(*choice, &error)) {
        std::fprintf(stderr, "timelapse: %s\n", qPrintable(error));
        return 1;
    }
    if (const std::optional<QString> port = chosen.boardPort())
        options.defaultPort = *port;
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
