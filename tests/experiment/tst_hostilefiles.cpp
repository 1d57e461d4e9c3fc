// Every file the program reads at a fixed name or from the operator's choice, replaced by
// something hostile: a pipe, a link to an endless device, a folder, a file of a
// gigabyte, one cut short, binary noise, JSON of the wrong kinds. Each is read in a
// child process of its own, under a watchdog (a read that blocks fails the case, it does
// not hang the suite) and an address-space limit (a read without bound runs out of it):
// the program must refuse it with a line, at once, in bounded memory.
#include "camera/ImageFiles.h"
#include "experiment/ExperimentRecord.h"
#include "microscope/PositionFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_UNDER_ASAN 1
#endif
#endif

namespace {

// Far beyond what any bounded read needs, far below what an unbounded one takes.
constexpr qint64 MemoryBoundBytes = 256LL * 1024 * 1024;

const char *const Names[] = {"home record", "state file", "palette", "position list"};

QString baseIn(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("run"));
}

QString pathOf(const QString &name, const QString &dir)
{
    if (name == QLatin1String("home record"))
        return ExperimentRecord::homeRecordName(dir);
    if (name == QLatin1String("state file"))
        return ExperimentRecord::fileName(baseIn(dir));
    if (name == QLatin1String("palette"))
        return QDir(dir).filePath(QStringLiteral("GREEN.pal"));
    return QDir(dir).filePath(QStringLiteral("list.csv"));
}

QByteArray validContent(const QString &name, const QString &dir)
{
    if (name == QLatin1String("home record"))
        return QJsonDocument(QJsonObject{{QStringLiteral("basePath"), baseIn(dir)}}).toJson();
    if (name == QLatin1String("state file")) {
        ExperimentRecord::Saved saved;
        saved.basePath = baseIn(dir);
        saved.settings.dia = true;
        saved.settings.iterations = QStringLiteral("5");
        saved.iteration = 2;
        saved.passesDone = 1;
        saved.baseInterval = 60;
        saved.positions = {{1, 2, 3}, {4, 5, 6}};
        return ExperimentRecord::toJson(saved);
    }
    if (name == QLatin1String("palette")) {
        QByteArray out;
        for (int i = 0; i < 256; ++i)
            out += "0 " + QByteArray::number(i) + " 0\n";
        return out;
    }
    return "X,Y,Z\r\n1,2,3\r\n4,5,6\r\n";
}

QByteArray wrongKinds(const QString &name, const QString &dir)
{
    if (name == QLatin1String("home record"))
        return R"({"basePath": [1, 2]})";
    if (name == QLatin1String("state file")) {
        QJsonObject o = QJsonDocument::fromJson(validContent(name, dir)).object();
        o.insert(QStringLiteral("iteration"), QStringLiteral("2"));
        o.insert(QStringLiteral("settings"), QStringLiteral("dia"));
        return QJsonDocument(o).toJson();
    }
    // A JSON document where lines of numbers belong.
    return R"({"r": [0, 1, 2], "g": "all"})";
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The case as the child runs it: the reader of `name` on the folder, the line it gives.
int runCase(const QString &name, const QString &dir)
{
    const qint64 page = sysconf(_SC_PAGESIZE);
    qint64 pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        long long total = 0;
        if (std::fscanf(statm, "%lld", &total) == 1)
            pages = total;
        std::fclose(statm);
    }
#ifndef HOSTILE_UNDER_ASAN
    // The sanitizer reserves terabytes of address space for itself; there the peak of
    // resident memory below stands in for the limit.
    const rlim_t limit = rlim_t(pages * page + MemoryBoundBytes);
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) {
        std::printf("cannot limit the address space\n");
        return 2;
    }
#else
    Q_UNUSED(pages);
    Q_UNUSED(page);
