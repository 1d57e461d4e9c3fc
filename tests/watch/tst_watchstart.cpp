// The program's side of the watcher: the main window's boxes, kept in the home folder
// owner-only, and the watcher started at Start and at a resume; off, nothing at all.
#include "app/RunWatcher.h"
#include "common/PrivateFile.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/WatchSettings.h"
#include "../support/WorkbenchFixture.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Stands in for launching a watcher process: the callback from start() only notes the launch, so a
// test can read the arguments a run would have used. The callback keeps a pointer to this object,
// so a Started has to be declared before the Program or RunWatcher it is given to, and stay where
// it is while they live.
struct Started
{
    QList<RunWatcher::Launch> launches;
    RunWatcher::Start start()
    {
        return [this](const RunWatcher::Launch &launch, QString *) {
            launches << launch;
            return true;
        };
    }
};

// The program with its main window, on the manual clock, its watcher's start recorded.
struct Program
{
    // Sets up a short run: one position, Dia on, a period of 10, 3 iterations. The current values
    // are read, changed and set back as a whole, so the other settings stay as the bench had them.
    Program(const QString &homePath, Started &started)
        : bench(time, dialog, options(homePath, started), true)
    {
        WorkbenchFixture::feedFreeSpace(bench, WorkbenchFixture::PlentyOfFreeSpace);
        bench.stagePort().setPositions({{0, 0, 0}});
        ExperimentSettings::Values v = bench.experimentSettings().values();
        v.dia = true;
        v.diaPeriod = QStringLiteral("10");
        v.iterations = QStringLiteral("3");
        bench.experimentSettings().setValues(v);
    }
    // Static because the constructor's initializer list calls it before bench exists: the
    // watcher's start has to be in the options the bench is built from.
    static WorkbenchOptions options(const QString &home, Started &started)
    {
        WorkbenchOptions o = WorkbenchFixture::options(home, nullptr, nullptr);
        o.startWatcher = started.start();
        return o;
    }
    // The file name is handed to the dialog before the click, since the click is what makes the
    // program ask for it. The tests look at the launches right after this returns, without
    // waiting.
    void start(const QString &base)
    {
        dialog.answer(base);
        WorkbenchFixture::click(bench.mainWindow(), QStringLiteral("btnStartExp"));
    }
    QStringList info()
    {
        return WorkbenchFixture::lines(bench.mainWindow(), QStringLiteral("lstInfo"));
    }

    // The order matters: bench is built with references to time and dialog, so they stand before
    // it, to be constructed first and destroyed last.
    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    ScriptedQuestion question;
    SimulatedWorkbench bench;
};

// Everything below the folder, subfolders and hidden files included, as paths relative to it, so a
// stray dot file shows up too.
QStringList filesIn(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order. The sort goes by character code, capitals first:
    // "run_Zdata.txt" comes before "run_info.txt".
    out.sort();
    return out;
}

