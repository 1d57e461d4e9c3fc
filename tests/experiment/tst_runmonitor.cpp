/*
 * Drives the run monitor over real files and checks its thumbnails, focus plot, full image view
 * and messages. Most tests make a Run, which sets up a simulated workbench and takes passes on a
 * clock moved by hand, so Z logs, notes and images come from the program itself; the rest write
 * small logs and images directly and open a bare RunMonitor on them. The monitor reads the folder
 * in looks that finish later and end with the `looked` signal. Tests therefore set a spy before
 * they cause a look, or poll until the monitor shows the expected state.
 */
#include "common/MessageList.h"
#include "camera/ImageFiles.h"
#include "common/OpenDialog.h"
#include "common/ProgramPaths.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "experiment/RunImages.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/RunMonitor.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"
#include "../support/WorkbenchFixture.h"

#include <QCheckBox>
#include <QAreaSeries>
#include <QChart>
#include <QValueAxis>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// The role under which the monitor's thumbnails keep their image's file name. It must agree with
// the monitor's own; Qt::UserRole itself holds the position number, which item() searches by.
constexpr int FileRole = Qt::UserRole + 1;
// An upper limit in real time, not a delay: the waits return as soon as the signal or the state
// comes, so a generous value costs time just when a test fails.
constexpr int WaitMs = 20000;

struct Z
{
    double x, y, z;
};
// The Z values and the drift of 0.25 per pass are exact in binary, so sums of them carry no
// rounding. The second position lies far above the others, which gives the focus plot a wide range
// to scale.
const QVector<Z> positions{{100, 200, 50}, {1520.5, -310, 3702.25}, {300, 400, 60}};

} // namespace

class RunMonitorTest : public QObject
{
    Q_OBJECT

    // A run of three positions, Dia and Epi, the Z drive on, the medium switching every
    // minute; passes a minute apart on the manual clock.
    struct Run : WorkbenchFixture
    {
        // `bench` comes with the base class and is built before this member, so the reference can
        // be bound here.
        MainWindow &main = bench.mainWindow();

        Run()
        {
            MicroscopeWindow &min = bench.microscopeWindow();
            // The drives are put in place before the click because the button takes the position
            // from where the stage stands. Positions are numbered from 1 in the order they are
            // added.
            for (const Z &p : positions) {
                bench.scope().setDrivePositionDirect(Device::XDrive, p.x);
                bench.scope().setDrivePositionDirect(Device::YDrive, p.y);
                bench.scope().setDrivePositionDirect(Device::ZDrive, p.z);
                click(min, QStringLiteral("btnAddPosition"));
            }
            click(min, QStringLiteral("obZdriveON"));
            for (const char *box : {"cbDia", "cbEpi", "cbMedSwitch", "cbSwitchSub1"})
                child<QCheckBox>(main, QString::fromLatin1(box))->setChecked(true);
            setText(main, QStringLiteral("tbMed1Period"), QStringLiteral("1"));
            setText(main, QStringLiteral("tbMed2Period"), QStringLiteral("1"));
            // More passes than these tests make, so a run goes on until it is stopped. The test of
            // a run that ends by itself sets a smaller number before it starts.
            setText(main, QStringLiteral("tbIterations"), QStringLiteral("100"));
            click(main, QStringLiteral("obMed1"));
        }
        // Counts the passes made through nextPass() and sets the drift of Z. start() does not
        // reset it, so a run started again goes on drifting from where the last one was.
        int passes = 0;

        QString base() const { return QDir(home.path()).filePath(QStringLiteral("exp1")); }
        // The file dialog's answer has to be ready before the click that asks for it. When the
        // base path is in use already, the caller must also have answered the question about
        // overwriting.
        bool start()
        {
            dialog.answer(base());
            // The valves stay connected between runs, so a second start skips this.
            if (!bench.hasValveWindow())
                connectValves();
            click(main, QStringLiteral("btnStartExp"));
            return bench.state().expRunning == 1;
        }
        // Each pass finds the focus of every position drifted by a quarter unit.
        static double zAt(int position, int pass)
        {
            // Position and pass count from 1, the list from 0: position 2 in pass 3 is at 3702.25
            // + 0.75 = 3703.
            return positions[position - 1].z + pass * 0.25;
        }
        // Makes one whole pass before it returns: the drifted positions go in first, then the
        // clock is moved past the due time, and then the timer's handler is called directly. Any
        // other order would take the pass at old Z values or find it not due yet.
        void nextPass()
        {
            ++passes;
            MicroscopeController &microscope = bench.microscopeController();
            for (int p = 1; p <= positions.size(); ++p) {
                const Z &at = positions[p - 1];
                microscope.positions().replace(p, Position{at.x, at.y, zAt(p, passes)});
            }
            // The pass moves only X and Y to the first position.
            bench.scope().setDrivePositionDirect(Device::ZDrive, zAt(1, passes));
            // The clock moves forward only if it has not passed the due time, and then to one
            // second beyond it. With no due time it is left alone.
            const auto due = bench.state().nextAcquTime;
            if (due && time.now() <= *due)
                time.setNow(due->addSecs(1));
            main.TimerPositionTimeLapse_Timer();
        }
        // The experiment's images of one position and channel in the folder, oldest first.
        QStringList images(int position, const char *channel) const
        {
            // Sorting by name is sorting by time, because the date and time in the name have a
            // fixed width. The "_t" after the number keeps position 1 from matching position 10.
            QStringList names = QDir(home.path()).entryList(
                {QStringLiteral("exp1_%1_pos%2_t*.tif").arg(QLatin1String(channel)).arg(position)},
                QDir::Files, QDir::Name);
            return names;
        }
        RunMonitor &openMonitor()
        {
            click(main, QStringLiteral("btnRunMonitor"));
            return bench.runMonitor();
        }
    };

