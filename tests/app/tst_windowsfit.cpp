/*
 * Opens the program's windows on a laptop-sized and a full HD screen and checks that they stay on
 * the screen, keep off the main window, and show their contents whole or scroll them. main() sets
 * up the two screens before the application exists; tests that need one look it up by name and
 * skip when it is missing. Such a test builds a Windows fixture, which puts the main window in the
 * screen's corner, opens further windows through open() and compares their frames. The tests of
 * placeBeside and roomsBeside work on plain rectangles, without windows.
 */
#include "camera/CameraWindow.h"
#include "common/WindowPlacement.h"
#include "experiment/MainWindow.h"
#include "experiment/RunMonitor.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

namespace {

// Under the offscreen platform the test makes its own screens: a laptop's beside a
// full HD one, both without a task bar.
constexpr const char *Screens =
    R"({"screens": [)"
    R"({"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,)"
    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
    R"({"name": "full HD", "x": 1366, "y": 0, "width": 1920, "height": 1080,)"
    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

// Returns null when no screen has that name, as on a platform with real screens; callers must
// check for it and skip before they build a Windows fixture, whose constructor dereferences the
// pointer.
QScreen *screenNamed(const QString &name)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// Text for failure messages, position first and then size: QRect(600, 0, 400, 700) becomes "600,0
// 400x700".
QString shown(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The program's windows as the program opens them: the main window on the screen, then
// the others beside it.
struct Windows : WorkbenchFixture
{
    // Declared in the derived struct, so it is destroyed before the inherited bench whose scope()
    // it was built on. It stays empty until open("joystick").
    std::unique_ptr<StageJoystick> joystick;

    explicit Windows(QScreen *screen)
    {
        // Where the platform first puts it: the top left corner of the screen.
        bench.mainWindow().move(screen->availableGeometry().topLeft());
        // Shown after the move, so the window's first appearance is already on the screen under
        // test and the windows opened later find it there.
        bench.mainWindow().show();
    }

    // Shows the named window and returns it laid out, ready to be measured. The window belongs to
    // the bench or, for the joystick, to this fixture, so the reference must not outlive the
    // fixture. Opening the joystick a second time destroys the first one and leaves earlier
    // references to it dangling.
    QWidget &open(const QString &name)
    {
        // The main window is the fallback: "Form1" matches none of the names below and ends here,
        // and so would a misspelt name, without any error.
        QWidget *w = &bench.mainWindow();
        if (name == QLatin1String("min"))
            w = &bench.microscopeWindow();
        else if (name == QLatin1String("Form2"))
            w = &bench.cameraWindow();
        else if (name == QLatin1String("Form3"))
            w = &bench.valveWindow();
        else if (name == QLatin1String("RunMonitor"))
            w = &bench.runMonitor();
        else if (name == QLatin1String("joystick")) {
            joystick = std::make_unique<StageJoystick>(bench.scope());
            w = joystick.get();
        }
        w->show();
        // Layout requests and resizes are posted as events; without handling them here, callers
        // could measure a frame that has not settled yet.
        QCoreApplication::processEvents();
        return *w;
    }
};

} // namespace

// QTest runs the private slots in order of declaration and pairs each test with the slot of the
// same name ending in _data, once for each row. The fixtures are local to the test functions, so
// no window is carried from one row to the next.
class WindowsFitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWindowFitsTheScreenItOpensOn_data();
    void everyWindowFitsTheScreenItOpensOn();
    void windowsOpenBesideEachOther_data();
    void windowsOpenBesideEachOther();
    void placeBesideTakesTheFirstFreePlace_data();
    void placeBesideTakesTheFirstFreePlace();
    void roomsBesideLeaveTheKeptUncovered_data();
    void roomsBesideLeaveTheKeptUncovered();
    void noWindowOpensOverTheMainWindow_data();
    void noWindowOpensOverTheMainWindow();
    void mediumNamesShowWhole();
    void longProgressLineKeepsTheWidth();
    void cameraImageShowsWhole_data();
    void cameraImageShowsWhole();
};