#endif
    rusage before{};
    getrusage(RUSAGE_SELF, &before);

    QString line;
    bool refused = false;
    if (name == QLatin1String("home record") || name == QLatin1String("state file")) {
        QString error;
        const auto saved = ExperimentRecord::readUnended(dir, &error);
        refused = !saved && !error.isEmpty();
        line = error;
    } else if (name == QLatin1String("palette")) {
        QString error;
        const QString path = pathOf(name, dir);
        refused = !ImageFiles::readPalette(path, &error) && !error.isEmpty();
        line = QStringLiteral("Error: cannot read ") + path + QStringLiteral(": ") + error;
    } else {
        const PositionFileContent content = PositionFile::read(pathOf(name, dir));
        refused = content.refused() && content.records.isEmpty();
        line = content.refusal;
    }

    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const qint64 grewBytes = qint64(after.ru_maxrss - before.ru_maxrss) * 1024;
    std::printf("%s\n", line.toUtf8().constData());
    if (grewBytes > MemoryBoundBytes) {
        std::printf("memory grew by %lld bytes\n", static_cast<long long>(grewBytes));
        return 3;
    }
    return refused ? 0 : 1;
}

} // namespace

class HostileFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedWithALineAtOnceInBoundedMemory_data();
    void refusedWithALineAtOnceInBoundedMemory();
};

void HostileFilesTest::refusedWithALineAtOnceInBoundedMemory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    for (const char *name : Names) {
        for (const char *kind : {"fifo", "link to /dev/zero", "directory", "too large",
                                 "truncated", "binary", "wrong JSON types"}) {
            QTest::addRow("%s, %s", name, kind) << QString::fromLatin1(name)
                                                << QString::fromLatin1(kind);
        }
    }
}

void HostileFilesTest::refusedWithALineAtOnceInBoundedMemory()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = pathOf(name, dir.path());
    // The state file is reached through a sound home record.
    if (name == QLatin1String("state file"))
        QVERIFY(writeBytes(ExperimentRecord::homeRecordName(dir.path()),
                           validContent(QStringLiteral("home record"), dir.path())));

    QString expected; // a part of the line that says what is wrong
    const QByteArray valid = validContent(name, dir.path());
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        expected = QStringLiteral("a named pipe, not a regular file");
    } else if (kind == QLatin1String("link to /dev/zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        expected = QStringLiteral("a device, not a regular file");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
        expected = QStringLiteral("a folder, not a regular file");
    } else if (kind == QLatin1String("too large")) {
        // Sparse: a gigabyte measured, not written.
        QVERIFY(writeBytes(path, valid));
        QVERIFY(QFile::resize(path, 1LL << 30));
        expected = name == QLatin1String("position list") ? QStringLiteral("is over 8 MB")
                                                          : QStringLiteral("larger than ");
    } else if (kind == QLatin1String("truncated")) {
        QVERIFY(writeBytes(path, valid.left(valid.size() / 2)));
    } else if (kind == QLatin1String("binary")) {
        QByteArray noise(4096, '\0');
        QRandomGenerator random(21);
        for (char &c : noise)
            c = char(random.bounded(256));
        QVERIFY(writeBytes(path, noise));
    } else {
        QVERIFY(writeBytes(path, wrongKinds(name, dir.path())));
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--hostile-case"), name, dir.path()});
    QVERIFY(child.waitForStarted(10000));
    // The watchdog: a reader that blocks fails here.
    if (!child.waitForFinished(20000)) {
        child.kill();
        child.waitForFinished(5000);
        QFAIL(qPrintable(QStringLiteral("the read of ") + path + QStringLiteral(" hung")));
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(out));
    QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("exit %1: ").arg(child.exitCode())
                                               + out));
    QVERIFY2(out.startsWith(QStringLiteral("Error: ")), qPrintable(out));
    QVERIFY2(out.contains(QDir::toNativeSeparators(path)) || out.contains(path), qPrintable(out));
    for (const char *saysNothing : {"no error occurred", "Unknown error"})
        QVERIFY2(!out.contains(QLatin1String(saysNothing)), qPrintable(out));
    if (!expected.isEmpty())
        QVERIFY2(out.contains(expected), qPrintable(out));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--hostile-case") == 0) {
        QCoreApplication app(argc, argv);
        return runCase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    HostileFilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilefiles.moc"