    // Looks an item up by its position number, not by its row, and returns null when the position
    // has no thumbnail yet. Tests wait for a look before they use the result.
    static QListWidgetItem *item(RunMonitor &m, int position)
    {
        auto *grid = m.findChild<QListWidget *>(QStringLiteral("lstThumbnails"));
        for (int i = 0; grid && i < grid->count(); ++i) {
            if (grid->item(i)->data(Qt::UserRole).toInt() == position)
                return grid->item(i);
        }
        return nullptr;
    }
    // Returns the first series of that name, or null if there is none or it is not a line. Medium
    // lines can share a name, so this suits the "pos n" series.
    static QLineSeries *series(RunMonitor &m, const QString &name)
    {
        for (QAbstractSeries *s : m.chart()->series()) {
            if (s->name() == name)
                return qobject_cast<QLineSeries *>(s);
        }
        return nullptr;
    }
    static QStringList seriesNames(RunMonitor &m)
    {
        QStringList out;
        for (QAbstractSeries *s : m.chart()->series())
            out << s->name();
        return out;
    }
    // Needs no Run, so tests with a bare RunMonitor or a second workbench can read the monitor's
    // messages too.
    static QStringList r_lines(RunMonitor &m)
    {
        QStringList out;
        auto *list = m.findChild<MessageListView *>(QStringLiteral("lstMonitorInfo"));
        for (int i = 0; list && i < list->count(); ++i)
            out << list->line(i);
        return out;
    }
    // The texts drawn on the chart, where they are drawn and in what colour.
    struct Text
    {
        QString text;
        QRectF box;
        QColor colour;
    };
    // Walks the whole scene, so axis labels, legend and medium names come in one list. The boxes
    // are in scene coordinates while plotArea() is in the chart's own, so comparing them relies on
    // the chart standing at the scene's origin.
    static QList<Text> chartTexts(RunMonitor &m)
    {
        QList<Text> out;
        for (QGraphicsItem *item : m.chart()->scene()->items()) {
            if (!item->isVisible())
                continue;
            if (auto *simple = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item))
                out.append({simple->text(), simple->sceneBoundingRect(),
                            simple->brush().color()});
            else if (auto *rich = qgraphicsitem_cast<QGraphicsTextItem *>(item))
                out.append({rich->toPlainText(), rich->sceneBoundingRect(),
                            rich->defaultTextColor()});
        }
        return out;
    }
    // The numbers left of the plot, lowest first: empty when they are ticks at round
    // values (multiples of 1, 2 or 5 times a power of ten, shown with the decimals that
    // needs, higher ones higher up), or what is wrong with them.
    static QString roundZTicks(RunMonitor &m, QList<double> *values)
    {
        const QRectF area = m.chart()->plotArea();
        QList<QPair<double, Text>> ticks;
        for (const Text &t : chartTexts(m)) {
            bool number = false;
            const double value = t.text.toDouble(&number);
            // A tick of the Z axis is a text that reads as a number and ends at the plot's left
            // edge, with one pixel of slack. This keeps out labels below the plot and anything
            // inside it.
            if (number && t.box.right() <= area.left() + 1)
                ticks.append({value, t});
        }
        // The scene gives its items in no order of value, and the step below is taken from
        // neighbours.
        std::sort(ticks.begin(), ticks.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList shown;
        for (const auto &tick : std::as_const(ticks))
            shown << tick.second.text;
        const QString said = QStringLiteral(" in ") + shown.join(QLatin1Char(' '));
        // The first two ticks set the step, so a third is needed for the evenness check to mean
        // anything.
        if (ticks.size() < 3)
            return QStringLiteral("fewer than 3 ticks") + said;
        const double step = ticks[1].first - ticks[0].first;
        // Splits the step into a power of ten and a leading factor: 1000 gives exponent 3 and
        // factor 1, 0.5 gives -1 and 5. The small addition keeps a logarithm that falls just short
        // of a whole number from being rounded down, which would turn factor 1 into 10.
        const double exponent = std::floor(std::log10(step) + 1e-9);
        const double mantissa = step / std::pow(10.0, exponent);
        if (!qFuzzyCompare(mantissa, 1.0) && !qFuzzyCompare(mantissa, 2.0)
            && !qFuzzyCompare(mantissa, 5.0))
            return QStringLiteral("no round step") + said;
        // A step of 0.5 has exponent -1 and needs one decimal; steps of 1 and more need none.
        const int decimals = std::max(0, -int(exponent));
        // Cleared only once the step is found round. After any fault the list may hold old or
        // partial values, so callers use it only when the returned text is empty.
        values->clear();
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            const double value = ticks[i].first;
            // Each tick has to be a whole number of steps from zero, not just from its neighbour:
            // with a step of 0.5, ticks at 50.25 and 50.75 are evenly spaced but fail here.
            const double steps = value / step;
            if (std::abs(steps - std::round(steps)) > 1e-6)
                return ticks[i].second.text + QStringLiteral(" is off the step") + said;
            if (ticks[i].second.text != QString::number(value, 'f', decimals))
                return ticks[i].second.text + QStringLiteral(" has other decimals") + said;
            // Scene y grows downwards, so a higher value must have a smaller y than the tick
            // before it.
            if (i > 0 && (!qFuzzyCompare(value - ticks[i - 1].first, step)
                          || ticks[i].second.box.center().y()
                                 >= ticks[i - 1].second.box.center().y()))
                return QStringLiteral("uneven ticks") + said;
            values->append(value);
        }
        return {};
    }
    // Asks for a look now and waits for it to end. The spy is set first so that the signal cannot
    // be missed. A look already under way could answer in its place, so tests let that one finish
    // before they call this.
    static bool look(RunMonitor &m)
    {
        QSignalSpy looked(&m, &RunMonitor::looked);
        m.refresh();
        return looked.wait(WaitMs);
    }

private Q_SLOTS:
    void pauseIsAShadedBandOnTheFocusPlot();
    void finishedRunShowsNewestImageAndZOfEveryPosition();
    void followsTheRunningExperimentPassByPass();
    void clickedThumbnailShowsTheImageWhole();
    void openRefusesWhatIsNoZLog();
    void showsTheRunJustFinished();
    void showsTheLastExperimentAfterARestart();
    void quittingNeverWaitsOnALook();
    void manyPositionsDrawnWithoutASeriesEach();
    void plotNamesEachMediumInItsColourAndZInRoundMicrometres();
    void thumbnailsNameThePositionsOfTheStateFile();
    void writesTheDatasetsOfTheRunItShows();
};