void WindowsFitTest::everyWindowFitsTheScreenItOpensOn_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("window");
    for (const char *screen : {"laptop", "full HD"}) {
        // Six windows on two screens make twelve rows. The names are the ones Windows::open()
        // compares with, so a new window needs an entry in both places.
        for (const char *window : {"Form1", "min", "Form2", "Form3", "RunMonitor", "joystick"}) {
            QTest::addRow("%s on the %s screen", window, screen)
                << QString::fromLatin1(screen) << QString::fromLatin1(window);
        }
    }
}

void WindowsFitTest::everyWindowFitsTheScreenItOpensOn()
{
    QFETCH(QString, screen);
    QFETCH(QString, window);
    QScreen *on = screenNamed(screen);
    if (!on)
        QSKIP("the platform has screens of its own");
    Windows f(on);
    QWidget &w = f.open(window);
    const QRect area = on->availableGeometry();
    // frameGeometry() includes the title bar and borders where the platform draws them, so the
    // decorated window has to fit, not just its contents.
    QVERIFY2(area.contains(w.frameGeometry()),
             qPrintable(shown(w.frameGeometry()) + QStringLiteral(" on ") + shown(area)));
    // Nor can the window's layout hold it larger: what does not fit scrolls.
    const QSize least = w.minimumSize().expandedTo(w.minimumSizeHint());
    // The larger of the explicit minimum and the layout's hint counts in each direction: a minimum
    // of 300 x 900 with a hint of 500 x 400 would give 500 x 900, too high for the laptop's 768.
    QVERIFY2(least.width() <= area.width() && least.height() <= area.height(),
             qPrintable(QStringLiteral("needs %1 x %2").arg(least.width()).arg(least.height())));
}

void WindowsFitTest::windowsOpenBesideEachOther_data()
{
    QTest::addColumn<QString>("screen");
    QTest::newRow("laptop") << "laptop";
    QTest::newRow("full HD") << "full HD";
}

// At start the main window and the joystick; on a large screen the next window too
// finds a place of its own.
void WindowsFitTest::windowsOpenBesideEachOther()
{
    QFETCH(QString, screen);
    QScreen *on = screenNamed(screen);
    if (!on)
        QSKIP("the platform has screens of its own");
    Windows f(on);
    // Taken before any other window opens, as the rectangle the later ones have to avoid.
    const QRect main = f.bench.mainWindow().frameGeometry();
    const QRect joystick = f.open(QStringLiteral("joystick")).frameGeometry();
    const QRect area = on->availableGeometry();
    QCOMPARE(main.topLeft(), area.topLeft());
    // QRect counts whole pixels, so frames that merely touch do not intersect: one that is 600
    // wide at x 0 ends at pixel 599, and a neighbour may start at 600.
    QVERIFY2(!main.intersects(joystick), qPrintable(shown(main) + " " + shown(joystick)));
    QVERIFY(area.contains(joystick));
    // The third window's place is checked on the full HD screen alone; on the laptop it may have
    // to overlap the joystick, and the test makes no demand there.
    if (screen == QLatin1String("full HD")) {
        const QRect valves = f.open(QStringLiteral("Form3")).frameGeometry();
        QVERIFY2(!valves.intersects(main) && !valves.intersects(joystick),
                 qPrintable(shown(valves)));
        QVERIFY(area.contains(valves));
    }
}

