// The windows' frames as a window manager places them on a virtual display: each frame,
// title bar included, on the screen, none over the main window, and a window over another
// only where the screen had no free place of its size. Runs where Xvfb, openbox and the X
// utilities are installed (scripts/setup --for-tests); skips itself elsewhere.
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJoystick.h"
#include "../support/WorkbenchFixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

constexpr const char *OpenWindows = "--open-windows";

// Every wait on the X server, the window manager or a program under them.
constexpr int StartMs = 10000;
constexpr int PlacedMs = 10000;
constexpr int PollMs = 50;

// The windows in the order they open: the two the program opens at its start, then the
// main window's buttons in their row.
struct Opened
{
    const char *title;
    const char *button; // in the main window; none for the two of the start
};
constexpr Opened Windows[] = {
    {"Time-lapse imaging", nullptr},
    {"Stage joystick", nullptr},
    {"Microscope", "btnMicroscope"},
    {"Camera", "btnCamera"},
    {"Valve controller", "btnValveController1"},
    {"Run monitor", "btnRunMonitor"},
};

QString shown(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(PollMs);
    }
    return true;
}

QStringList missingTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "openbox", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing;
}

// A virtual screen with openbox managing it, for as long as the object lives.
class VirtualDesktop
{
public:
    explicit VirtualDesktop(QSize size)
    {
        // -displayfd 1: the server takes the first free display and writes its number to
        // its standard output, so parallel tests never race for one.
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        QByteArray number;
        const QDeadlineTimer deadline(StartMs);
        while (!number.contains('\n') && m_server.state() != QProcess::NotRunning
               && !deadline.hasExpired()) {
            m_server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            m_failure = QStringLiteral("Xvfb gave no display: ")
                        + QString::fromLocal8Bit(m_server.readAllStandardError());
            return;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The window manager's own defaults, whatever the user running the tests has set.
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        m_env.insert(QStringLiteral("HOME"), m_config.path());
        m_manager.setProcessEnvironment(m_env);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // A window manager tells it is running by a property of the root window.
        const QStringList check{QStringLiteral("-root"),
                                QStringLiteral("_NET_SUPPORTING_WM_CHECK")};
        const bool managed = waitUntil(
            [this, &check] {
                return m_manager.state() != QProcess::NotRunning
                       && run(QStringLiteral("xprop"), check).contains("window id");
            },
            StartMs);
        if (!managed) {
            m_failure = QStringLiteral("openbox did not start: ")
                        + QString::fromLocal8Bit(m_manager.readAll());
        }
    }

    ~VirtualDesktop()
    {
        for (QProcess *p : {&m_manager, &m_server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(StartMs)) {
                p->kill();
                p->waitForFinished(StartMs);
            }
        }
    }

    VirtualDesktop(const VirtualDesktop &) = delete;
    VirtualDesktop &operator=(const VirtualDesktop &) = delete;

    // Empty once the display and its window manager are up.
    QString failure() const { return m_failure; }
    QProcessEnvironment environment() const { return m_env; }

    // A tool's standard output, run on this display.
    QByteArray run(const QString &tool, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(tool, QStringList{QStringLiteral("-display"), m_display} + arguments);
        if (!p.waitForFinished(StartMs)) {
            p.kill();
            p.waitForFinished(StartMs);
            return {};
        }
        return p.readAllStandardOutput();
    }

    // The frame of the window of that title as the window manager drew it: the client's
    // place on the screen widened by the frame's extents; nullopt before it is framed.
    std::optional<QRect> frame(const QString &title) const
    {
        const QByteArray info = run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
        const QByteArray extents = run(QStringLiteral("xprop"),
                                       {QStringLiteral("-name"), title,
                                        QStringLiteral("_NET_FRAME_EXTENTS")});
        auto field = [&info](const char *name) -> std::optional<int> {
            const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
            const QRegularExpressionMatch m = re.match(QString::fromLatin1(info));
            if (!m.hasMatch())
                return std::nullopt;
            return m.captured(1).toInt();
        };
        const auto x = field("Absolute upper-left X");
        const auto y = field("Absolute upper-left Y");
        const auto w = field("Width");
        const auto h = field("Height");
        const QRegularExpressionMatch e =
            QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                .match(QString::fromLatin1(extents));
        if (!x || !y || !w || !h || !e.hasMatch())
            return std::nullopt;
        const int left = e.captured(1).toInt();
        const int right = e.captured(2).toInt();
        const int top = e.captured(3).toInt();
        const int bottom = e.captured(4).toInt();
        return QRect(*x - left, *y - top, *w + left + right, *h + top + bottom);
    }

    // The frame once the window manager has drawn it and it stays where it is.
    std::optional<QRect> settledFrame(const QString &title) const
    {
        std::optional<QRect> last;
        int same = 0;
        waitUntil(
            [&] {
                const std::optional<QRect> now = frame(title);
                same = now && now == last ? same + 1 : 0;
                last = now;
                return same >= 3;
            },
            PlacedMs);
        return same >= 3 ? last : std::nullopt;
    }

private:
    QTemporaryDir m_config;
    QProcess m_server;
    QProcess m_manager;
    QString m_display;
    QProcessEnvironment m_env;
    QString m_failure;
};

void stop(QProcess &program)
{
    program.terminate();
    if (!program.waitForFinished(StartMs)) {
        program.kill();
        program.waitForFinished(StartMs);
    }
}

// The windows' process ends once its input is closed, its home folder removed with it.
void finish(QProcess &windows)
{
    windows.closeWriteChannel();
    if (!windows.waitForFinished(StartMs))
        stop(windows);
}

// Is there a place in area for a frame of that size that covers none of taken? A free
// place pushed left, then up, until it meets an edge stays free: its left edge is the
// area's or a taken frame's right one, and likewise its top, so those are all to try.
bool hadFreePlace(QSize size, const QRect &area, const QList<QRect> &taken)
{
    QList<int> xs{area.left()};
    QList<int> ys{area.top()};
    for (const QRect &r : taken) {
        xs << r.right() + 1;
        ys << r.bottom() + 1;
    }
    for (int x : xs) {
        for (int y : ys) {
            const QRect place(QPoint(x, y), size);
            if (!area.contains(place))
                continue;
            if (std::none_of(taken.begin(), taken.end(),
                             [&place](const QRect &r) { return r.intersects(place); }))
                return true;
        }
    }
    return false;
}

// Under the virtual display: the program's windows opened one after the other as an
// operator opens them, each once the window manager has framed the one before.
int openWindows(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WorkbenchFixture f;
    MainWindow &main = f.bench.mainWindow();
    StageJoystick joystick(f.bench.scope());
    // The program shows these two one right after the other.
    main.show();
    joystick.show();
    auto framed = [](const QWidget &w) {
        return QTest::qWaitFor([&w] { return w.frameGeometry() != w.geometry(); }, PlacedMs);
    };
    if (!framed(main) || !framed(joystick)) {
        std::fprintf(stderr, "the start's windows were not framed\n");
        return 1;
    }
    for (const Opened &o : Windows) {
        if (!o.button)
            continue;
        WorkbenchFixture::click(main, QString::fromLatin1(o.button));
        QWidget *opened = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QLatin1String(o.title))
                opened = w;
        }
        if (!opened || !framed(*opened)) {
            std::fprintf(stderr, "%s was not framed\n", o.title);
            return 1;
        }
    }
    // Open until the test has read the frames and closes the input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::printf("opened\n");
    std::fflush(stdout);
    return QApplication::exec();
}

} // namespace

class WindowManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void programStartsWithItsWindowsApart_data() { addScreens(); }
    void programStartsWithItsWindowsApart();
    void everyWindowOpensOnTheScreenBesideTheMainWindow_data() { addScreens(); }
    void everyWindowOpensOnTheScreenBesideTheMainWindow();

private:
    static void addScreens();

    QString m_self;
};

void WindowManagerTest::initTestCase()
{
    const QStringList missing = missingTools();
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(missing.join(QStringLiteral(", "))
                         + QStringLiteral(" missing (scripts/setup --for-tests installs them)")));
    }
    m_self = QCoreApplication::applicationFilePath();
}

void WindowManagerTest::addScreens()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1366 x 768") << QSize(1366, 768);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

// The real program, as started from the README: its main window at the screen's top
// left, title bar and all, and the joystick beside it.
void WindowManagerTest::programStartsWithItsWindowsApart()
{
    QFETCH(QSize, size);
    VirtualDesktop desktop(size);
    QVERIFY2(desktop.failure().isEmpty(), qPrintable(desktop.failure()));
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(desktop.environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TIMELAPSE_PATH), {QStringLiteral("--home"), home.path()});
    const std::optional<QRect> main = desktop.settledFrame(QStringLiteral("Time-lapse imaging"));
    const std::optional<QRect> joystick = desktop.settledFrame(QStringLiteral("Stage joystick"));
    stop(program);
    QVERIFY2(main && joystick, "the program's windows were not framed");
    qInfo("main window %s, joystick %s", qPrintable(shown(*main)), qPrintable(shown(*joystick)));
    const QRect screen(QPoint(0, 0), size);
    QCOMPARE(main->topLeft(), screen.topLeft());
    QVERIFY2(screen.contains(*joystick), qPrintable(shown(*joystick)));
    QVERIFY(!main->intersects(*joystick));
}

