/*
 * Checks how a position list is turned into CSV bytes and back. The tests that need a real file
 * call PositionFile::write and PositionFile::read on paths in a temporary folder, while the two
 * data-driven tests and the one for the record limit hand bytes straight to PositionFile::parse.
 * Reading answers with records and a refusal text: an accepted file has an empty refusal, a
 * refused one has its exact message and no records. The wording of the refusals is compared too,
 * so a change of text there has to be made here as well.
 */
#include "microscope/PositionFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Records = QList<Position>;

// A record as a failed comparison shows it.
char *toString(const Position &p)
{
    // Qt Test frees the returned text with delete[], which is how QTest::toString allocates it.
    // The line holds 15 significant digits, so two records that differ further down fail the
    // comparison yet look alike in the output.
    return QTest::toString(PositionList::listLine(p));
}

namespace {

// Passed to parse as the file name to put in messages, so the expected texts need no temporary
// path.
const QString Shown = QStringLiteral("list.csv");

// Lines count from 1, with the header and blank lines included.
QString refusedAt(int line)
{
    return QStringLiteral("Error: list.csv line ") + QString::number(line)
           + QStringLiteral(" is not X,Y,Z numbers; the list is kept");
}

// "0,0,0" `count` times, one per LF line.
QByteArray zeros(int count)
{
    QByteArray out;
    // Each record takes 6 bytes, five characters and the LF, so the loop appends without growing
    // the array again.
    out.reserve(count * 6);
    for (int i = 0; i < count; ++i)
        out += "0,0,0\n";
    return out;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // The file closes as f goes out of scope, so the caller can resize it by path straight
    // afterwards.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class tst_PositionFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesHeaderAndExactNumbersWithCrLf();
    void writtenListReadsBack();
    void namesGoInAFourthColumn();
    // Qt Test pairs a slot with the one of the same name plus _data: that one fills the table,
    // then the test runs once for each row. Renaming one of the two breaks the pair.
    void acceptedFiles_data();
    void acceptedFiles();
    void refusedFiles_data();
    void refusedFiles();
    void holdsAtMostAFullList();
    void filesThatCannotBeRead();
    void writeFailureNamesTheFile();
};

void tst_PositionFile::writesHeaderAndExactNumbersWithCrLf()
{
    // The folder is deleted with its contents when dir is destroyed. The QFile below is declared
    // later and so closes first.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.csv"));
    QString failure;
    QVERIFY(PositionFile::write(path, {{1520.5, -310, 3702.25}, {1.0 / 3.0, -0.0, 1e-7},
                                       {1234567, 1e20, 0}},
                                &failure));
    QFile f(path);
    // Opened without QIODevice::Text, so that CR LF arrives as stored and the comparison can tell
    // it from a bare LF.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("X,Y,Z\r\n"
                                     "1520.5,-310,3702.25\r\n"
                                     "0.3333333333333333,0,1e-07\r\n"
                                     "1234567,1e+20,0\r\n"));
    // Writing again replaces the file, not adds to it.
    QVERIFY(PositionFile::write(path, {{1, 2, 3}}, &failure));
    // QFile::open fails on a file that is already open; opening afresh also starts at the first
    // byte again.
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("X,Y,Z\r\n1,2,3\r\n"));
}

void tst_PositionFile::writtenListReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.csv"));
    // Stage positions as the drives give them: whole or with a few decimals, either sign;
    // and numbers that need all 17 digits, as micrometres turned into units may.
    const Records records = {{1520.5, -310, 3702.25}, {-0.125, 98765.4321, -1e-3},
                             {0, 0, 0}, {-123456789.25, 1e15, 7},
                             {0.1 + 0.2, 1.0 / 3.0, -2.0 / 3.0 * 1e-300}};
    // 0.1 + 0.2 is 0.30000000000000004. Written with 16 digits it would come back as 0.3, which is
    // a different double.
    QString failure;
    QVERIFY(PositionFile::write(path, records, &failure));
    const PositionFileContent read = PositionFile::read(path);
    // Compared before the records, since a failed QCOMPARE leaves the test: a refused file then
    // shows its reason, not just a missing record.
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, records);
}

