#include "microscope/PosFile.h"
#include "microscope/PositionFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

using Records = QList<Position>;
Q_DECLARE_METATYPE(StageUnits)

char *toString(const Position &p)
{
    return QTest::toString(PositionList::listLine(p) + QStringLiteral(" [")
                           + QString::number(p.x, 'g', 17) + QLatin1Char(' ')
                           + QString::number(p.y, 'g', 17) + QLatin1Char(' ')
                           + QString::number(p.z, 'g', 17) + QLatin1Char(']'));
}

namespace {

const QString Shown = QStringLiteral("list.pos");

QString refused(const QString &why)
{
    return QStringLiteral("Error: list.pos ") + why + QStringLiteral("; the list is kept");
}

// The focus drive stands at 50 units; a test that wants it unread says so.
StageUnits micrometres()
{
    StageUnits units;
    units.focusHere = [] { return std::optional<double>(50.0); };
    return units;
}

// --- the property map, as the peer writes it ---

QByteArray device(const QByteArray &name, const QByteArray &numbers)
{
    return R"({"Device": {"type": "STRING", "scalar": ")" + name
           + R"("}, "Position_um": {"type": "DOUBLE", "array": [)" + numbers + "]}}";
}

QByteArray position(const QByteArray &label, const QByteArray &devices,
                    const QByteArray &xy = "XY", const QByteArray &z = "Z",
                    const QByteArray &properties = "{}", const QByteArray &row = "0",
                    const QByteArray &col = "0")
{
    return R"({"DefaultXYStage": {"type": "STRING", "scalar": ")" + xy + R"("},
      "DefaultZStage": {"type": "STRING", "scalar": ")" + z + R"("},
      "DevicePositions": {"type": "PROPERTY_MAP", "array": [)" + devices + R"(]},
      "GridCol": {"type": "INTEGER", "scalar": )" + col + R"(},
      "GridRow": {"type": "INTEGER", "scalar": )" + row + R"(},
      "Label": {"type": "STRING", "scalar": ")" + label + R"("},
      "Properties": {"type": "PROPERTY_MAP", "scalar": )" + properties + "}}";
}

QByteArray mapFile(const QByteArray &positions, const QByteArray &major = "2")
{
    return R"({"encoding": "UTF-8", "format": "Micro-Manager Property Map",
  "major_version": )" + major + R"(, "minor_version": 0,
  "map": {"StagePositions": {"type": "PROPERTY_MAP", "array": [)" + positions + "]}}}";
}

// --- the older list ---

QByteArray oldDevice(const QByteArray &name, const QByteArray &axes, const QByteArray &x,
                     const QByteArray &y = "0", const QByteArray &z = "0")
{
    return R"({"DEVICE": ")" + name + R"(", "AXES": )" + axes + R"(, "X": )" + x + R"(, "Y": )"
           + y + R"(, "Z": )" + z + "}";
}

QByteArray oldPosition(const QByteArray &label, const QByteArray &devices,
                       const QByteArray &xy = "XYStage", const QByteArray &z = "ZStage",
                       const QByteArray &properties = "{}")
{
    return R"({"GRID_COL": 3, "DEVICES": [)" + devices + R"(], "PROPERTIES": )" + properties
           + R"(, "DEFAULT_Z_STAGE": ")" + z + R"(", "LABEL": ")" + label
           + R"(", "GRID_ROW": 1, "DEFAULT_XY_STAGE": ")" + xy + R"("})";
}

QByteArray oldFile(const QByteArray &positions, const QByteArray &version = "3")
{
    return R"({"VERSION": )" + version + R"(, "ID": "Micro-Manager XY-position list",
  "POSITIONS": [)" + positions + "]}";
}

// `count` positions at the origin, as few bytes as the form allows.
QByteArray manyPositions(int count)
{
    const QByteArray one = R"({"DevicePositions": {"array": [{"Device": {"scalar": "XY"},)"
                           R"( "Position_um": {"array": [0, 0]}}]}})";
    QByteArray all;
    all.reserve(count * (one.size() + 1));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            all += ',';
        all += one;
    }
    return mapFile(all);
}

bool sameBits(const Records &a, const Records &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double left[3] = {a[i].x, a[i].y, a[i].z};
        const double right[3] = {b[i].x, b[i].y, b[i].z};
        if (std::memcmp(left, right, sizeof left) != 0 || a[i].name != b[i].name)
            return false;
    }
    return true;
}

} // namespace