void WindowManagerTest::everyWindowOpensOnTheScreenBesideTheMainWindow()
{
    QFETCH(QSize, size);
    VirtualDesktop desktop(size);
    QVERIFY2(desktop.failure().isEmpty(), qPrintable(desktop.failure()));
    QProcess windows;
    QProcessEnvironment env = desktop.environment();
    // Under a display the platform's own libraries (D-Bus) keep memory to the end, which a
    // leak checker reports at the exit; the program's own is checked offscreen.
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    }
    windows.setProcessEnvironment(env);
    windows.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windows.start(m_self, {QString::fromLatin1(OpenWindows)});
    const bool opened = waitUntil(
        [&windows] {
            windows.waitForReadyRead(PollMs);
            return windows.state() == QProcess::NotRunning
                   || windows.peek(64).contains("opened");
        },
        std::size(Windows) * PlacedMs);
    QList<QRect> frames;
    for (const Opened &o : Windows) {
        if (const std::optional<QRect> frame = desktop.settledFrame(QString::fromLatin1(o.title)))
            frames << *frame;
    }
    finish(windows);
    QVERIFY2(opened && frames.size() == qsizetype(std::size(Windows)),
             "the windows did not open");

    const QRect screen(QPoint(0, 0), size);
    const QRect main = frames.first();
    for (qsizetype i = 0; i < frames.size(); ++i)
        qInfo("%s: %s", Windows[i].title, qPrintable(shown(frames.at(i))));
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRect &frame = frames.at(i);
        const QString title = QString::fromLatin1(Windows[i].title);
        QVERIFY2(screen.contains(frame), qPrintable(title + QLatin1Char(' ') + shown(frame)));
        if (i > 0)
            QVERIFY2(!frame.intersects(main), qPrintable(title + QLatin1Char(' ') + shown(frame)));
        const QList<QRect> before = frames.mid(0, i);
        const bool coversOne = std::any_of(before.begin(), before.end(), [&frame](const QRect &r) {
            return r.intersects(frame);
        });
        QVERIFY2(!coversOne || !hadFreePlace(frame.size(), screen, before),
                 qPrintable(title + QStringLiteral(" covers another with room to spare")));
    }
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], OpenWindows) == 0)
        return openWindows(argc, argv);
    QApplication app(argc, argv);
    WindowManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowmanager.moc"
