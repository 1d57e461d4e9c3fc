// The real program, killed outright in the middle of a run and started again: the
// resumed run goes on in the same notes file, Z log and image series.
#include "experiment/ExperimentRecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QStringList crlfLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Reads the program's standard output until a line equal to `line` comes, the
// program ends, or the limit passes (a program that hangs fails the test, it does
// not hang it).
bool waitForLine(QProcess &program, const QByteArray &line, QByteArray &seen)
{
    constexpr int limitMs = 60000;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        while (program.canReadLine()) {
            const QByteArray got = program.readLine().trimmed();
            seen += got + '\n';
            if (got == line)
                return true;
        }
        if (program.state() == QProcess::NotRunning)
            return false;
        program.waitForReadyRead(int(limitMs - timer.elapsed()));
    }
    return false;
}

// Runs the event loop until the Z log holds `needle`, the program ends, or the limit
// passes; told of every change of the file, it reads nothing between them.
bool waitForZLog(QProcess &program, const QString &zlog, const QByteArray &needle)
{
    auto holds = [&] {
        QFile f(zlog);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(needle);
    };
    QEventLoop loop;
    QFileSystemWatcher watcher;
    auto check = [&] {
        if (!watcher.files().contains(zlog) && QFile::exists(zlog))
            watcher.addPath(zlog);
        if (holds())
            loop.exit(1);
    };
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QObject::connect(&program, &QProcess::finished, &loop, [&loop] { loop.exit(0); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    watcher.addPath(QFileInfo(zlog).absolutePath());
    if (QFile::exists(zlog))
        watcher.addPath(zlog);
    if (holds())
        return true;
    limit.start(60000);
    return loop.exec() == 1;
}

} // namespace

class ResumeAfterKillTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRunResumesWhole_data();
    void killedRunResumesWhole();
    void runningRunIsNotResumedBySecondProgram();
};

void ResumeAfterKillTest::killedRunResumesWhole_data()
{
    QTest::addColumn<bool>("inPass");
    QTest::newRow("between passes") << false;
    // Killed as soon as pass 3 has written its first Z log line: in its first image.
    QTest::newRow("in a pass") << true;
}

void ResumeAfterKillTest::killedRunResumesWhole()
{
    QFETCH(bool, inPass);
#ifndef Q_OS_UNIX
    QSKIP("kills the program with SIGKILL");
#endif
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString base = QDir(home.path()).filePath(QStringLiteral("run"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(TIMELAPSE_PATH),
                {QStringLiteral("--home"), home.path(), QStringLiteral("--test-start"), base,
                 QStringLiteral("--test-passes"), QStringLiteral("5")});
    QByteArray seen;
    if (inPass)
        QVERIFY(waitForZLog(first, base + QStringLiteral("_Zdata.txt"), " ; 3 ; 1 ; "));
    else
        QVERIFY2(waitForLine(first, "pass 2 done", seen), seen.constData());
    first.kill(); // SIGKILL: no handler of the program runs
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    const QStringList notesBefore = crlfLines(base + QStringLiteral("_info.txt"));
    const QStringList zBefore = crlfLines(base + QStringLiteral("_Zdata.txt"));
    // The kill lands between passes or in pass 3; either way passes 1 and 2 are whole.
    QVERIFY2(zBefore.size() >= 1 + 2 * 2, qPrintable(zBefore.join(u'\n')));
    QString error;
    QVERIFY(ExperimentRecord::readUnended(home.path(), &error));
    const QDir folder(home.path());
    QMap<QString, QByteArray> imagesBefore;
    for (const QString &name : folder.entryList({QStringLiteral("run_dia_*.tif")})) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        imagesBefore.insert(name, f.readAll());
    }

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(TIMELAPSE_PATH),
                 {QStringLiteral("--home"), home.path(), QStringLiteral("--test-resume")});
    seen.clear();
    QVERIFY2(waitForLine(second, "experiment ended", seen), seen.constData());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(seen.contains("pass 5 done\n"), seen.constData());

    const QStringList notes = crlfLines(base + QStringLiteral("_info.txt"));
    QCOMPARE(notes.mid(0, notesBefore.size()), notesBefore);
    QStringList added = notes.mid(notesBefore.size());
    // The run's end closes its notes.
    QVERIFY2(!added.isEmpty() && added.last().startsWith(QStringLiteral("Acquisition terminated. - ")),
             qPrintable(added.join(u'\n')));
    added.removeLast();
    QVERIFY(added.size() == 2 || added.size() == 3);
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^Resumed acquisition - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                 .match(added[0])
                 .hasMatch(),
             qPrintable(added[0]));
    QVERIFY2(added[1].startsWith(QStringLiteral("Passes missed while the program was down: ")),
             qPrintable(added[1]));
    // A kill in pass 3 is told; the run goes on with pass 4.
    const bool cut = added.size() == 3;
    if (inPass)
        QVERIFY2(cut, qPrintable(added.join(u'\n')));
    // Killed before pass 3's first image, the pass is made again under its number.
    const bool madeAgain = cut && added[2].endsWith(QStringLiteral("; it is made again"));
    if (cut)
        QVERIFY2(QRegularExpression(QStringLiteral(
                     "^Pass 3 was cut short (at position [12]|before its first image) when the "
                     "program stopped(; it is made again)?$"))
                     .match(added[2])
                     .hasMatch(),
                 qPrintable(added[2]));
    if (madeAgain)
        QCOMPARE(zBefore.size(), 1 + 2 * 2);

    // Passes 3 to 5 follow 1 and 2, each over positions 1 and 2; no pass is made twice.
    const QStringList z = crlfLines(base + QStringLiteral("_Zdata.txt"));
    QCOMPARE(z.mid(0, zBefore.size()), zBefore);
    QStringList passes;
    for (const QString &line : z.mid(1))
        passes << line.section(QStringLiteral(" ; "), 1, 2);
    QStringList expected{"1 ; 1", "1 ; 2", "2 ; 1", "2 ; 2", "3 ; 1", "3 ; 2",
                         "4 ; 1", "4 ; 2", "5 ; 1", "5 ; 2"};
    if (cut && !madeAgain && zBefore.size() <= 1 + 2 * 2 + 1)
        expected.removeAll(QStringLiteral("3 ; 2"));
    QCOMPARE(passes, expected);
    // No image replaced, and one image per Z log line of its position.
    for (auto it = imagesBefore.begin(); it != imagesBefore.end(); ++it) {
        QFile f(folder.filePath(it.key()));
        QVERIFY2(f.open(QIODevice::ReadOnly) && f.readAll() == it.value(), qPrintable(it.key()));
    }
    // The Z log line comes just before its image: the image a kill cut may be missing.
    for (const char *position : {"1", "2"}) {
        const QString pattern =
            QStringLiteral("run_dia_pos%1_t*.tif").arg(QLatin1String(position));
        const qsizetype images = folder.entryList({pattern}).size();
        const qsizetype lines =
            passes.filter(QStringLiteral(" ; ") + QLatin1String(position)).size();
        QVERIFY2(images == lines || (cut && images == lines - 1),
                 qPrintable(QStringLiteral("%1 images, %2 lines").arg(images).arg(lines)));
    }
    // Nothing left behind of the writes the kill cut.
    const QStringList all =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(all.filter(QStringLiteral(".part-")).isEmpty(), qPrintable(all.join(u' ')));
    QVERIFY2(all.filter(QRegularExpression(QStringLiteral("_state\\.json\\..+"))).isEmpty(),
             qPrintable(all.join(u' ')));
    QVERIFY(!ExperimentRecord::readUnended(home.path(), &error));
    QVERIFY(error.isEmpty());
}

