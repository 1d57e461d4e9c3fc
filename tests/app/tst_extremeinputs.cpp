#include "camera/CameraWindow.h"
#include "common/MessageList.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveWindow.h"
#include "tests/support/WorkbenchFixture.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// A row that runs longer than this has hung: real time, whatever the manual clock says.
// A row takes a few seconds at most, under AddressSanitizer too; the margin is for a
// loaded two-core machine running the suite in parallel.
constexpr auto RowLimit = 60s;
// The position list has its own bound; every other list box is a message list.
constexpr int MostPositions = 32767;

// Ends the process when the row it guards has not finished in time, naming the row and
// the step it was at, so that a hang fails this test instead of running into CI's clock.
class Watchdog
{
public:
    explicit Watchdog(const char *row)
        : m_row(row ? row : "")
        , m_thread([this] { watch(); })
    {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_one();
        m_thread.join();
    }

    void step(const QString &what)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_step = what.toStdString();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_finished.wait_for(lock, RowLimit, [this] { return m_done; }))
            return;
        std::fprintf(stderr, "HANG: row \"%s\" still running after %lld s, at: %s\n",
                     m_row.c_str(), static_cast<long long>(RowLimit.count()), m_step.c_str());
        std::fflush(stderr);
        std::abort();
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::string m_row;
    std::string m_step = "set-up";
    std::thread m_thread; // last: it reads the members above
};

QString describe(const QWidget *window, const QObject *control)
{
    return window->windowTitle() + QStringLiteral(" window, ")
           + QString::fromLatin1(control->metaObject()->className()) + u' '
           + control->objectName();
}

// The whole program on its simulators with a recording serial line, every window open.
struct Program : WorkbenchFixture
{
    Program()
    {
        bench.setSerialLinkFactory([]() -> std::unique_ptr<SerialLink> {
            return std::make_unique<RecordingSerialLink>();
        });
        click(bench.mainWindow(), QStringLiteral("btnMicroscope"));
        click(bench.mainWindow(), QStringLiteral("btnCamera"));
        click(bench.mainWindow(), QStringLiteral("btnValveController1"));
        windows = {&bench.mainWindow(), &bench.microscopeWindow(), &bench.cameraWindow(),
                   &bench.valveWindow()};
        answerNextSave();
        // A wait of the program that keeps handling events (the purge of a medium
        // switch) moves the clock on by half an hour per round of events. The rounds
        // take real time the manual clock does not see, and each may take and show a
        // live image: the longest purge the valve controller allows then ends after a
        // few rounds, not a few hundred thousand.
        time.setOnProcessEvents([this] { time.advance(30min); });
    }

    // Every save dialog is answered with a new file in the home folder.
    void answerNextSave()
    {
        dialog.answer(QDir(home.path()).filePath(QStringLiteral("saved%1").arg(answers++)));
    }

    QList<QWidget *> windows;
    int answers = 0;
};

} // namespace

// Extreme and malformed texts in every box of every window, every button pressed and
// a short experiment run with them: each must end in a line, never in a crash, a hang
// or a message list that grows without bound.
class ExtremeInputsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyBoxAndButtonGiveALineNeverACrashOrHang_data();
    void everyBoxAndButtonGiveALineNeverACrashOrHang();

private:
    // Puts the row's text in every box an operator can type in; boxes that hold it
    // already are left alone. Multi-line boxes are laid out anew at every fill, slowly
    // for a long text, and only the program's own display boxes among them change
    // meanwhile: they are filled only when asked.
    void fill(bool multiLine = false);
    // Moves the manual clock on and runs the handler of every running window timer once,
    // as their ticks would.
    bool runTimers(std::chrono::milliseconds step);
    // Paints and delivers what was posted: once per window and pass, as painting a large
    // live image costs real time.
    void deliverEvents(const QString &after);
    bool press(QWidget *window, QAbstractButton *button);
    bool runExperiment();

    Program *m_program = nullptr;
    Watchdog *m_watchdog = nullptr;
    QString m_text;
};