class tst_PosFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptedFiles_data();
    void acceptedFiles();
    void refusedFiles_data();
    void refusedFiles();
    void holdsAtMostAFullList();
    void micrometresBecomeDriveUnits();
    void writtenListIsTheCurrentForm();
    void roundTripThroughCsvKeepsEveryBit();
    void readThroughTheBoundedFile();
};

void tst_PosFile::acceptedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Records>("records");
    QTest::addColumn<QStringList>("notes");

    const QByteArray xyAndZ = device("Z", "3702.25") + "," + device("XY", "1520.5, -310.0");
    QTest::newRow("map: an XY stage and a focus drive, labelled")
        << mapFile(position("A1", xyAndZ) + ","
                   + position("chip B ch 3", device("XY", "-1e3, 2.5") + "," + device("Z", "7"),
                              "XY", "Z", "{}", "1", "2"))
        << Records{{1520.5, -310, 3702.25, QStringLiteral("A1")},
                   {-1000, 2.5, 7, QStringLiteral("chip B ch 3")}}
        << QStringList();
    QTest::newRow("map: the defaults chosen among other devices, properties counted")
        << mapFile(position("A1", device("Piezo", "12") + "," + xyAndZ + ","
                                      + device("Other XY", "5, 5"),
                            "XY", "Z",
                            R"({"Note": {"type": "STRING", "scalar": "dry"},
                                "Flag": {"type": "INTEGER", "scalar": 1}})"))
        << Records{{1520.5, -310, 3702.25, QStringLiteral("A1")}}
        << QStringList{QStringLiteral("Note: ignored in list.pos: 2 positions of other devices, "
                                      "2 properties")};
    QTest::newRow("map: no defaults named, one device of each kind")
        << mapFile(position("", xyAndZ, "", ""))
        << Records{{1520.5, -310, 3702.25}} << QStringList();
    QTest::newRow("map: without a focus drive, the focus where it stands")
        << mapFile(position("Pos0", device("XY", "1, 2")) + ","
                   + position("Pos1", device("XY", "3, 4")))
        << Records{{1, 2, 50, QStringLiteral("Pos0")}, {3, 4, 50, QStringLiteral("Pos1")}}
        << QStringList{QStringLiteral("Note: 2 positions of list.pos without a focus drive "
                                      "take the focus where it stands (Z:50)")};
    QTest::newRow("map: the label the program writes for no name is none")
        << mapFile(position("pos1", xyAndZ) + "," + position("pos1", xyAndZ))
        << Records{{1520.5, -310, 3702.25}, {1520.5, -310, 3702.25, QStringLiteral("pos1")}}
        << QStringList();
    QTest::newRow("map: labels in UTF-8, spaces around them go")
        << mapFile(position("  Zelle \xC3\xA4 ", xyAndZ))
        << Records{{1520.5, -310, 3702.25, QStringLiteral("Zelle ä")}} << QStringList();

    QTest::newRow("older list: two-axis and one-axis devices, labelled")
        << oldFile(oldPosition("Pos0", oldDevice("XYStage", "2", "1520.5", "-310") + ","
                                           + oldDevice("ZStage", "1", "3702.25"))
                   + ","
                   + oldPosition("C7", oldDevice("ZStage", "1", "-4") + ","
                                           + oldDevice("XYStage", "2", "0.125", "9e2", "77")))
        << Records{{1520.5, -310, 3702.25, QStringLiteral("Pos0")},
                   {0.125, 900, -4, QStringLiteral("C7")}}
        << QStringList();
    QTest::newRow("older list: other devices and properties counted")
        << oldFile(oldPosition("A1",
                               oldDevice("XYStage", "2", "1", "2") + ","
                                   + oldDevice("ZStage", "1", "3") + ","
                                   + oldDevice("Piezo", "1", "4") + ","
                                   + oldDevice("Tilt", "3", "1", "1", "1"),
                               "XYStage", "ZStage", R"({"Note": "dry"})"))
        << Records{{1, 2, 3, QStringLiteral("A1")}}
        << QStringList{QStringLiteral("Note: ignored in list.pos: 2 positions of other devices, "
                                      "1 property")};
    QTest::newRow("older list: XY only")
        << oldFile(oldPosition("A1", oldDevice("XYStage", "2", "1", "2"), "XYStage", ""))
        << Records{{1, 2, 50, QStringLiteral("A1")}}
        << QStringList{QStringLiteral("Note: 1 position of list.pos without a focus drive "
                                      "takes the focus where it stands (Z:50)")};
}