void ResumeAfterKillTest::runningRunIsNotResumedBySecondProgram()
{
#ifndef Q_OS_UNIX
    QSKIP("the run's mark is a lock of this system");
#endif
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString base = QDir(home.path()).filePath(QStringLiteral("run"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(TIMELAPSE_PATH),
                {QStringLiteral("--home"), home.path(), QStringLiteral("--test-start"), base,
                 QStringLiteral("--test-passes"), QStringLiteral("4")});
    QByteArray seen;
    QVERIFY2(waitForLine(first, "pass 1 done", seen), seen.constData());

    // The same home, while the first runs: its run is not offered, and nothing is resumed.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(TIMELAPSE_PATH),
                 {QStringLiteral("--home"), home.path(), QStringLiteral("--test-resume")});
    QByteArray told;
    QVERIFY2(waitForLine(second, "experiment ended", told), told.constData());
    QVERIFY(second.waitForFinished(10000));
    const QByteArray line = "info: The experiment " + QFile::encodeName(base)
                            + " is running in another copy of this program (process "
                            + QByteArray::number(first.processId()) + ").";
    QVERIFY2(told.contains(line + '\n'), told.constData());
    QVERIFY2(told.contains("pass 0 done\n") && !told.contains("pass 1 done"), told.constData());

    QVERIFY2(waitForLine(first, "experiment ended", seen), seen.constData());
    QVERIFY(first.waitForFinished(10000));
    // One program wrote the run: each pass once over its two positions.
    QStringList passes;
    for (const QString &l : crlfLines(base + QStringLiteral("_Zdata.txt")).mid(1))
        passes << l.section(QStringLiteral(" ; "), 1, 2);
    QCOMPARE(passes, (QStringList{"1 ; 1", "1 ; 2", "2 ; 1", "2 ; 2", "3 ; 1", "3 ; 2",
                                  "4 ; 1", "4 ; 2"}));
    QVERIFY(crlfLines(base + QStringLiteral("_info.txt")).filter(QStringLiteral("Resumed")).isEmpty());
}

QTEST_GUILESS_MAIN(ResumeAfterKillTest)
#include "tst_resumeafterkill.moc"