void WindowsFitTest::placeBesideTakesTheFirstFreePlace_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QPoint>("place");
    const QRect main(0, 0, 600, 500);
    // The places below are for a screen of 1000 x 700 at the origin, the area the test passes in.
    // With nothing taken, the window goes to the top left corner.
    QTest::newRow("the first window") << QSize(600, 500) << QList<QRect>{} << QPoint(0, 0);
    // The main rectangle covers x 0 to 599, so the first free column is 600, and 600 + 300 = 900
    // still fits in 1000.
    QTest::newRow("beside the first") << QSize(300, 300) << QList<QRect>{main} << QPoint(600, 0);
    QTest::newRow("below, with no room beside")
        << QSize(500, 200) << QList<QRect>{main} << QPoint(0, 500);
    // 900 + 100 = 1000: a window that ends exactly at the screen's edge still fits.
    QTest::newRow("beside the second")
        << QSize(100, 200) << QList<QRect>{main, QRect(600, 0, 300, 300)} << QPoint(900, 0);
    // Beside the second window, 900 + 200 would pass the edge at 1000. Both (600, 300) and (0,
    // 500) are free; the higher place is expected, although the other lies further left.
    QTest::newRow("below the second, with no room beside")
        << QSize(200, 200) << QList<QRect>{main, QRect(600, 0, 300, 300)} << QPoint(600, 300);
    // Its left edge is one window's, its top another's.
    QTest::newRow("beside one and below another")
        << QSize(400, 300) << QList<QRect>{QRect(0, 0, 300, 500), QRect(200, 0, 800, 200)}
        << QPoint(300, 200);
    // The screen is full: the place that covers the least, inside the screen.
    QTest::newRow("no free place")
        << QSize(700, 600) << QList<QRect>{main, QRect(600, 0, 400, 700)} << QPoint(0, 100);
    // It cannot fit in either direction, so it is pinned to the corner, where its top left part
    // stays visible, and is not given a negative position.
    QTest::newRow("larger than the screen") << QSize(2000, 900) << QList<QRect>{} << QPoint(0, 0);
}

void WindowsFitTest::placeBesideTakesTheFirstFreePlace()
{
    QFETCH(QSize, frame);
    QFETCH(QList<QRect>, taken);
    QFETCH(QPoint, place);
    // The screen is the same for each row, so the table holds just the frame's size and the
    // rectangles already taken.
    QCOMPARE(WindowPlacement::placeBeside(frame, QRect(0, 0, 1000, 700), taken), place);
}

void WindowsFitTest::roomsBesideLeaveTheKeptUncovered_data()
{
    QTest::addColumn<QList<QRect>>("kept");
    QTest::addColumn<QList<QRect>>("rooms");
    const QRect area(0, 0, 1000, 700);
    QTest::newRow("none kept") << QList<QRect>{} << QList<QRect>{area};
    // Rooms are the largest free rectangles and may overlap: the strip on the right has the full
    // height of 700, the one below the full width of 1000, and both include the corner from (600,
    // 500) on.
    QTest::newRow("in the top left corner")
        << QList<QRect>{QRect(0, 0, 600, 500)}
        << QList<QRect>{QRect(600, 0, 400, 700), QRect(0, 500, 1000, 200)};
    QTest::newRow("in the middle")
        << QList<QRect>{QRect(100, 100, 600, 500)}
        << QList<QRect>{QRect(0, 0, 100, 700), QRect(700, 0, 300, 700), QRect(0, 0, 1000, 100),
                        QRect(0, 600, 1000, 100)};
    QTest::newRow("across the whole width")
        << QList<QRect>{QRect(0, 0, 1000, 300)} << QList<QRect>{QRect(0, 300, 1000, 400)};
    // Below the first rectangle the free room starts at y 300 but is only 400 wide, because the
    // second reaches down to 500; from 500 on, the whole width is free. Both rooms are expected,
    // since neither contains the other.
    QTest::newRow("two, side by side")
        << QList<QRect>{QRect(0, 0, 400, 300), QRect(400, 0, 300, 500)}
        << QList<QRect>{QRect(700, 0, 300, 700), QRect(0, 300, 400, 400),
                        QRect(0, 500, 1000, 200)};
    // With nothing left uncovered the answer is an empty list, not a list holding an empty
    // rectangle.
    QTest::newRow("the whole screen") << QList<QRect>{area} << QList<QRect>{};
}

void WindowsFitTest::roomsBesideLeaveTheKeptUncovered()
{
    QFETCH(QList<QRect>, kept);
    QFETCH(QList<QRect>, rooms);
    QList<QRect> found = WindowPlacement::roomsBeside(QRect(0, 0, 1000, 700), kept);
    auto order = [](const QRect &a, const QRect &b) {
        return std::tuple(a.x(), a.y(), a.width(), a.height())
               < std::tuple(b.x(), b.y(), b.width(), b.height());
    };
    // The order in which rooms are found is no part of the contract, so both lists are sorted by
    // x, y, width and height before they are compared. Duplicates would still show, as the lists
    // would differ in length.
    std::sort(found.begin(), found.end(), order);
    std::sort(rooms.begin(), rooms.end(), order);
    QCOMPARE(found, rooms);
}