void ExtremeInputsTest::everyBoxAndButtonGiveALineNeverACrashOrHang_data()
{
    QTest::addColumn<QString>("text");
    const char *const plain[] = {"abc", "-1", "0", "1e308", "-1e308", "1e20",
                                 "99999999999999999999", "-99999999999999999999", "nan",
                                 "inf", "-inf", "1e-320", "2147483648", "-2147483649",
                                 "9223372036854775808", "0x10", "1,5"};
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral(" ");
    // Looks like a setting, and is far too large for several of them.
    QTest::newRow("64") << QStringLiteral("64");
    for (const char *text : plain)
        QTest::newRow(text) << QString::fromLatin1(text);
    // All digits: a number that reads as infinity.
    QTest::newRow("100000 digits") << QString(100000, u'9');
    QTest::newRow("100000 letters") << QString(100000, u'x');
    QTest::newRow("line breaks and placeholders") << QStringLiteral("5\r\n%1%2\r\n%n%");
    QTest::newRow("unicode") << QStringLiteral("µm 20°C – 测试 🔬 é\u202Eevil");
    QTest::newRow("nul and lone surrogate")
        << (QStringLiteral("7") + QChar(0) + QChar(0xD800) + QStringLiteral("x"));
}

void ExtremeInputsTest::fill(bool multiLine)
{
    m_watchdog->step(QStringLiteral("filling the boxes"));
    for (QWidget *window : std::as_const(m_program->windows)) {
        for (QComboBox *combo : window->findChildren<QComboBox *>()) {
            if (combo->isEditable()
                && combo->currentText() != m_text.left(combo->lineEdit()->maxLength()))
                combo->setEditText(m_text);
        }
        for (QLineEdit *edit : window->findChildren<QLineEdit *>()) {
            // A combo box's own line is filled through the combo box; a read-only box
            // shows what the program wrote and takes no typing.
            if (qobject_cast<QComboBox *>(edit->parent()) || edit->isReadOnly())
                continue;
            // A line box keeps at most maxLength characters, as when typed.
            if (edit->text() != m_text.left(edit->maxLength()))
                edit->setText(m_text);
        }
        if (!multiLine)
            continue;
        for (QPlainTextEdit *box : window->findChildren<QPlainTextEdit *>()) {
            if (!box->isReadOnly() && box->toPlainText() != m_text)
                box->setPlainText(m_text);
        }
    }
}

bool ExtremeInputsTest::runTimers(std::chrono::milliseconds step)
{
    m_program->time.advance(step);
    for (QWidget *window : std::as_const(m_program->windows)) {
        for (QTimer *timer : window->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
            if (!timer->isActive() || timer->objectName().isEmpty())
                continue;
            const QByteArray handler = timer->objectName().toLatin1() + "_Timer";
            m_watchdog->step(describe(window, timer) + QStringLiteral(" tick"));
            if (!QMetaObject::invokeMethod(window, handler.constData(), Qt::DirectConnection)) {
                qWarning("no handler %s for the timer", handler.constData());
                return false;
            }
        }
    }
    return true;
}

void ExtremeInputsTest::deliverEvents(const QString &after)
{
    m_watchdog->step(QStringLiteral("events after ") + after);
    QCoreApplication::processEvents();
}

bool ExtremeInputsTest::press(QWidget *window, QAbstractButton *button)
{
    const int shown = m_program->dialog.timesShown();
    fill();
    m_watchdog->step(describe(window, button) + QStringLiteral(" pressed"));
    button->click();
    if (!runTimers(1s))
        return false;
    if (m_program->dialog.timesShown() != shown)
        m_program->answerNextSave();
    return true;
}