// Opens a stopped run through the file dialog and compares what the monitor shows with the images
// on disk and with the main window's messages.
void RunMonitorTest::finishedRunShowsNewestImageAndZOfEveryPosition()
{
    Run r;
    QVERIFY(r.start());
    for (int pass = 1; pass <= 3; ++pass)
        r.nextPass();
    r.click(r.main, QStringLiteral("btnStopExp"));
    QCOMPARE(r.bench.state().expRunning, 0);
    for (int p = 1; p <= 3; ++p) {
        // One image per pass, position and channel, so three passes leave three of Dia and three
        // of Epi for each position.
        QCOMPARE(r.images(p, "dia").size(), 3);
        QCOMPARE(r.images(p, "epi").size(), 3);
    }

    // A run resumed after the program stopped says so in its notes: no medium switch.
    {
        // The block closes the file, so the lines are on disk before the monitor reads the notes.
        // They are not in the main window's list, from which the expected medium switches are
        // taken below, so a monitor that took one for a switch would draw a line too many.
        QFile notes(r.base() + QStringLiteral("_info.txt"));
        QVERIFY(notes.open(QIODevice::Append));
        notes.write("Resumed acquisition - 2026-12-01 09:00:00\r\nPasses missed while the "
                    "program was down: 0\r\n");
    }
    QVERIFY(!r.bench.hasRunMonitor());
    RunMonitor &m = r.openMonitor();
    QVERIFY(m.isVisible());
    QCOMPARE(m.objectName(), QStringLiteral("RunMonitor"));
    QCOMPARE(m.windowTitle(), QStringLiteral("Run monitor"));
    QSignalSpy looked(&m, &RunMonitor::looked);
    r.openDialog.answer(ZLog::fileName(r.base()));
    r.click(m, QStringLiteral("btnOpenRun"));
    QVERIFY(looked.wait(WaitMs));

    const QDir dir(r.home.path());
    for (int p = 1; p <= 3; ++p) {
        QListWidgetItem *it = item(m, p);
        QVERIFY(it);
        const QString newest = r.images(p, "dia").last();
        QCOMPARE(it->data(FileRole).toString(), newest);
        // The name ends in six digits of time and ".tif", ten characters together: "140509.tif"
        // gives "140509", shown as 14:05:09.
        const QString time = newest.mid(newest.size() - 10, 6);
        QCOMPARE(it->text(), QStringLiteral("pos %1\n%2:%3:%4")
                                 .arg(p).arg(time.left(2), time.mid(2, 2), time.right(2)));
        const QImage shown = it->data(Qt::DecorationRole).value<QImage>();
        QCOMPARE(shown.format(), QImage::Format_Grayscale8);
        QVERIFY(shown.width() <= RunImages::ThumbnailSide);
        QVERIFY(shown.height() <= RunImages::ThumbnailSide);
        // Compares the pixels with a thumbnail made here from the same file, so a picture from an
        // older image fails even if the name is right.
        QCOMPARE(shown, RunImages::thumbnail(dir.filePath(newest)));
    }
    // Epi at the turn of the box.
    m.findChild<QComboBox *>(QStringLiteral("cbMonitorChannel"))->setCurrentIndex(1);
    // Checked without waiting: the change of channel takes effect at once and needs no new look.
    for (int p = 1; p <= 3; ++p)
        QCOMPARE(item(m, p)->data(FileRole).toString(), r.images(p, "epi").last());

    // One line per position: a point per image, at the time in its name and at the Z
    // the stage had there.
    QStringList names = seriesNames(m).filter(QStringLiteral("pos "));
    // Sorted because the order in which the chart holds its series is no part of what is tested.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("pos 1"), QStringLiteral("pos 2"),
                                 QStringLiteral("pos 3")}));
    for (int p = 1; p <= 3; ++p) {
        QLineSeries *s = series(m, QStringLiteral("pos %1").arg(p));
        QVERIFY(s);
        QList<qint64> times;
        for (const char *channel : {"dia", "epi"}) {
            for (const QString &name : r.images(p, channel)) {
                // The last 19 characters are the stamp of 15 and ".tif"; "20110307_140509.tif"
                // gives "20110307_140509".
                times << QDateTime::fromString(name.right(19).left(15),
                                               QStringLiteral("yyyyMMdd_HHmmss"))
                             .toMSecsSinceEpoch();
            }
        }
        // The names were gathered channel by channel, Dia first, while the line runs in time, so
        // the two sets of times are merged by sorting.
        std::sort(times.begin(), times.end());
        const QList<QPointF> points = s->points();
        // Three passes with two channels each.
        QCOMPARE(points.size(), 6);
        // Dia then Epi of pass 1, of pass 2, ...
        for (int i = 0; i < points.size(); ++i) {
            QCOMPARE(qint64(points[i].x()), times[i]);
            // Two points share a pass and so a Z: points 0 and 1 belong to pass 1, points 4 and 5
            // to pass 3.
            QCOMPARE(points[i].y(), Run::zAt(p, i / 2 + 1));
        }
    }

    // The medium switches of the notes file, each a vertical line at its time.
    const QStringList info = r.lines(r.main, QStringLiteral("lstInfo"));
    // The expected switches come from what the main window said during the run, not from the
    // monitor, so the two are checked against each other.
    QList<QPair<QString, QDateTime>> switches;
    for (const QString &line : info) {
        for (const QString &prefix :
             {QStringLiteral("Initial medium: "), QStringLiteral("Medium switched to ")}) {
            if (line.startsWith(prefix)) {
                // The time follows the last " - ", so a medium whose name contains a dash of its
                // own is still cut at the right place.
                const qsizetype dash = line.lastIndexOf(QStringLiteral(" - "));
                switches.append({line.mid(prefix.size(), dash - prefix.size()),
                                 QDateTime::fromString(line.mid(dash + 3),
                                                       QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
            }
        }
    }
    // The initial medium and at least one switch after it.
    QVERIFY2(switches.size() >= 2, qPrintable(info.join(QLatin1Char('\n'))));
    const QList<QAbstractSeries *> all = m.chart()->series();
    QList<QLineSeries *> lines;
    for (QAbstractSeries *s : all) {
        if (s->name().startsWith(QStringLiteral("medium: ")))
            lines << qobject_cast<QLineSeries *>(s);
    }
    QCOMPARE(lines.size(), switches.size());
    // Lines and switches are matched by index, so the lines also have to be in the order of the
    // notes.
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i]->name(), QStringLiteral("medium: ") + switches[i].first);
        const QList<QPointF> ends = lines[i]->points();
        QCOMPARE(ends.size(), 2);
        QCOMPARE(qint64(ends[0].x()), switches[i].second.toMSecsSinceEpoch());
        QCOMPARE(ends[1].x(), ends[0].x());
        // The line has to pass below the lowest Z of the run, 50.25, and above the highest, 3703,
        // to cross all the focus lines.
        QVERIFY(ends[0].y() < Run::zAt(1, 1) && ends[1].y() > Run::zAt(2, 3));
    }
}