void WindowsFitTest::noWindowOpensOverTheMainWindow_data()
{
    windowsOpenBesideEachOther_data();
}

// Every window opened in turn, as the main window's buttons open them: where no free
// place is left, it shrinks beside the main window, and what it cannot show scrolls.
void WindowsFitTest::noWindowOpensOverTheMainWindow()
{
    QFETCH(QString, screen);
    QScreen *on = screenNamed(screen);
    if (!on)
        QSKIP("the platform has screens of its own");
    Windows f(on);
    const QRect main = f.bench.mainWindow().frameGeometry();
    const QRect area = on->availableGeometry();
    // The windows stay open while the loop goes on, so each one finds less free room than the one
    // before it. The order of the names therefore decides which windows have to shrink.
    for (const char *name : {"joystick", "min", "Form2", "Form3", "RunMonitor"}) {
        QWidget &w = f.open(QString::fromLatin1(name));
        const QRect frame = w.frameGeometry();
        QVERIFY2(area.contains(frame), qPrintable(QLatin1String(name) + ' ' + shown(frame)));
        QVERIFY2(!frame.intersects(main), qPrintable(QLatin1String(name) + ' ' + shown(frame)));
        // A window without a scroll area of this name skips the scrolling checks, but its frame
        // has still been checked against the screen and the main window.
        if (auto *scroll = w.findChild<QScrollArea *>(QStringLiteral("windowScrollArea"))) {
            const QSize content = scroll->widget()->minimumSizeHint();
            const QSize view = scroll->viewport()->size();
            // Either the content's smallest height fits the visible part, or the scroll bar has a
            // range to move in. A maximum of 0 with content that is too high would leave controls
            // out of reach.
            QVERIFY2(content.height() <= view.height()
                         || scroll->verticalScrollBar()->maximum() > 0,
                     name);
            QVERIFY2(content.width() <= view.width()
                         || scroll->horizontalScrollBar()->maximum() > 0,
                     name);
        }
    }
    // The camera window shrunk beside it shows an image of the default size whole.
    auto &camera = f.bench.cameraWindow();
    WorkbenchFixture::click(camera, QStringLiteral("btnAcquireDia"));
    QCoreApplication::processEvents();
    auto *box = f.child<QWidget>(camera, QStringLiteral("ibCurrent"));
    QVERIFY2(camera.rect().contains(box->geometry()),
             qPrintable(shown(box->geometry()) + QStringLiteral(" in ") + shown(camera.rect())));
    // Checked again after the image, because showing one may resize the window that had its place
    // when it was opened.
    QVERIFY(!camera.frameGeometry().intersects(main));
}

void WindowsFitTest::mediumNamesShowWhole()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    w.show();
    QCoreApplication::processEvents();
    auto *name = f.child<QLineEdit>(w, QStringLiteral("tbMed2Name"));
    // The comparison is strict because a line edit also needs some pixels for its frame and
    // margins; a width equal to the text's would cut the name off.
    QVERIFY(name->width() > name->fontMetrics().horizontalAdvance(name->text()));
}