void tst_PositionFile::namesGoInAFourthColumn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.csv"));
    // One named record is enough to give the file its Name column; the record without a name then
    // ends in an empty cell, "4,5,6,". A name with a comma or a quote is put in quotes with its
    // own quotes doubled, and other letters are written as UTF-8, ä as C3 A4.
    const Records records = {{1, 2, 3, QStringLiteral("A1")},
                             {4, 5, 6},
                             {7, 8, 9, QStringLiteral("chip B, \"ch\" 3")},
                             {0, 0, 0, QStringLiteral("Zelle ä µ")}};
    QString failure;
    QVERIFY(PositionFile::write(path, records, &failure));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("X,Y,Z,Name\r\n"
                                     "1,2,3,A1\r\n"
                                     "4,5,6,\r\n"
                                     "7,8,9,\"chip B, \"\"ch\"\" 3\"\r\n"
                                     "0,0,0,Zelle \xC3\xA4 \xC2\xB5\r\n"));
    const PositionFileContent read = PositionFile::read(path);
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, records);
}

void tst_PositionFile::acceptedFiles_data()
{
    // Column names and types must match the QFETCH calls in acceptedFiles, which look them up at
    // run time.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Records>("records");
    const Records two = {{1, -2.5, 3e3}, {4, 5, 6}};
    QTest::newRow("as written") << QByteArray("X,Y,Z\r\n1,-2.5,3000\r\n4,5,6\r\n") << two;
    QTest::newRow("LF, no header, no last line end") << QByteArray("1,-2.5,3000\n4,5,6") << two;
    QTest::newRow("header in any case") << QByteArray("x,Y,z\n1,-2.5,3e3\n4,5,6\n") << two;
    // A row whose cells are all empty is skipped like a blank line, whereas "1,,3" with one empty
    // cell is refused below. The header may also follow a blank line.
    QTest::newRow("blank lines and empty rows")
        << QByteArray("\r\nX,Y,Z\r\n\r\n1,-2.5,3000\r\n,,\r\n  \r\n4,5,6\r\n\r\n") << two;
    QTest::newRow("spaces and quotes a spreadsheet adds")
        << QByteArray("\"X\",\"Y\",\"Z\"\n 1 ,\"-2.5\",\t3000\n\"4\", 5 ,6\n") << two;
    // The mark has to go before the header is compared, or the first cell would not equal X. The
    // escape \xBF ends there because X is no hexadecimal digit; a letter from A to F would be
    // taken into it.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFX,Y,Z\n1,-2.5,3000\n4,5,6\n")
                                     << two;
    QTest::newRow("signs, exponents, no leading digit")
        << QByteArray("+1,-.5,1.5E-3\n") << Records{{1, -0.5, 0.0015}};

    const Records named = {{1, -2.5, 3e3, QStringLiteral("A1")}, {4, 5, 6}};
    QTest::newRow("names as written")
        << QByteArray("X,Y,Z,Name\r\n1,-2.5,3000,A1\r\n4,5,6,\r\n") << named;
    // Under a Name header a row may stop after its three numbers and is then a record without a
    // name.
    QTest::newRow("name cell left out, header in any case")
        << QByteArray("x,y,z,NAME\n1,-2.5,3000,A1\n4,5,6\n") << named;
    // Spaces are trimmed inside the quotes as well as around them, so the cell " A1 " gives A1,
    // and a doubled quote inside a quoted cell stands for one.
    QTest::newRow("names quoted, with spaces and commas")
        << QByteArray("\"X\",\"Y\",\"Z\",\"Name\"\n\"1\",\"-2.5\",\"3000\", \" A1 \" \n"
                      "4,5,6,\"\"\n\"7\",8,9,\"B, \"\"3\"\"\"\n")
        << (named + Records{{7, 8, 9, QStringLiteral("B, \"3\"")}});
    // The byte E4 followed by a line feed is not valid UTF-8, so the bytes must be taken as
    // Latin-1, where E4 is ä.
    QTest::newRow("name in Latin-1, from an older spreadsheet")
        << QByteArray("X,Y,Z,Name\n1,2,3,Zelle \xE4\n")
        << Records{{1, 2, 3, QStringLiteral("Zelle ä")}};
    QTest::newRow("empty rows of four columns")
        << QByteArray("X,Y,Z,Name\n,,,\n1,-2.5,3000,A1\n4,5,6,\n") << named;
}