void tst_PosFile::acceptedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(Records, records);
    QFETCH(QStringList, notes);
    QVERIFY(PosFile::looksLikePos(content));
    const PositionFileContent read = PosFile::parse(content, Shown, micrometres());
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, records);
    QCOMPARE(read.notes, notes);
    QVERIFY(read.inMicrometres);
}

void tst_PosFile::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<StageUnits>("units");
    QTest::addColumn<QString>("refusal");

    const StageUnits units = micrometres();
    const QByteArray xyAndZ = device("XY", "1, 2") + "," + device("Z", "3");
    const QByteArray good = position("A1", xyAndZ);
    auto row = [&](const char *name, const QByteArray &content, const QString &why) {
        QTest::newRow(name) << content << units << refused(why);
    };
    row("not JSON", "{ \"format\": ",
        QStringLiteral("is not a position list: not JSON (unterminated object at byte 12)"));
    row("an empty object", "{}", QStringLiteral("is not a position list of a form this "
                                                "program knows"));
    row("a JSON list", "[{}]", QStringLiteral("is not a position list: not a JSON object"));
    row("another JSON file", R"({"name": "settings", "values": [1, 2]})",
        QStringLiteral("is not a position list of a form this program knows"));
    row("a property map of major version 3", mapFile(good, "3"),
        QStringLiteral("is a property map of major version 3, which this program does not "
                       "know"));
    row("a property map without a version", mapFile(good, "\"two\""),
        QStringLiteral("is a property map of major version (none), which this program does "
                       "not know"));
    row("an older list of version 4", oldFile(oldPosition("A1", oldDevice("XY", "2", "1")), "4"),
        QStringLiteral("is an XY-position list of version 4, which this program does not know"));
    row("no positions", mapFile(""), QStringLiteral("holds no positions"));
    row("a position with no XY stage",
        mapFile(good + "," + position("B1", device("Z", "3"))),
        QStringLiteral("position 2 has no XY stage"));
    row("a position with no devices at all", mapFile(position("A1", "")),
        QStringLiteral("position 1 has no XY stage"));
    row("several focus drives and none the default",
        mapFile(position("A1", xyAndZ + "," + device("Piezo", "4"), "XY", "")),
        QStringLiteral("position 1 has several focus drives and none the default"));
    row("several focus drives, the default another",
        mapFile(position("A1", xyAndZ + "," + device("Piezo", "4"), "XY", "Focus")),
        QStringLiteral("position 1 has several focus drives and none the default"));
    row("several XY stages and none the default",
        mapFile(position("A1", xyAndZ + "," + device("XY2", "4, 5"), "")),
        QStringLiteral("position 1 has several XY stages and none the default"));
    row("older list: several focus drives and none the default",
        oldFile(oldPosition("A1", oldDevice("XY", "2", "1", "2") + "," + oldDevice("Z", "1", "3")
                                      + "," + oldDevice("Piezo", "1", "4"),
                            "XY", "")),
        QStringLiteral("position 1 has several focus drives and none the default"));
    row("older list: no XY stage",
        oldFile(oldPosition("A1", oldDevice("Z", "1", "3"))),
        QStringLiteral("position 1 has no XY stage"));
    row("a number as text", mapFile(position("A1", device("XY", "\"1\", 2"))),
        QStringLiteral("position 1 has a non-number where a number belongs (Position_um of "
                       "XY)"));
    row("a number missing", mapFile(position("A1", device("XY", "1, null"))),
        QStringLiteral("position 1 has a non-number where a number belongs (Position_um of "
                       "XY)"));
    row("an ignored device's number as text",
        mapFile(position("A1", xyAndZ + "," + device("Piezo", "\"up\""))),
        QStringLiteral("position 1 has a non-number where a number belongs (Position_um of "
                       "Piezo)"));
    row("a grid row as text", mapFile(position("A1", xyAndZ, "XY", "Z", "{}", "\"B\"")),
        QStringLiteral("position 1 has a non-number where a number belongs (GridRow)"));
    row("older list: AXES as text",
        oldFile(oldPosition("A1", oldDevice("XYStage", "\"two\"", "1", "2"))),
        QStringLiteral("position 1 has a non-number where a number belongs (AXES of XYStage)"));
    row("older list: X as text",
        oldFile(oldPosition("A1", oldDevice("XYStage", "2", "\"1\"", "2"))),
        QStringLiteral("position 1 has a non-number where a number belongs (X of XYStage)"));
    row("a number beyond a double", R"({"format": 1e999})",
        QStringLiteral("is not a position list: not JSON (illegal number at byte 16)"));
    row("a label that is no text", mapFile(position("A1", xyAndZ).replace("\"A1\"", "7")),
        QStringLiteral("position 1 has a Label that is not text"));
    row("a label too long", mapFile(good + "," + position(QByteArray(65, 'w'), xyAndZ)),
        QStringLiteral("position 2 has a label that is longer than 64 characters"));
    row("a label with a line break", mapFile(position("A\\n1", xyAndZ)),
        QStringLiteral("position 1 has a label that holds a line break or a control "
                       "character"));
    row("the devices not a list",
        mapFile(R"({"DevicePositions": {"type": "PROPERTY_MAP", "array": 5}})"),
        QStringLiteral("position 1's DevicePositions are not a list"));
    QTest::newRow("no focus, and the drive cannot be read")
        << mapFile(good + "," + position("B1", device("XY", "1, 2"))) << StageUnits()
        << refused(QStringLiteral("position 2 gives no focus, and the focus drive could not be "
                                  "read"));
    StageUnits tiny = units;
    tiny.xMicrometres = 1e-300;
    QTest::newRow("beyond the drive's numbers in its units")
        << mapFile(position("A1", device("XY", "1e300, 2") + "," + device("Z", "3"))) << tiny
        << refused(QStringLiteral("position 1 lies beyond the stage's numbers"));
}

