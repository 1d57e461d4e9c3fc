#include "valves/SimulatedBoard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An empty file where the simulator could be, executable or not.
bool place(const QString &path, bool executable)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

} // namespace

class tst_SimulatedBoard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void simulatorIsFoundFromWhereTheProgramIs_data();
    void simulatorIsFoundFromWhereTheProgramIs();
};

// Paths are relative to a folder that stands for the prefix or the build tree; the
// program runs from "bin" when installed and from "app" in the build tree.
void tst_SimulatedBoard::simulatorIsFoundFromWhereTheProgramIs_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<QString>("found");

    const QString sim = QStringLiteral("timelapse-boardsim");
    QTest::newRow("installed beside the program")
        << "bin" << QStringList{"bin/" + sim} << QStringList{} << "bin/" + sim;
    QTest::newRow("in the build tree")
        << "app" << QStringList{"valves/boardsim/" + sim} << QStringList{}
        << "valves/boardsim/" + sim;
    QTest::newRow("beside wins over the build tree")
        << "app" << QStringList{"app/" + sim, "valves/boardsim/" + sim} << QStringList{}
        << "app/" + sim;
    QTest::newRow("a file that cannot run is passed over")
        << "app" << QStringList{"valves/boardsim/" + sim} << QStringList{"app/" + sim}
        << "valves/boardsim/" + sim;
    // The bare name leaves the search path to the process start, and its error names it.
    QTest::newRow("nowhere") << "bin" << QStringList{} << QStringList{"bin/" + sim} << sim;
}

void tst_SimulatedBoard::simulatorIsFoundFromWhereTheProgramIs()
{
    QFETCH(QString, programDir);
    QFETCH(QStringList, executables);
    QFETCH(QStringList, plainFiles);
    QFETCH(QString, found);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(programDir));
    for (const QString &path : std::as_const(executables))
        QVERIFY(place(dir.filePath(path), true));
    for (const QString &path : std::as_const(plainFiles))
        QVERIFY(place(dir.filePath(path), false));

    const QString expected = found.contains(u'/') ? dir.filePath(found) : found;
    QCOMPARE(SimulatedBoard::findProgram(dir.filePath(programDir)), expected);
}

QTEST_GUILESS_MAIN(tst_SimulatedBoard)
#include "tst_simulatedboard.moc"