// The monitor is opened before there is a run and has to pick it up by itself. The point counts
// show that later looks add what is new, and that a change of run starts afresh.
void RunMonitorTest::followsTheRunningExperimentPassByPass()
{
    Run r;
    RunMonitor &m = r.openMonitor();
    QVERIFY(m.basePath().isEmpty());
    QVERIFY(r.start());
    r.nextPass();
    // The monitor's own timer would look every two seconds; the test looks at once.
    QTRY_COMPARE_WITH_TIMEOUT(m.basePath(), r.base(), WaitMs);
    // The monitor may have begun a look when it found the run; it has to end before the next is
    // asked for, or its signal would be taken for the answer.
    QTRY_VERIFY_WITH_TIMEOUT(!m.isLooking(), WaitMs);
    QVERIFY(look(m));
    // Two points after one pass, one for Dia and one for Epi; each further pass adds two.
    QCOMPARE(series(m, QStringLiteral("pos 2"))->count(), 2);
    QCOMPARE(item(m, 2)->data(FileRole).toString(), r.images(2, "dia").last());

    r.nextPass();
    QVERIFY(look(m));
    QCOMPARE(series(m, QStringLiteral("pos 2"))->count(), 4);
    QCOMPARE(r.images(2, "dia").size(), 2);
    QCOMPARE(item(m, 2)->data(FileRole).toString(), r.images(2, "dia").last());
    // Nothing new, nothing added.
    QVERIFY(look(m));
    QCOMPARE(series(m, QStringLiteral("pos 2"))->count(), 4);

    // A run opened by hand stays while the experiment goes on.
    Run other;
    // The second Run has its own workbench and home folder, so its files and its clock do not mix
    // with those of the first.
    QVERIFY(other.start());
    other.nextPass();
    // The monitor belongs to the first workbench, so it is that one's dialog which has to answer
    // with the other run's log.
    r.openDialog.answer(ZLog::fileName(other.base()));
    r.click(m, QStringLiteral("btnOpenRun"));
    // The base path changes with the click; only the contents wait for a look.
    QCOMPARE(m.basePath(), other.base());
    // A further pass of the running experiment is what could draw the monitor back to it, so the
    // choice is checked after one.
    r.nextPass();
    QTRY_VERIFY_WITH_TIMEOUT(!m.isLooking(), WaitMs);
    QVERIFY(look(m));
    QCOMPARE(m.basePath(), other.base());
    QCOMPARE(series(m, QStringLiteral("pos 2"))->count(), 2);

    // The first run started again under its name is another run: followed, from its
    // first pass.
    r.click(r.main, QStringLiteral("btnStopExp"));
    r.question.answer(true); // its notes file and Z log are overwritten
    QVERIFY(r.start());
    r.nextPass();
    QTRY_COMPARE_WITH_TIMEOUT(m.basePath(), r.base(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m.isLooking(), WaitMs);
    QVERIFY(look(m));
    // Two points, not more: the monitor had shown four under this same base path before, and those
    // of the earlier run must be gone.
    QCOMPARE(series(m, QStringLiteral("pos 2"))->count(), 2);
    QCOMPARE(item(m, 2)->data(FileRole).toString(), r.images(2, "dia").last());
}

void RunMonitorTest::clickedThumbnailShowsTheImageWhole()
{
    Run r;
    QVERIFY(r.start());
    r.nextPass();
    r.nextPass();
    r.click(r.main, QStringLiteral("btnStopExp"));
    RunMonitor &m = r.openMonitor();
    m.open(r.base());
    // The item can be there before its picture is, so the wait is for the picture; until then the
    // item may also be null, hence the first half of the condition.
    QTRY_VERIFY_WITH_TIMEOUT(item(m, 3) && item(m, 3)->data(Qt::DecorationRole).isValid(),
                             WaitMs);

    auto *grid = m.findChild<QListWidget *>(QStringLiteral("lstThumbnails"));
    // This one spy serves all the steps below, with one wait for each image asked for. The signal
    // also comes when an image cannot be shown, which the last step relies on.
    QSignalSpy shown(&m, &RunMonitor::imageShown);
    const QRect rect = grid->visualItemRect(item(m, 3));
    // The item's rectangle is in the coordinates of the viewport, so the click is sent there and
    // not to the list itself.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(shown.wait(WaitMs));
    const QStringList dia = r.images(3, "dia");
    QCOMPARE(dia.size(), 2);
    auto *name = m.findChild<QLabel *>(QStringLiteral("lblFullImageName"));
    auto *label = m.findChild<QLabel *>(QStringLiteral("lblFullImage"));
    auto *scroll = m.findChild<QScrollArea *>(QStringLiteral("scrollFullImage"));
    QVERIFY(scroll);
    QCOMPARE(name->text(), dia.last());
    // Fitted to the pane, square as the frame is.
    const QSize room = scroll->viewport()->size();
    QSize fitted = label->pixmap().size();
    QCOMPARE(fitted.width(), fitted.height());
    // The frame is square, so the shorter side of the pane sets the size of the image.
    QCOMPARE(fitted.width(), std::min(room.width(), room.height()));
    // A smaller pane, a smaller image.
    m.resize(m.width() - 200, m.height() - 150);
    // The image is fitted again while the resize is handled by the event loop, so this polls
    // instead of checking once.
    QTRY_VERIFY(label->pixmap().width() < fitted.width());
    fitted = label->pixmap().size();
    QVERIFY(fitted.width() <= scroll->viewport()->width()
            && fitted.height() <= scroll->viewport()->height());

    // 1:1 on request.
    auto *actual = m.findChild<QPushButton *>(QStringLiteral("btnImageActualSize"));
    // The button is a toggle: the first click shows the image at its own size, the second, further
    // down, fits it to the pane again.
    QVERIFY(actual && actual->isCheckable());
    actual->click();
    const QPixmap whole = label->pixmap();
    QCOMPARE(whole.size(), QSize(512, 512));
    // Stretched: the darkest pixel black, the brightest white.
    const QImage image = whole.toImage().convertToFormat(QImage::Format_Grayscale8);
    // Each starts at the opposite end of the range, so the first pixel already sets both.
    int low = 255;
    int high = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Read row by row because QImage may pad its rows, so the pixels are not one unbroken
        // block.
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            low = std::min(low, int(row[x]));
            high = std::max(high, int(row[x]));
        }
    }
    QCOMPARE(low, 0);
    QCOMPARE(high, 255);
    // Larger than the pane, it pans: by the scroll bars, and by dragging the image.
    QScrollBar *across = scroll->horizontalScrollBar();
    QScrollBar *down = scroll->verticalScrollBar();
    // The steps below need an image larger than the pane, or there would be nothing to pan.
    QVERIFY(scroll->viewport()->width() < 512 && scroll->viewport()->height() < 512);
    // The range of a scroll bar is what does not fit: a pane 400 wide leaves 112 of 512. It is set
    // when the layout is done, so this polls.
    QTRY_COMPARE(across->maximum(), 512 - scroll->viewport()->width());
    QTRY_COMPARE(down->maximum(), 512 - scroll->viewport()->height());
    QTRY_VERIFY(across->isVisible() && down->isVisible());
    across->setValue(across->maximum());
    const int right = across->maximum();
    // The drag below moves the image 20 to the right, so at least that much must have been
    // scrolled.
    QVERIFY(right >= 20);
    QCOMPARE(label->mapTo(scroll->viewport(), QPoint(0, 0)).x(), -right);
    // The pointer's place on the screen: the image moves under it.
    const QPoint grip = scroll->viewport()->mapToGlobal(scroll->viewport()->rect().center());
    // 20 to the right and 50 up. Dragging right uncovers what lies to the left, so the horizontal
    // bar goes back by 20; dragging up moves the vertical one from 0 to 50.
    const QPoint dropped = grip + QPoint(20, -50);
    QTest::mousePress(label, Qt::LeftButton, {}, label->mapFromGlobal(grip));
    // The label itself moves during the drag, so its local coordinates change under a pointer that
    // stays put. The screen position is therefore converted anew for each event.
    QTest::mouseMove(label, label->mapFromGlobal(dropped));
    QTest::mouseRelease(label, Qt::LeftButton, {}, label->mapFromGlobal(dropped));
    QCOMPARE(across->value(), right - 20);
    QCOMPARE(down->value(), 50);
    QCOMPARE(label->mapTo(scroll->viewport(), QPoint(0, 0)), QPoint(20 - right, -50));
    QCOMPARE(label->pixmap().size(), QSize(512, 512));
    actual->click();
    // Back to the very size it had before, and with the image inside the pane the scroll ranges
    // fall to zero.
    QTRY_COMPARE(label->pixmap().size(), fitted);
    QTRY_COMPARE(across->maximum(), 0);
    QCOMPARE(down->maximum(), 0);

    // The earlier images of the position, newest first: by the buttons and the keys.
    auto *older = m.findChild<QPushButton *>(QStringLiteral("btnImageOlder"));
    auto *newer = m.findChild<QPushButton *>(QStringLiteral("btnImageNewer"));
    QVERIFY(older && newer);
    // The view opened on the newest of two images: there is an older one to go to and no newer
    // one. One step turns this round.
    QVERIFY(older->isEnabled());
    QVERIFY(!newer->isEnabled());
    older->click();
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(name->text(), dia.first());
    QVERIFY(!older->isEnabled());
    QVERIFY(newer->isEnabled());
    // The image pane should take the focus after a button is used, so that the keys work. A window
    // that is not active cannot give it, which the second half allows for.
    QVERIFY(scroll->hasFocus() || !m.isActiveWindow());
    scroll->setFocus();
    QTest::keyClick(scroll, Qt::Key_Right);
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(name->text(), dia.last());
    // Page Down goes to the older image, like Left below, while Right goes to the newer one.
    QTest::keyClick(scroll, Qt::Key_PageDown);
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(name->text(), dia.first());
    // Past the oldest: nothing more.
    QTest::keyClick(scroll, Qt::Key_Left);
    // No wait for the signal here: with no image to go to none is shown, and a wait would just run
    // out.
    QCOMPARE(name->text(), dia.first());
    // Epi's images are Epi's.
    m.findChild<QComboBox *>(QStringLiteral("cbMonitorChannel"))->setCurrentIndex(1);
    // The change of channel sets which images the thumbnails stand for; the click then brings
    // Epi's newest into the full view.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(item(m, 3)).center());
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(name->text(), r.images(3, "epi").last());
    older->click();
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(name->text(), r.images(3, "epi").first());
    // Back to Dia, because the file removed next is a Dia image.
    m.findChild<QComboBox *>(QStringLiteral("cbMonitorChannel"))->setCurrentIndex(0);

    // A file gone since the look is said, not shown.
    QVERIFY(QFile::remove(QDir(r.home.path()).filePath(r.images(1, "dia").last())));
    // There was no look since the file was removed, so the thumbnail still names it and can be
    // clicked.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(item(m, 1)).center());
    QVERIFY(shown.wait(WaitMs));
    QVERIFY(r.lines(m, QStringLiteral("lstMonitorInfo")).last().startsWith(
        QStringLiteral("Error: cannot show the image exp1_dia_pos1_t")));
}