bool ExtremeInputsTest::runExperiment()
{
    SimulatedWorkbench &bench = m_program->bench;
    MainWindow &main = bench.mainWindow();
    MicroscopeWindow &scope = bench.microscopeWindow();
    m_watchdog->step(QStringLiteral("experiment set-up"));
    fill(true);
    const auto tickOn = [](QWidget &window, const char *name) {
        auto *box = window.findChild<QCheckBox *>(QString::fromLatin1(name));
        if (box && !box->isChecked())
            box->click();
        return box && box->isChecked();
    };
    for (const char *box : {"cbDia", "cbEpi", "cbMedSwitch", "cbSwitchSub1", "cbSwitchSub2",
                            "cbSwitchSub3"}) {
        if (!tickOn(main, box)) {
            qWarning("cannot tick %s in the main window", box);
            return false;
        }
    }
    // Opens only when the port box holds a port number; otherwise the switches only log.
    tickOn(bench.valveWindow(), "enableChk");
    // Two positions, whatever the buttons left in the list.
    Program::click(scope, QStringLiteral("btnClearArray"));
    for (const double x : {100.0, 250.5}) {
        bench.scope().setDrivePositionDirect(Device::XDrive, x);
        bench.scope().setDrivePositionDirect(Device::YDrive, -x);
        bench.scope().setDrivePositionDirect(Device::ZDrive, 50.0);
        m_watchdog->step(QStringLiteral("experiment: btnAddPosition"));
        Program::click(scope, QStringLiteral("btnAddPosition"));
    }
    const PositionList &positions = bench.microscopeController().positions();
    if (positions.count() != 2) {
        qWarning("the experiment has %d positions, not 2", positions.count());
        return false;
    }

    m_watchdog->step(QStringLiteral("experiment: btnStartExp pressed"));
    Program::click(main, QStringLiteral("btnStartExp"));
    if (bench.state().expRunning != 1) {
        // Refused: the operator must be told why.
        const QStringList info = Program::lines(main, QStringLiteral("lstInfo"));
        const QString said = info.isEmpty() ? QString() : info.last();
        if (!said.startsWith(QStringLiteral("Error"))) {
            qWarning("Start neither started nor said why, last line: %s", qPrintable(said));
            return false;
        }
        return true;
    }
    // The first tick makes the first pass; each later round finds the next one due when
    // the period is at most a minute.
    for (int pass = 1; pass <= 4; ++pass) {
        if (!runTimers(pass == 1 ? 1s : 61s))
            return false;
        deliverEvents(QStringLiteral("pass %1").arg(pass));
    }
    m_watchdog->step(QStringLiteral("experiment: btnStopExp pressed"));
    Program::click(main, QStringLiteral("btnStopExp"));
    return bench.state().expRunning == 0;
}

void ExtremeInputsTest::everyBoxAndButtonGiveALineNeverACrashOrHang()
{
    QFETCH(QString, text);
    Watchdog watchdog(QTest::currentDataTag());
    Program program;
    m_program = &program;
    m_watchdog = &watchdog;
    m_text = text;
    const auto forget = qScopeGuard([this] {
        m_program = nullptr;
        m_watchdog = nullptr;
    });

    // A first position, selected, and the first subset slot, so that Update, Remove,
    // Save subset and Call subset have something to act on.
    MicroscopeWindow &scope = program.bench.microscopeWindow();
    Program::click(scope, QStringLiteral("btnAddPosition"));
    auto *positions = Program::child<QAbstractItemView>(scope, QStringLiteral("lstPositions"));
    QVERIFY(positions && positions->model()->rowCount() == 1);
    positions->setCurrentIndex(positions->model()->index(0, 0));
    Program::child<QComboBox>(scope, QStringLiteral("cbSubset"))->setCurrentIndex(0);

    // Close shuts the camera down and ends the program: it comes last.
    QAbstractButton *close = Program::child<QAbstractButton>(program.bench.cameraWindow(),
                                                             QStringLiteral("btnClose"));
    QVERIFY(close);
    // Twice over, so that every button meets the check boxes both ticked and cleared.
    fill(true);
    for (int round = 1; round <= 2; ++round) {
        for (QWidget *window : std::as_const(program.windows)) {
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                if (button != close)
                    QVERIFY2(press(window, button), qPrintable(describe(window, button)));
            }
            deliverEvents(window->windowTitle() + QStringLiteral(" window's buttons"));
        }
    }

    QVERIFY(runExperiment());

    for (QWidget *window : std::as_const(program.windows)) {
        for (const QAbstractItemView *list : window->findChildren<QAbstractItemView *>()) {
            if (list->objectName().isEmpty() || !list->model())
                continue; // a combo box's own list
            const int bound = list->objectName() == QLatin1String("lstPositions")
                                  ? MostPositions
                                  : MessageList::keptLines;
            const int rows = list->model()->rowCount();
            QVERIFY2(rows <= bound, qPrintable(describe(window, list)
                                               + QStringLiteral(" holds %1 lines").arg(rows)));
        }
    }

    QVERIFY(press(&program.bench.cameraWindow(), close));
    deliverEvents(QStringLiteral("Close"));
}

QTEST_MAIN(ExtremeInputsTest)
#include "tst_extremeinputs.moc"