// A file that cannot be opened reads as empty, just like one with nothing in it.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class WatchStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxesWriteIntoTheSettings()
    {
        QTemporaryDir home;
        Started started;
        Program p(home.path(), started);
        MainWindow &w = p.bench.mainWindow();
        auto *url = WorkbenchFixture::child<QLineEdit>(w, QStringLiteral("tbNotifyUrl"));
        auto *page = WorkbenchFixture::child<QCheckBox>(w, QStringLiteral("cbStatusPage"));
        auto *port = WorkbenchFixture::child<QLineEdit>(w, QStringLiteral("tbStatusPort"));
        // Stops here if a box is not found by its object name, before the pointers are used.
        QVERIFY(url && page && port);
        QCOMPARE(page->text(), QStringLiteral("Status page on this computer, port"));
        QCOMPARE(port->text(), QStringLiteral("8765"));
        QVERIFY(!page->isChecked());
        QVERIFY(url->text().isEmpty());
        bool captioned = false;
        for (const QLabel *label : w.findChildren<QLabel *>())
            captioned |= label->text() == QStringLiteral("Tell me at (webhook URL)");
        QVERIFY(captioned);
        // setText() emits textChanged but not textEdited or editingFinished, and setChecked()
        // emits toggled but not clicked: the settings have to follow the signals that code sets
        // off too, with no Start or save in between.
        url->setText(QStringLiteral("https://hooks.example/T/secret"));
        page->setChecked(true);
        port->setText(QStringLiteral("9000"));
        const WatchSettings &s = p.bench.experimentSettings().watch();
        QCOMPARE(s.notifyUrl, QStringLiteral("https://hooks.example/T/secret"));
        QVERIFY(s.statusPage);
        QCOMPARE(s.statusPort, QStringLiteral("9000"));
    }

    // Off, a run is the run it always was: nothing started, no line, no file of the
    // watcher's.
    void offChangesNothing()
    {
        QTemporaryDir home;
        Started started;
        {
            Program p(home.path(), started);
            p.start(QDir(home.path()).filePath(QStringLiteral("run")));
            // Shows that a run did start; without it the checks for nothing started and no line
            // would pass for a run that never began.
            QCOMPARE(p.bench.state().expRunning, 1);
            // Without its first letter the word matches both "Watcher" and "watcher".
            QVERIFY(p.info().filter(QStringLiteral("atcher")).isEmpty());
        }
        QVERIFY(started.launches.isEmpty());
        // The whole home is compared, after the program is gone, so one extra file of any name
        // fails the test.
        QCOMPARE(filesIn(home.path()),
                 (QStringList{"last_experiment.json", "run_Zdata.txt", "run_info.txt",
                              "run_run.lock", "run_state.json"}));
    }

    // On, Start starts the watcher for the new run, the URL in a file of the home folder
    // that only its owner reads, never on the command line or in the run's records; a
    // resume starts it again.
    void startAndResumeStartTheWatcher()
    {
        QTemporaryDir home;
        Started started;
        const QString base = QDir(home.path()).filePath(QStringLiteral("run"));
        const QString secret = QStringLiteral("https://hooks.example/T/B/secret-part");
        {
            Program p(home.path(), started);
            MainWindow &w = p.bench.mainWindow();
            WorkbenchFixture::setText(w, QStringLiteral("tbNotifyUrl"), secret);
            WorkbenchFixture::click(w, QStringLiteral("cbStatusPage"));
            p.start(base);
            QCOMPARE(started.launches.size(), 1);
            const RunWatcher::Launch &l = started.launches[0];
            // The full list is compared, so the URL cannot slip in as a further argument: only the
            // name of its file is there. 8765 is the port box's untouched default.
            QCOMPARE(l.arguments,
                     (QStringList{base, "--home", home.path(), "--notify-url-file",
                                  WatchSettings::urlFileName(home.path()), "--page", "8765"}));
            QVERIFY(p.info().contains(QStringLiteral(
                "Watcher started: messages to the webhook, status page http://127.0.0.1:8765/")));
            QVERIFY(!p.info().join('\n').contains(QStringLiteral("secret-part")));
        } // the program dies in its run
        QString error;
        QCOMPARE(PrivateFile::readFirstLine(WatchSettings::urlFileName(home.path()), &error),
                 std::optional<QString>(secret));
        for (const QString &record : {base + "_info.txt", base + "_Zdata.txt",
                                      base + "_state.json"})
            QVERIFY2(!contentOf(record).contains("secret-part"), qPrintable(record));

        // A second program on the same home and the same Started: its launch is added behind the
        // first, at index 1.
        Program again(home.path(), started);
        // The boxes come back as they were kept.
        QCOMPARE(again.bench.experimentSettings().watch().notifyUrl, secret);
        // The callback answers yes to the offer; the watcher must then be launched for the same
        // base name as before.
        QVERIFY(again.bench.offerResume([](const QString &) { return true; }));
        QCOMPARE(started.launches.size(), 2);
        QCOMPARE(started.launches[1].arguments.first(), base);
    }

    void refusesWhatCannotWork_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("page");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::newRow("port 0") << "" << true << "0"
                                << "Error: no watcher started: the status page's port must be a "
                                   "whole number from 1 to 65535";
        QTest::newRow("port text") << "" << true << "web"
                                   << "Error: no watcher started: the status page's port must "
                                      "be a whole number from 1 to 65535";
        // The page is off in this row, so the valid port plays no part and the URL alone brings
        // the refusal.
        QTest::newRow("not a URL") << "hooks" << false << "8765"
                                   << "Error: no watcher started: the webhook URL is not an http "
                                      "or https URL";
    }
    void refusesWhatCannotWork()
    {
        QFETCH(QString, url);
        QFETCH(bool, page);
        QFETCH(QString, port);
        QFETCH(QString, line);
        QTemporaryDir home;
        Started started;
        RunWatcher watcher(home.path(), started.start());
        WatchSettings s;
        s.notifyUrl = url;
        s.statusPage = page;
        s.statusPort = port;
        // begin() is called directly, without a window. A refusal is exactly one line for the
        // user, and the start callback is not reached.
        QCOMPARE(watcher.begin(QStringLiteral("/runs/a"), s), QStringList{line});
        QVERIFY(started.launches.isEmpty());
    }

    // Boxes emptied after a run that used them: what was kept goes.
    void emptiedBoxesAreForgotten()
    {
        QTemporaryDir home;
        WatchSettings s;
        s.notifyUrl = QStringLiteral("https://hooks.example/x");
        QString error;
        QVERIFY(s.save(home.path(), &error));
        QVERIFY(QFileInfo::exists(WatchSettings::urlFileName(home.path())));
        QCOMPARE(WatchSettings::load(home.path()), s);
        // Default settings have no URL, and saving them must remove the file from the earlier
        // save, not leave the old URL behind for the next load.
        QVERIFY(WatchSettings().save(home.path(), &error));
        QVERIFY(!QFileInfo::exists(WatchSettings::urlFileName(home.path())));
        QCOMPARE(WatchSettings::load(home.path()), WatchSettings());
    }
};

// Not the guiless main of a test without windows: the main window's widgets need a QApplication.
QTEST_MAIN(WatchStartTest)
#include "tst_watchstart.moc"