// A running experiment's line grows with the medium's name and the warnings of a pass.
void WindowsFitTest::longProgressLineKeepsTheWidth()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    w.show();
    QCoreApplication::processEvents();
    // Measured once the window has settled and before the long name goes in, so a later difference
    // can only come from the text.
    const int width = w.width();
    const QString name(400, u'M');
    WorkbenchFixture::setText(w, QStringLiteral("tbMed1Name"), name);
    f.child<QAbstractButton>(w, QStringLiteral("cbMedSwitch"))->setChecked(true);
    WorkbenchFixture::click(w, QStringLiteral("obMed1"));
    f.child<QAbstractButton>(w, QStringLiteral("cbDia"))->setChecked(true);
    WorkbenchFixture::setText(w, QStringLiteral("tbIterations"), QStringLiteral("5"));
    // The folder dialog's and the question's answers are set before the click on start, since the
    // click asks for them while it is being handled.
    f.dialog.answer(QDir(f.home.path()).filePath(QStringLiteral("e")));
    f.question.answer(true); // to switching with no valve controller connected
    WorkbenchFixture::click(w, QStringLiteral("btnStartExp"));
    // If the run did not start, the progress line would prove nothing; the message then shows the
    // info list, where the reason may be read.
    QVERIFY2(f.bench.state().expRunning == 1,
             qPrintable(WorkbenchFixture::lines(w, QStringLiteral("lstInfo")).join('\n')));
    QCoreApplication::processEvents();
    auto *line = f.child<QLabel>(w, QStringLiteral("lblProgress"));
    QVERIFY2(line->text().contains(name), qPrintable(line->text()));
    // The label cannot show 400 letters, so the tool tip has to carry the whole line.
    QCOMPARE(line->toolTip(), line->text());
    QCOMPARE(w.width(), width);
    // Makes sure the text really is longer than its label; otherwise the unchanged window width
    // would have been no test at all.
    QVERIFY(line->width() < line->fontMetrics().horizontalAdvance(line->text()));
}

void WindowsFitTest::cameraImageShowsWhole_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("factor");
    for (const char *screen : {"laptop", "full HD"}) {
        // Factors up to 1 have to lie inside the window; 5 asks for a box higher than the window
        // and tests the bounds against the screen.
        for (const char *factor : {".68", ".9", "1", "5"})
            QTest::addRow("%s on the %s screen", factor, screen) << screen << factor;
    }
}

// The image box, a fraction of the window's height, lies inside the window, and the
// window, widened to it, on the screen.
void WindowsFitTest::cameraImageShowsWhole()
{
    QFETCH(QString, screen);
    QFETCH(QString, factor);
    QScreen *on = screenNamed(screen);
    if (!on)
        QSKIP("the platform has screens of its own");
    Windows f(on);
    // The downcast holds because open() returns the bench's camera window for "Form2".
    auto &w = static_cast<CameraWindow &>(f.open(QStringLiteral("Form2")));
    WorkbenchFixture::setText(w, QStringLiteral("tbImageSize"), factor);
    WorkbenchFixture::click(w, QStringLiteral("btnAcquireDia"));
    QCoreApplication::processEvents();
    auto *box = f.child<QWidget>(w, QStringLiteral("ibCurrent"));
    QVERIFY(box->isVisible());
    QVERIFY(box->width() > 0);
    const QRect area = on->availableGeometry();
    QVERIFY2(area.contains(w.frameGeometry()),
             qPrintable(shown(w.frameGeometry()) + QStringLiteral(" on ") + shown(area)));
    if (factor.toDouble() <= 1) {
        QVERIFY2(w.rect().contains(box->geometry()),
                 qPrintable(shown(box->geometry()) + QStringLiteral(" in ") + shown(w.rect())));
    }
    QVERIFY(box->height() <= area.height());
    // Widened to a larger image, it grows beside the main window, not over it.
    const QRect main = f.bench.mainWindow().frameGeometry();
    QVERIFY2(!w.frameGeometry().intersects(main),
             qPrintable(shown(w.frameGeometry()) + QStringLiteral(" over ") + shown(main)));
}

int main(int argc, char *argv[])
{
    // Declared before the application, so the file exists as long as the application does and is
    // deleted after it.
    QTemporaryFile screens(QDir::tempPath() + QStringLiteral("/timelapse-screens-XXXXXX.json"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen")) {
        // The flush puts the text on disk before the platform plugin opens the file by its name;
        // text still in the buffer would be missing there.
        if (!screens.open() || screens.write(Screens) < 0 || !screens.flush()) {
            std::fprintf(stderr, "cannot write the screens' file\n");
            return 1;
        }
        // The platform plugin is chosen and configured while QApplication is constructed, so the
        // variable must be set before that line. It replaces the whole value, including parameters
        // that were already given after "offscreen".
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    WindowsFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsfit.moc"