void tst_PositionFile::acceptedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(Records, records);
    const PositionFileContent read = PositionFile::parse(content, Shown);
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, records);
}

void tst_PositionFile::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal");
    const QString none = QStringLiteral("Error: list.csv holds no positions; the list is kept");
    QTest::newRow("empty file") << QByteArray() << none;
    QTest::newRow("header only") << QByteArray("X,Y,Z\r\n\r\n") << none;
    QTest::newRow("two numbers") << QByteArray("X,Y,Z\n1,2,3\n1,2\n") << refusedAt(3);
    // A fourth cell is allowed only under a Name header, even when it is empty as in the next row.
    QTest::newRow("four numbers") << QByteArray("1,2,3,4\n") << refusedAt(1);
    QTest::newRow("trailing comma") << QByteArray("1,2,3,\n") << refusedAt(1);
    QTest::newRow("empty field") << QByteArray("1,,3\n") << refusedAt(1);
    QTest::newRow("semicolons and decimal commas")
        << QByteArray("X;Y;Z\n1,5;2;3\n") << refusedAt(1);
    QTest::newRow("header after a record") << QByteArray("1,2,3\nX,Y,Z\n") << refusedAt(2);
    QTest::newRow("second header") << QByteArray("X,Y,Z\nX,Y,Z\n1,2,3\n") << refusedAt(2);
    QTest::newRow("blank lines count") << QByteArray("X,Y,Z\n\n\n1,2,3\n\n\n\nabc\n")
                                       << refusedAt(8);
    QTest::newRow("number then text") << QByteArray("1,2,3mm\n") << refusedAt(1);
    QTest::newRow("hexadecimal") << QByteArray("0x10,2,3\n") << refusedAt(1);
    QTest::newRow("infinity") << QByteArray("1,inf,3\n") << refusedAt(1);
    QTest::newRow("not a number") << QByteArray("1,2,nan\n") << refusedAt(1);
    QTest::newRow("beyond a double") << QByteArray("1e999,2,3\n") << refusedAt(1);
    QTest::newRow("old line ends (CR alone)") << QByteArray("X,Y,Z\r1,2,3\r4,5,6\r")
                                              << refusedAt(1);
    QTest::newRow("a different table")
        << QByteArray("Name,Size,Date\nimage1.tif,1024,2024-05-01\n") << refusedAt(1);
    QTest::newRow("a name without the Name column") << QByteArray("X,Y,Z\n1,2,3,A1\n")
                                                    << refusedAt(2);
    QTest::newRow("five columns") << QByteArray("X,Y,Z,Name\n1,2,3,A1,x\n") << refusedAt(2);
    QTest::newRow("quote left open") << QByteArray("X,Y,Z,Name\n1,2,3,\"A1\n") << refusedAt(2);
    // Only spaces may follow a closing quote, as in the accepted row with " A1 " above.
    QTest::newRow("text after a closing quote")
        << QByteArray("X,Y,Z,Name\n1,2,3,\"A\"1\n") << refusedAt(2);
    QTest::newRow("a name too long")
        << QByteArray("X,Y,Z,Name\n1,2,3,A1\n4,5,6," + QByteArray(65, 'w') + "\n")
        << QStringLiteral("Error: list.csv line 3 has a name that is longer than 64 "
                          "characters; the list is kept");
    QTest::newRow("a name with a control character")
        << QByteArray("X,Y,Z,Name\n1,2,3,\"A\t1\"\n")
        << QStringLiteral("Error: list.csv line 2 has a name that holds a line break or a "
                          "control character; the list is kept");
    // The length is passed because the text holds zero bytes, at which a plain C string would end;
    // the 1 taken off is the terminating zero. Its two commas make three cells, so it is the check
    // for numbers that must refuse it, not the column count.
    static const char image[] = "II*\0\x08\0\0\0,\xff,\n";
    QTest::newRow("binary") << QByteArray(image, sizeof image - 1) << refusedAt(1);
}