void tst_PosFile::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(StageUnits, units);
    QFETCH(QString, refusal);
    const PositionFileContent read = PosFile::parse(content, Shown, units);
    QCOMPARE(read.refusal, refusal);
    QVERIFY(read.records.isEmpty());
    QVERIFY(read.notes.isEmpty());
}

void tst_PosFile::holdsAtMostAFullList()
{
    const PositionFileContent full =
        PosFile::parse(manyPositions(PositionList::MaxCount), Shown, micrometres());
    QCOMPARE(full.refusal, QString());
    QCOMPARE(full.records.size(), PositionList::MaxCount);

    const PositionFileContent over =
        PosFile::parse(manyPositions(PositionList::MaxCount + 1), Shown, micrometres());
    QCOMPARE(over.refusal, refused(QStringLiteral("holds more than 32767 positions")));
    QVERIFY(over.records.isEmpty());
}

void tst_PosFile::micrometresBecomeDriveUnits()
{
    // A stage of 0.5 µm steps and a focus drive of 0.1 µm ones.
    StageUnits units = micrometres();
    units.xMicrometres = 0.5;
    units.yMicrometres = 0.5;
    units.zMicrometres = 0.1;
    const PositionFileContent read = PosFile::parse(
        mapFile(position("A1", device("XY", "1520.5, -310") + "," + device("Z", "370.5"))),
        Shown, units);
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, (Records{{3041, -620, 3705, QStringLiteral("A1")}}));

    const QJsonObject written = QJsonDocument::fromJson(PosFile::json(read.records, units))
                                    .object();
    const QJsonArray places = written["map"]["StagePositions"]["array"][0]["DevicePositions"]
                                     ["array"]
                                         .toArray();
    QCOMPARE(places.at(0)["Position_um"]["array"].toArray(), (QJsonArray{1520.5, -310}));
    QCOMPARE(places.at(1)["Position_um"]["array"].toArray(), (QJsonArray{370.5}));
}

