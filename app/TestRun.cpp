#include "app/TestRun.h"

#include "app/Workbench.h"
#include "experiment/ExperimentSettings.h"
#include "microscope/PositionList.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const QString startName = QStringLiteral("test-start");
const QString passesName = QStringLiteral("test-passes");
const QString resumeName = QStringLiteral("test-resume");

} // namespace

void TestRun::addOptions(QCommandLineParser &parser)
{
    // Runs without a hand on the program, so a test can kill it in the middle of a run
    // and start it again.
    parser.addOption(QCommandLineOption(
        startName,
        QStringLiteral("For tests: start an experiment with base path BASE at once (two "
                       "positions, Dia every second), print each pass done, and end the "
                       "program when the experiment ends."),
        QStringLiteral("BASE")));
    parser.addOption(QCommandLineOption(
        passesName,
        QStringLiteral("For tests: the passes of --test-start (default 6, at most %1).")
            .arg(MostPasses),
        QStringLiteral("N"), QStringLiteral("6")));
    parser.addOption(QCommandLineOption(
        resumeName,
        QStringLiteral("For tests: resume the last experiment without asking, print each pass "
                       "done, and end the program when the experiment ends.")));
}

std::optional<TestRun::Options> TestRun::fromOptions(const QCommandLineParser &parser)
{
    if (!parser.isSet(startName) && !parser.isSet(resumeName))
        return std::nullopt;
    Options run;
    if (parser.isSet(startName))
        run.startBase = parser.value(startName);
    const int passes = std::atoi(qPrintable(parser.value(passesName)));
    run.passes = std::clamp(passes, 1, MostPasses);
    if (run.passes != passes)
        std::fprintf(stderr, "timelapse: --test-passes taken as %d\n", run.passes);
    return run;
}

TestRun::TestRun(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_timer, &QTimer::timeout, this, &TestRun::watch);
}

void TestRun::begin(Workbench &workbench)
{
    m_workbench = &workbench;
    if (m_options.startBase) {
        if (!workbench.stagePort().setPositions({{0, 0, 0}, {100, 50, 0}}))
            std::fprintf(stderr, "timelapse: the test run's positions were not taken\n");
        ExperimentSettings &settings = workbench.experimentSettings();
        ExperimentSettings::Values values = settings.values();
        values.dia = true;
        values.diaPeriod = QStringLiteral("1");
        values.iterations = QString::number(m_options.passes);
        settings.setValues(values);
        m_dialog.answer(*m_options.startBase);
        workbench.startExperiment([this] { return m_dialog.getSaveFileName(nullptr, {}); },
                                  [](const QString &) { return true; });
    } else {
        workbench.offerResume([](const QString &) { return true; });
    }
    // Why nothing runs, for the test that started it.
    if (workbench.state().expRunning != 1) {
        for (const QString &line : workbench.experimentSettings().lines())
            std::printf("info: %s\n", qPrintable(line));
        std::fflush(stdout);
    }
    m_timer.start(20);
}

void TestRun::watch()
{
    const int done = m_workbench->experiment().passesDone();
    if (done != m_told) {
        m_told = done;
        std::printf("pass %d done\n", done);
        std::fflush(stdout);
    }
    if (m_workbench->state().expRunning != 1) {
        std::printf("experiment ended\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }
}