void tst_PositionFile::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);
    const PositionFileContent read = PositionFile::parse(content, Shown);
    QCOMPARE(read.refusal, refusal);
    QVERIFY(read.records.isEmpty());
}

void tst_PositionFile::holdsAtMostAFullList()
{
    // The header and the blank line at the end do not count towards the limit.
    const PositionFileContent full =
        PositionFile::parse("X,Y,Z\n" + zeros(PositionList::MaxCount) + "\n\n", Shown);
    QCOMPARE(full.refusal, QString());
    QCOMPARE(full.records.size(), PositionList::MaxCount);

    // One record more refuses the whole file; the list is not cut to the first 32767.
    const PositionFileContent over =
        PositionFile::parse("X,Y,Z\n" + zeros(PositionList::MaxCount + 1), Shown);
    QCOMPARE(over.refusal,
             QStringLiteral("Error: list.csv holds more than 32767 positions; the list is kept"));
    QVERIFY(over.records.isEmpty());
}

// Unlike parse, read is given no name to show, so its messages carry the full path with the
// separators of the platform.
void tst_PositionFile::filesThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.csv"));
    QCOMPARE(PositionFile::read(missing).refusal,
             QStringLiteral("Error: cannot read ") + QDir::toNativeSeparators(missing)
                 + QStringLiteral(": no such file"));
    QCOMPARE(PositionFile::read(dir.path()).refusal,
             QStringLiteral("Error: cannot read ") + QDir::toNativeSeparators(dir.path())
                 + QStringLiteral(": a folder, not a regular file"));

    // Refused by its size before it is read: the test file is sparse, not 8 MB written.
    const QString large = dir.filePath(QStringLiteral("large.csv"));
    QVERIFY(writeBytes(large, "X,Y,Z\n1,2,3\n"));
    QVERIFY(QFile::resize(large, PositionFile::MaxBytes + 1));
    QCOMPARE(PositionFile::read(large).refusal,
             QStringLiteral("Error: ") + QDir::toNativeSeparators(large)
                 + QStringLiteral(" is over 8 MB, too large for a position list; "
                                  "the list is kept"));

    // At the bound it is read and judged by its lines (the zero bytes are no numbers).
    QVERIFY(QFile::resize(large, PositionFile::MaxBytes));
    QCOMPARE(PositionFile::read(large).refusal,
             QStringLiteral("Error: ") + QDir::toNativeSeparators(large)
                 + QStringLiteral(" line 3 is not X,Y,Z numbers; the list is kept"));
}

void tst_PositionFile::writeFailureNamesTheFile()
{
    QTemporaryDir dir;
    // The folder "no folder" is not created, and write does not create it either.
    const QString path = dir.filePath(QStringLiteral("no folder/p.csv"));
    QString failure;
    QVERIFY(!PositionFile::write(path, {{1, 2, 3}}, &failure));
    const QString start = QStringLiteral("Error: cannot write ") + QDir::toNativeSeparators(path)
                          + QStringLiteral(": ");
    // The reason after the colon may differ between platforms, so it only has to be there.
    QVERIFY2(failure.startsWith(start) && failure.size() > start.size(), qPrintable(failure));
}

// The include below brings in the code moc generates, needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(tst_PositionFile)
#include "tst_positionfile.moc"