// Separates two cases: a name that is no Z log's is refused before anything is opened, while a
// missing log under a proper name is accepted and reported by the look.
void RunMonitorTest::openRefusesWhatIsNoZLog()
{
    Run r;
    RunMonitor &m = r.openMonitor();
    // No run was started, so this file does not exist; the refusal rests on the name alone.
    const QString notes = QDir(r.home.path()).filePath(QStringLiteral("exp1_info.txt"));
    r.openDialog.answer(notes);
    r.click(m, QStringLiteral("btnOpenRun"));
    QVERIFY(m.basePath().isEmpty());
    QCOMPARE(r.openDialog.lastFilter(), QStringLiteral("Z logs (*_Zdata.txt)"));
    QCOMPARE(RunMonitor::runFilter(), QStringLiteral("Z logs (*_Zdata.txt)"));
    QCOMPARE(r.lines(m, QStringLiteral("lstMonitorInfo")).last(),
             QStringLiteral("Error: ") + notes
                 + QStringLiteral(" is no Z log: its name does not end in _Zdata.txt"));

    // A run whose log is not there (yet) is said once, not at every look.
    QSignalSpy looked(&m, &RunMonitor::looked);
    // open() takes the base path without the dialog, so the check of the name's ending is not in
    // play and the look itself finds no log.
    m.open(QDir(r.home.path()).filePath(QStringLiteral("none")));
    QVERIFY(looked.wait(WaitMs));
    // A second look at the same missing log must not add a second message, which the count below
    // checks.
    QVERIFY(look(m));
    const QStringList said = r.lines(m, QStringLiteral("lstMonitorInfo"))
                                 .filter(QStringLiteral("Error: cannot read the Z log "));
    QCOMPARE(said.size(), 1);
}

