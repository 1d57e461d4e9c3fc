// Times the array position calculator on a 181 x 181 grid (32761 records, near the
// list's 32767): the calculation alone, and calculation plus showing lstPositions in
// the shown window, as the operator's "Calculate positions" click does. The last line
// holds that figure against its goal.
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/GridCalculator.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// 181 points on a side leave 180 gaps, so the 18000 units between two reference corners below
// divide into steps of 100. Changing a count here means changing those corners too, or the spacing
// is no longer a round 100.
constexpr int Rows = 181;
constexpr int Columns = 181;
constexpr int Repeats = 7;
constexpr double GoalMs = 50;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in run order. With 7 samples it returns
// index 3, the fourth smallest; the vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the default has to be in
    // the environment before that. A platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ManualTimeSource time;
    CallLog log;
    auto scope = std::make_shared<SimulatedMicroscope>(time, log);
    MicroscopeController microscope(
        [&](QString *) { return std::shared_ptr<Microscope>(scope); });
    microscope.startUp();
    MicroscopeWindow window(microscope, time);
    window.show();

    // Reference points of a plain rectangular array, 100 units apart.
    const struct
    {
        const char *button;
        double x, y;
    } points[] = {{"btnGetA1", 0, 0}, {"btnGetA2", 18000, 0}, {"btnGetB1", 0, 18000}};
    // The drives move before each click, so that every button finds the simulated stage at its own
    // corner.
    for (const auto &p : points) {
        scope->setDrivePositionDirect(Scope::Device::XDrive, p.x);
        scope->setDrivePositionDirect(Scope::Device::YDrive, p.y);
        scope->setDrivePositionDirect(Scope::Device::ZDrive, 3000);
        window.findChild<QPushButton *>(QString::fromLatin1(p.button))->click();
    }
    // The window gets the same counts as the direct call below, so both timings cover the same
    // grid.
    window.findChild<QLineEdit *>(QStringLiteral("tbrAB"))->setText(QString::number(Rows));
    window.findChild<QLineEdit *>(QStringLiteral("tbc12"))->setText(QString::number(Columns));
    auto *calculate = window.findChild<QPushButton *>(QStringLiteral("tbnGetArrayPositions"));
    auto *list = window.findChild<QListView *>(QStringLiteral("lstPositions"));
    if (!list)
        return 1;

    std::vector<double> calcOnly;
    std::vector<double> calcAndShow;
    for (int i = 0; i < Repeats; ++i) {
        auto start = Clock::now();
        const GridResult grid = GridCalculator::calculate(microscope.references(),
                                                          {Rows, 0, Columns, 0});
        calcOnly.push_back(msSince(start));
        // The sample is already stored, so this check costs the timing nothing.
        if (grid.positions.size() != Rows * Columns)
            return 1;

        start = Clock::now();
        calculate->click();
        QApplication::processEvents(); // the list lays out and paints its rows
        calcAndShow.push_back(msSince(start));
        // Rows and stored positions must stay at 32761 on every repeat, so a click that added to
        // the earlier list would end the bench here. A valid index near the top left corner shows
        // that the list has really laid out rows.
        if (list->model()->rowCount() != Rows * Columns
            || microscope.positions().count() != Rows * Columns
            || !list->indexAt(QPoint(1, 1)).isValid())
            return 1;
    }

    std::printf("grid %d x %d (%d records), median of %d runs:\n", Rows, Columns,
                Rows * Columns, Repeats);
    std::printf("  calculate only:                %8.2f ms\n", median(calcOnly));
    const double shown = median(calcAndShow);
    std::printf("  calculate and show the list:   %8.2f ms\n", shown);
    std::printf("goal: calculate and show a 181 x 181 grid (32 761 records) in under %.0f ms: "
                "%.2f ms, %s\n",
                GoalMs, shown, shown < GoalMs ? "meets" : "misses");
    // A missed goal changes only the printed word; the exit code is 1 only when a check above
    // fails.
    return 0;
}
