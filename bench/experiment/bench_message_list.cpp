// What an append to a message list costs, with the four windows shown as in a run: the
// append itself and the turn of the event loop after it, which paints what changed, when
// the list holds 10, 600 and 5000 lines (its bound: each append then drops the oldest).
// The lists are the main window's lstInfo, the microscope window's lstAcquTiming and the
// camera window's lstInfo. Beside them, for comparison, a list of the widgets' own kind
// as the program used to keep it (rows of one height, the oldest taken out, scrolled to
// the bottom), as large as the main window's list, in a window of its own.
//
// Once the box shows more lines than it has room for, the turn moves what is on screen
// by a row (a copy of the box's pixels, growing with its size, not with its lines) and
// paints the new row; below that, it paints the new row alone.
//
// Each figure is the median over many appends, each into a list filled afresh to the
// count, with a turn before it so that nothing else is pending; the lists are taken in
// turn, so the machine's load weighs on each alike.
//
//   bench_message_list [repeats]
#include "bench/BenchFigures.h"
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "common/MessageList.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double GoalMs = 0.02;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QString line(int i)
{
    return QStringLiteral("Now # : 10:15:%1  pos %2 dia").arg(i % 60).arg(i);
}

// A list under test: how to empty it and append to it.
struct Subject
{
    const char *name = "";
    QWidget *box = nullptr;
    std::function<void()> clear;
    std::function<void(const QString &)> append;
    bool judged = true;
};

// The list as the program kept it before: rows of one height, scrolled to the newest.
void appendAsBefore(QListWidget &list, const QString &text)
{
    auto *item = new QListWidgetItem(text);
    item->setToolTip(text);
    list.addItem(item);
    while (list.count() > MessageList::keptLines)
        delete list.takeItem(0);
    list.scrollToBottom();
}

struct Figures
{
    double appendMs = 0;
    double withTurnMs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const QByteArray loadAtStart = BenchFigures::loadAverage();

    QTemporaryDir home;
    SystemTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    MainWindow &main = bench.mainWindow();
    MicroscopeWindow &microscope = bench.microscopeWindow();
    CameraWindow &camera = bench.cameraWindow();
    for (QWidget *w : std::initializer_list<QWidget *>{&main, &microscope, &camera,
                                                       &bench.valveWindow()})
        w->show();
    auto *mainInfo = main.findChild<MessageListView *>(QStringLiteral("lstInfo"));
    auto *timing = microscope.findChild<MessageListView *>(QStringLiteral("lstAcquTiming"));
    auto *cameraInfo = camera.findChild<MessageListView *>(QStringLiteral("lstInfo"));
    QListWidget before;
    before.setUniformItemSizes(true);
    before.resize(mainInfo->size());
    before.show();
    QApplication::processEvents();

    const std::vector<Subject> subjects = {
        {"main window lstInfo", mainInfo, [&] { mainInfo->clear(); },
         [&](const QString &l) { MessageList::append(mainInfo, l); }},
        {"microscope lstAcquTiming", timing, [&] { timing->clear(); },
         [&](const QString &l) { MessageList::append(timing, l); }},
        {"camera lstInfo", cameraInfo, [&] { cameraInfo->clear(); },
         [&](const QString &l) { MessageList::append(cameraInfo, l); }},
        {"as before (QListWidget)", &before, [&] { before.clear(); },
         [&](const QString &l) { appendAsBefore(before, l); }, false},
    };
    const std::vector<int> counts = {10, 600, MessageList::keptLines};
    // [count][subject] -> samples
    std::vector<std::vector<std::vector<double>>> appendMs(
        counts.size(), std::vector<std::vector<double>>(subjects.size()));
    auto turnMs = appendMs;
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            for (std::size_t s = 0; s < subjects.size(); ++s) {
                const Subject &subject = subjects[s];
                subject.clear();
                // At the bound the list is full: the timed append drops the oldest.
                const int filled = counts[c] == MessageList::keptLines ? counts[c]
                                                                       : counts[c] - 1;
                for (int i = 0; i < filled; ++i)
                    subject.append(line(i));
                QApplication::processEvents();
                QApplication::processEvents();
                const auto t0 = Clock::now();
                subject.append(line(filled));
                const auto t1 = Clock::now();
                QApplication::processEvents();
                const auto t2 = Clock::now();
                appendMs[c][s].push_back(ms(t1 - t0));
                turnMs[c][s].push_back(ms(t2 - t0));
            }
        }
    }

    std::printf("load average at the start %s, at the end %s\n", loadAtStart.constData(),
                BenchFigures::loadAverage().constData());
    std::printf("one append and the turn of the event loop after it, windows shown, median "
                "of %d appends each (ms):\n",
                repeats);
    std::printf("  %-28s %9s %8s %14s %14s\n", "list", "shown", "lines", "append",
                "append + turn");
    double worst = 0;
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const double a = BenchFigures::median(appendMs[c][s]);
            const double t = BenchFigures::median(turnMs[c][s]);
            const QSize shown = subjects[s].box->size();
            std::printf("  %-28s %4d x %3d %8d %14.4f %14.4f\n", subjects[s].name,
                        shown.width(), shown.height(), counts[c], a, t);
            if (subjects[s].judged)
                worst = std::max(worst, t);
        }
    }
    std::printf("an append and its turn at most %.4f ms over the program's lists at 10, 600 "
                "and %d lines (goal <= %.2f), load %s: %s\n",
                worst, MessageList::keptLines, GoalMs, BenchFigures::loadAverage().constData(),
                worst <= GoalMs ? "meets" : "misses");
    return 0;
}