void tst_PosFile::writtenListIsTheCurrentForm()
{
    const Records records = {{1520.5, -310, 3702.25, QStringLiteral("C7")}, {1, 2, 3}};
    const QJsonObject root = QJsonDocument::fromJson(PosFile::json(records, {})).object();
    QCOMPARE(root["format"].toString(), QStringLiteral("Micro-Manager Property Map"));
    QCOMPARE(root["major_version"].toInt(), 2);
    const QJsonArray positions = root["map"]["StagePositions"]["array"].toArray();
    QCOMPARE(positions.size(), 2);
    const QJsonObject first = positions.at(0).toObject();
    QCOMPARE(first["Label"]["scalar"].toString(), QStringLiteral("C7"));
    QCOMPARE(positions.at(1)["Label"]["scalar"].toString(), QStringLiteral("pos2"));
    QCOMPARE(first["DefaultXYStage"]["scalar"].toString(), QStringLiteral("XYStage"));
    QCOMPARE(first["DefaultZStage"]["scalar"].toString(), QStringLiteral("ZStage"));
    const QJsonArray places = first["DevicePositions"]["array"].toArray();
    QCOMPARE(places.at(0)["Device"]["scalar"].toString(), QStringLiteral("XYStage"));
    QCOMPARE(places.at(0)["Position_um"]["array"].toArray(), (QJsonArray{1520.5, -310}));
    QCOMPARE(places.at(1)["Device"]["scalar"].toString(), QStringLiteral("ZStage"));
    QCOMPARE(places.at(1)["Position_um"]["array"].toArray(), (QJsonArray{3702.25}));

    // Read back as it was written: the second position has no name again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.pos"));
    QString failure;
    QVERIFY2(PosFile::write(path, records, {}, &failure), qPrintable(failure));
    const PositionFileContent read = PositionFile::read(path, micrometres());
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, records);
    QVERIFY(read.notes.isEmpty());
}

void tst_PosFile::roundTripThroughCsvKeepsEveryBit()
{
    // Numbers a stage gives in micrometres, written with every digit they need.
    const QByteArray original = mapFile(
        position("A1", device("XY", "0.30000000000000004, 1234.5678901234567") + ","
                           + device("Z", "-9.876543210987654e-05"))
        + "," + position("pos2", device("XY", "1e-300, 123456789.12345679") + ","
                                     + device("Z", "2.2250738585072014e-308"))
        + "," + position("chip B, \\\"ch\\\" 3", device("XY", "-0.1, 1.7976931348623157e308")
                                                    + "," + device("Z", "3")));
    const PositionFileContent first = PosFile::parse(original, Shown, micrometres());
    QCOMPARE(first.refusal, QString());
    QCOMPARE(first.records.size(), 3);
    QCOMPARE(first.records[0].x, 0.1 + 0.2);
    QCOMPARE(first.records[1].name, QString());
    QCOMPARE(first.records[2].name, QStringLiteral("chip B, \"ch\" 3"));

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("list.csv"));
    const QString pos = dir.filePath(QStringLiteral("again.pos"));
    QString failure;
    QVERIFY(PositionFile::write(csv, first.records, &failure));
    const PositionFileContent viaCsv = PositionFile::read(csv, micrometres());
    QCOMPARE(viaCsv.refusal, QString());
    QVERIFY(sameBits(viaCsv.records, first.records));
    QVERIFY(PosFile::write(pos, viaCsv.records, {}, &failure));
    const PositionFileContent again = PositionFile::read(pos, micrometres());
    QCOMPARE(again.refusal, QString());
    QVERIFY(sameBits(again.records, first.records));
    QCOMPARE(PosFile::json(again.records, {}), PosFile::json(first.records, {}));
}

void tst_PosFile::readThroughTheBoundedFile()
{
    QTemporaryDir dir;
    // Refused by its size before it is read: the test file is sparse, not 8 MB written.
    const QString large = dir.filePath(QStringLiteral("large.pos"));
    {
        QFile f(large);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(mapFile(position("A1", device("XY", "1, 2"))));
    }
    QVERIFY(QFile::resize(large, PositionFile::MaxBytes + 1));
    QCOMPARE(PositionFile::read(large, micrometres()).refusal,
             QStringLiteral("Error: ") + large
                 + QStringLiteral(" is over 8 MB, too large for a position list; "
                                  "the list is kept"));

    // A pipe at the name is refused at once, not waited on for a writer.
    const QString pipe = dir.filePath(QStringLiteral("pipe.pos"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCOMPARE(PositionFile::read(pipe, micrometres()).refusal,
             QStringLiteral("Error: cannot read ") + pipe
                 + QStringLiteral(": a named pipe, not a regular file"));

    // Read by what it holds, whatever its name.
    const QString named = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile f(named);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF\r\n  " + mapFile(position("A1", device("XY", "1, 2"))));
    }
    const PositionFileContent read = PositionFile::read(named, micrometres());
    QCOMPARE(read.refusal, QString());
    QCOMPARE(read.records, (Records{{1, 2, 50, QStringLiteral("A1")}}));
}

QTEST_APPLESS_MAIN(tst_PosFile)
#include "tst_posfile.moc"