void RunMonitorTest::showsTheRunJustFinished()
{
    Run r;
    r.setText(r.main, QStringLiteral("tbIterations"), QStringLiteral("2"));
    QVERIFY(r.start());
    // One call more than the two passes asked for, because the run may end only at the timer call
    // after its last pass. The loop stops as soon as the run is over.
    for (int pass = 0; pass < 3 && r.bench.state().expRunning == 1; ++pass)
        r.nextPass();
    QCOMPARE(r.bench.state().expRunning, 0);
    QVERIFY(r.lines(r.main, QStringLiteral("lstInfo")).contains(
        QStringLiteral("Acquisition terminated.")));
    // Opened right after the last pass, it shows that run, not "No run".
    QVERIFY(!r.bench.hasRunMonitor());
    RunMonitor &m = r.openMonitor();
    QCOMPARE(m.basePath(), r.base());
    QCOMPARE(m.findChild<QLabel *>(QStringLiteral("lblRun"))->text(),
             QDir::toNativeSeparators(r.base()));
    // The series is missing until the first look is done. This wait has to come first, since the
    // next line uses the series without checking for null.
    QTRY_VERIFY_WITH_TIMEOUT(series(m, QStringLiteral("pos 3")), WaitMs);
    // Two passes with two channels each.
    QTRY_COMPARE_WITH_TIMEOUT(series(m, QStringLiteral("pos 3"))->count(), 4, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(item(m, 3)->data(FileRole).toString(), r.images(3, "dia").last(),
                              WaitMs);
}

void RunMonitorTest::showsTheLastExperimentAfterARestart()
{
    Run r;
    QVERIFY(r.start());
    r.nextPass();
    r.nextPass();
    r.click(r.main, QStringLiteral("btnStopExp"));

    // The program started again on the same home folder: its monitor shows that run.
    SimulatedWorkbench again(r.time, r.dialog,
                             WorkbenchFixture::options(r.home.path(), &r.question, &r.openDialog),
                             true);
    // The new program's state knows of no run, so what the monitor shows below can only come from
    // what was saved in the home folder.
    QVERIFY(again.state().expBasePath.isEmpty());
    r.click(again.mainWindow(), QStringLiteral("btnRunMonitor"));
    RunMonitor &m = again.runMonitor();
    QTRY_COMPARE_WITH_TIMEOUT(m.basePath(), r.base(), WaitMs);
    QCOMPARE(m.findChild<QLabel *>(QStringLiteral("lblRun"))->text(),
             QDir::toNativeSeparators(r.base()));
    QTRY_VERIFY_WITH_TIMEOUT(series(m, QStringLiteral("pos 3")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(series(m, QStringLiteral("pos 3"))->count(), 4, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(item(m, 3)->data(FileRole).toString(), r.images(3, "dia").last(),
                              WaitMs);

    // A home record that is not one is said, and nothing shown.
    QTemporaryDir home;
    // A second, separate home folder, so the good record of the first run cannot help.
    QFile record(ExperimentRecord::homeRecordName(home.path()));
    QVERIFY(record.open(QIODevice::WriteOnly));
    // JSON broken off after the key. The file is closed before the workbench starts, so the
    // monitor reads just this.
    record.write("{\"basePath\": ");
    record.close();
    SimulatedWorkbench spoilt(r.time, r.dialog,
                              WorkbenchFixture::options(home.path(), &r.question, &r.openDialog),
                              true);
    r.click(spoilt.mainWindow(), QStringLiteral("btnRunMonitor"));
    RunMonitor &none = spoilt.runMonitor();
    // Ends at the bracket, because what follows is the JSON parser's own wording.
    const QString said = QStringLiteral("Error: cannot read ") + record.fileName()
                         + QStringLiteral(": not JSON (");
    QTRY_VERIFY_WITH_TIMEOUT(!r_lines(none).filter(said).isEmpty(), WaitMs);
    QVERIFY(none.basePath().isEmpty());
    QCOMPARE(none.findChild<QLabel *>(QStringLiteral("lblRun"))->text(), QStringLiteral("No run"));
}

void RunMonitorTest::quittingNeverWaitsOnALook()
{
    // A run whose Z log is a pipe nobody writes, and one of eight gigabytes of nothing:
    // the look neither blocks on the one nor holds up the window's end on the other.
    QTemporaryDir dir;
    // With a state in which nothing runs and a folder without a record, the monitor has no run of
    // its own to follow and shows only what open() gives it.
    ExperimentState state;
    ScriptedOpenDialog dialog;
    ProgramPaths paths{dir.path()};
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a look that opened it the plain way would never end.
    QCOMPARE(::mkfifo(QFile::encodeName(ZLog::fileName(fifo)).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge"));
    {
        QFile log(ZLog::fileName(huge));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Sets the length without writing data. The cast comes before the shift because eight
        // times 2^30 does not fit in 32 bits.
        QVERIFY(log.resize(qint64(8) << 30));
    }
    {
        // In a block of its own, so this monitor is gone before the second one is timed.
        RunMonitor m(state, dialog, paths);
        QSignalSpy looked(&m, &RunMonitor::looked);
        m.open(fifo);
        QVERIFY(looked.wait(WaitMs));
        QVERIFY(r_lines(m).filter(QStringLiteral("a named pipe, not a regular file")).size() == 1);
    }
    // On the heap, so that the moment of its destruction can be chosen and timed.
    auto *m = new RunMonitor(state, dialog, paths);
    m->open(huge);
    // The premise of the test: were the look over already, the quick end below would prove
    // nothing.
    QVERIFY(m->isLooking());
    QElapsedTimer clock;
    clock.start();
    delete m;
    // The destructor has to give up the look instead of letting it read to the end of the file.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void RunMonitorTest::manyPositionsDrawnWithoutASeriesEach()
{
    // A run that grows from a few positions to many: the lines leave their series.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("many"));
    Frame frame;
    frame.width = 8;
    frame.height = 8;
    frame.pixels.fill(100, 64);
    // One bright pixel among equal ones, so the image has some contrast.
    frame.pixels[5] = 900;
    const QString one = dir.filePath(QStringLiteral("frame.tif"));
    // Written once and then copied under each image's name, so each image costs a copy of the
    // file.
    QVERIFY(ImageFiles::writeTiff16(one, frame));
    QFile log(ZLog::fileName(base));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("header\r\n");
    // Appends one pass to the open log and puts an image beside each line. The monitor finds new
    // images by these two together, so both have to be there before the next look.
    const auto pass = [&](int number, int positions) {
        for (int p = 1; p <= positions; ++p) {
            log.write(ZLog::line(number, p, 1, 2, 50 + p, ZLog::Channel::Dia).toUtf8() + "\r\n");
            // The pass number is added to the seconds of the stamp: pass 2 is 08:00:02. This holds
            // for numbers below 60.
            const QString name = RunFiles::imageFileName(QStringLiteral("many"), true,
                                                         ZLog::Channel::Dia, p,
                                                         20261201080000 + number);
            QVERIFY(QFile::copy(one, dir.filePath(name)));
        }
        // The log stays open between the passes; without the flush its last lines could still be
        // in memory when the monitor reads the file.
        log.flush();
    };
    ExperimentState state;
    ScriptedOpenDialog dialog;
    ProgramPaths paths{dir.path()};
    RunMonitor m(state, dialog, paths);
    pass(1, 3);
    QSignalSpy looked(&m, &RunMonitor::looked);
    m.open(base);
    QVERIFY(looked.wait(WaitMs));
    QCOMPARE(seriesNames(m).filter(QStringLiteral("pos ")).size(), 3);
    pass(2, 40);
    QVERIFY(look(m));
    // With 40 positions even the three that had a series no longer have one, so the change applies
    // to the whole run and not just to the added positions.
    QVERIFY(seriesNames(m).filter(QStringLiteral("pos ")).isEmpty());
    QCOMPARE(m.record().positions().size(), 40);
    // The map is keyed by position number. Position 2 was in both passes and keeps its earlier
    // point; position 40 was only in the second.
    QCOMPARE(m.record().positions()[2].points.size(), 2);
    QCOMPARE(m.record().positions()[40].points.size(), 1);
    QVERIFY(item(m, 40));
    QCOMPARE(item(m, 40)->data(FileRole).toString(),
             QStringLiteral("many_dia_pos40_t20261201_080002.tif"));
}

void RunMonitorTest::plotNamesEachMediumInItsColourAndZInRoundMicrometres()
{
    Run r;
    QVERIFY(r.start());
    // Passes are a minute apart and each medium lasts a minute, so five passes bring at least the
    // initial medium and two switches.
    for (int pass = 1; pass <= 5; ++pass)
        r.nextPass();
    r.click(r.main, QStringLiteral("btnStopExp"));
    RunMonitor &m = r.openMonitor();
    // A fixed size, so there is room for the tick labels and the medium names whatever the default
    // is.
    m.resize(1100, 800);
    QTRY_VERIFY_WITH_TIMEOUT(series(m, QStringLiteral("pos 3")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m.isLooking(), WaitMs);
    QChart *chart = m.chart();
    QTRY_VERIFY(!chart->plotArea().isEmpty());
    // Lets pending layout finish, so that the plot area read next belongs to the new size.
    QCoreApplication::processEvents();
    const QRectF area = chart->plotArea();

    // The initial medium, then the other one, then back: each medium's lines in one
    // colour, the two media in two, and the name beside each line at the top.
    QList<QLineSeries *> lines;
    for (QAbstractSeries *s : chart->series()) {
        if (s->name().startsWith(QStringLiteral("medium: ")))
            lines << qobject_cast<QLineSeries *>(s);
    }
    // Checked before the first three are used by index.
    QVERIFY2(lines.size() >= 3, qPrintable(seriesNames(m).join(QLatin1Char(','))));
    const QString ypd = QStringLiteral("medium: YPD");
    const QString sd = QStringLiteral("medium: SD +Leu+Met+Ura");
    QCOMPARE(lines[0]->name(), ypd);
    QCOMPARE(lines[1]->name(), sd);
    QCOMPARE(lines[2]->name(), ypd);
    QCOMPARE(lines[2]->pen().color(), lines[0]->pen().color());
    QVERIFY(lines[1]->pen().color() != lines[0]->pen().color());
    const QList<Text> texts = chartTexts(m);
    for (QLineSeries *line : lines) {
        // Cuts off the eight characters of "medium: ", since the name on the plot stands without
        // them.
        const QString medium = line->name().mid(8);
        // The chart turns the line's time into a place in the plot; the name has to begin within
        // ten pixels to the right of it and lie wholly inside the plot.
        const double x = chart->mapToPosition(line->at(0), line).x();
        const auto beside = std::find_if(texts.cbegin(), texts.cend(), [&](const Text &t) {
            return t.text == medium && t.box.left() >= x && t.box.left() < x + 10
                   && area.contains(t.box);
        });
        QVERIFY2(beside != texts.cend(), qPrintable(line->name()));
        QCOMPARE(beside->colour, line->pen().color());
        QVERIFY(beside->box.top() < area.top() + 10);
    }
    // The legend names each medium once.
    QStringList legend;
    for (QLegendMarker *marker : chart->legend()->markers()) {
        // Markers that repeat a medium are hidden, so only visible ones are counted: three lines
        // or more, but two names.
        if (marker->isVisible() && marker->label().startsWith(QStringLiteral("medium: ")))
            legend << marker->label();
    }
    QCOMPARE(legend, (QStringList{ypd, sd}));

    // Z in micrometres, its ticks at round values.
    QVERIFY(std::any_of(texts.cbegin(), texts.cend(),
                        [](const Text &t) { return t.text == QStringLiteral("Z [µm]"); }));
    QList<double> ticks;
    QString fault = roundZTicks(m, &ticks);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The positions' range, 50 to 3702.5 µm, is covered.
    const double step = ticks[1] - ticks[0];
    // The outer ticks may lie up to one step inside the range: with a step of 1000 the first may
    // be as high as 1050 and the last as low as 2702.25.
    QVERIFY(ticks.first() <= 50.0 + step && ticks.last() >= 3702.25 - step);

    // A run at one Z, then the first again: round ticks for each, at once.
    const QString flat = QDir(r.home.path()).filePath(QStringLiteral("flat"));
    QFile log(ZLog::fileName(flat));
    QVERIFY(log.open(QIODevice::WriteOnly));
    // A single point at Z 51 gives a range of no width, so the axis has to find a span of its own.
    log.write("header\r\n" + ZLog::line(1, 1, 0, 0, 51, ZLog::Channel::Dia).toUtf8() + "\r\n");
    log.close();
    const QDir dir(r.home.path());
    QVERIFY(QFile::copy(dir.filePath(r.images(1, "dia").first()),
                        dir.filePath(RunFiles::imageFileName(QStringLiteral("flat"), true,
                                                             ZLog::Channel::Dia, 1,
                                                             20261201080000))));
    // Going from the wide range to the flat one and back shows that neither run inherits the
    // other's ticks.
    for (const QString &base : {flat, r.base()}) {
        QSignalSpy looked(&m, &RunMonitor::looked);
        m.open(base);
        QVERIFY(looked.wait(WaitMs));
        // A time limit on the drawing itself: ticks worked out for the wrong range could be very
        // many and hold up the window.
        QVERIFY2(m.lastShowMs() < 1000, qPrintable(QString::number(m.lastShowMs())));
        QTRY_VERIFY(roundZTicks(m, &ticks).isEmpty());
        // The ticks must stay within one micrometre of the single Z, which none left from the wide
        // range would.
        if (base == flat)
            QVERIFY(ticks.first() >= 50 && ticks.last() <= 52);
    }
}

void RunMonitorTest::thumbnailsNameThePositionsOfTheStateFile()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("named"));
    Frame frame;
    frame.width = 8;
    frame.height = 8;
    frame.pixels.fill(100, 64);
    QFile log(ZLog::fileName(base));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("header\r\n");
    for (int p = 1; p <= 3; ++p) {
        log.write(ZLog::line(1, p, 1, 2, 50, ZLog::Channel::Dia).toUtf8() + "\r\n");
        QVERIFY(ImageFiles::writeTiff16(
            dir.filePath(RunFiles::imageFileName(QStringLiteral("named"), true,
                                                 ZLog::Channel::Dia, p, 20261201080000)),
            frame));
    }
    log.flush();
    ExperimentRecord::Saved saved;
    saved.basePath = base;
    saved.settings.dia = true;
    saved.baseInterval = 60;
    // Only the second position has a name. The thumbnails are told apart by number, so it does not
    // matter that all three are at the same place.
    saved.positions = {{1, 2, 50}, {1, 2, 50, QStringLiteral("B3")}, {1, 2, 50}};
    QString error;
    QVERIFY(ExperimentRecord::write(saved, &error));

    ExperimentState state;
    ScriptedOpenDialog dialog;
    ProgramPaths paths{dir.path()};
    RunMonitor m(state, dialog, paths);
    QSignalSpy looked(&m, &RunMonitor::looked);
    m.open(base);
    QVERIFY(looked.wait(WaitMs));
    QCOMPARE(item(m, 1)->text(), QStringLiteral("pos 1\n08:00:00"));
    // A name follows the number after a colon; a position without one shows the number alone. The
    // time is the one in the image's file name.
    QCOMPARE(item(m, 2)->text(), QStringLiteral("pos 2: B3\n08:00:00"));
    QCOMPARE(item(m, 3)->text(), QStringLiteral("pos 3\n08:00:00"));

    // Renamed during the run: the thumbnails follow the state file.
    saved.positions[1].name.clear();
    saved.positions[2].name = QStringLiteral("chip B ch 3");
    // The state file is written anew under the same base path, and the next look has to read it
    // again although log and images are unchanged.
    QVERIFY(ExperimentRecord::write(saved, &error));
    QVERIFY(look(m));
    QCOMPARE(item(m, 2)->text(), QStringLiteral("pos 2\n08:00:00"));
    QCOMPARE(item(m, 3)->text(), QStringLiteral("pos 3: chip B ch 3\n08:00:00"));

    // A state file that cannot be read is said once; the names shown stay.
    {
        QFile torn(ExperimentRecord::fileName(base));
        // Opening for writing empties the file, so nothing of the good state is left. It is closed
        // at the end of the block, before the looks.
        QVERIFY(torn.open(QIODevice::WriteOnly));
        torn.write("{ torn");
    }
    QVERIFY(look(m));
    // Two looks at the same broken file, but the list below must hold one message.
    QVERIFY(look(m));
    const QStringList told = r_lines(m).filter(QStringLiteral("positions' names"));
    QCOMPARE(told, QStringList{QStringLiteral("Error: cannot read the positions' names from ")
                               + ExperimentRecord::fileName(base)
                               + QStringLiteral(": not an experiment state of this program")});
    // The name is from the last state that could be read; a failed reading must not clear it.
    QCOMPARE(item(m, 3)->text(), QStringLiteral("pos 3: chip B ch 3\n08:00:00"));
}

// "Write datasets" describes the run shown, running or not, off the window's thread.
void RunMonitorTest::writesTheDatasetsOfTheRunItShows()
{
    Run r;
    RunMonitor &m = r.openMonitor();
    auto *button = r.child<QPushButton>(m, QStringLiteral("btnWriteDataset"));
    QVERIFY(button);
    // With no run shown the refusal comes at once, so the message is checked without waiting.
    button->click();
    QCOMPARE(r_lines(m).last(), QStringLiteral("Error: no run shown; open one first"));

    QVERIFY(r.start());
    r.nextPass();
    r.nextPass();
    QVERIFY(look(m));
    QCOMPARE(m.basePath(), r.base());
    QSignalSpy written(&m, &RunMonitor::datasetWritten);
    button->click();
    QVERIFY(written.wait(WaitMs));
    // The button is usable again by the time the signal comes, so another dataset can be asked for
    // straight away.
    QVERIFY(button->isEnabled());
    // Three positions with two passes of two channels each make 12 images.
    QCOMPARE(r_lines(m).last(), QStringLiteral("Datasets written: 3 positions, 12 images (")
                                    + r.base() + QStringLiteral("_pos<n>.companion.ome)"));
    for (int p = 1; p <= 3; ++p) {
        QFile dataset(r.base() + QStringLiteral("_pos%1.companion.ome").arg(p));
        QVERIFY(dataset.open(QIODevice::ReadOnly));
        const QByteArray xml = dataset.readAll();
        // Four images in each position's file: two passes, two channels.
        QCOMPARE(xml.count("<TiffData"), 4);
        for (const char *channel : {"dia", "epi"})
            for (const QString &name : r.images(p, channel))
                QVERIFY2(xml.contains("FileName=\"" + name.toUtf8() + '"'), qPrintable(name));
    }
    // The datasets were written while the run went on, and it must still be running afterwards.
    QCOMPARE(r.bench.state().expRunning, 1);
}

// A pause of the run, from its "Paused" line to its "Continued" line, is a shaded band the
// plot's height; one not continued yet reaches the plot's right edge.
void RunMonitorTest::pauseIsAShadedBandOnTheFocusPlot()
{
    Run r;
    QVERIFY(r.start());
    r.nextPass();
    r.bench.experiment().pause(false);
    // Read after the pause, yet it is the time of the pause, because the clock moves only when the
    // test moves it.
    const QDateTime from = r.time.now();
    r.time.advance(std::chrono::minutes(10));
    r.bench.experiment().continueRun();
    const QDateTime to = r.time.now();
    r.nextPass();
    r.nextPass();
    // This second pause is left open, so its band has no end in the notes and the plot has to
    // supply one.
    r.bench.experiment().pause(false);
    RunMonitor &m = r.openMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(series(m, QStringLiteral("pos 3")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m.isLooking(), WaitMs);
    QList<QAreaSeries *> bands;
    for (QAbstractSeries *s : m.chart()->series()) {
        if (s->name() == QStringLiteral("paused"))
            bands << qobject_cast<QAreaSeries *>(s);
    }
    // The first band is the pause that was continued, the second the one still open.
    QCOMPARE(bands.size(), 2);
    const auto *axis = qobject_cast<QValueAxis *>(m.chart()->axes(Qt::Vertical).first());
    // The notes hold times in whole seconds, so the milliseconds are taken off before comparing:
    // 14:00:01.250 becomes 14:00:01.
    QCOMPARE(bands[0]->upperSeries()->at(0).x(), double(from.addMSecs(-from.time().msec())
                                                            .toMSecsSinceEpoch()));
    QCOMPARE(bands[0]->upperSeries()->at(1).x(),
             double(to.addMSecs(-to.time().msec()).toMSecsSinceEpoch()));
    // The upper edge lies on the axis's maximum and the lower on its minimum, so the band has the
    // full height of the plot.
    QCOMPARE(bands[0]->upperSeries()->at(0).y(), axis->max());
    QCOMPARE(bands[0]->lowerSeries()->at(0).y(), axis->min());
    QVERIFY(bands[1]->upperSeries()->at(1).x() >= bands[1]->upperSeries()->at(0).x());
}

// The tests create windows, so they need the full application object that this macro sets up.
QTEST_MAIN(RunMonitorTest)
#include "tst_runmonitor.moc"
