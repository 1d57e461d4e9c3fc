// The images of a run read back as the analysis programs read them: each image's own
// OME-XML against the schema and the Z log, and each position's dataset as time series,
// by tifffile (tests/support/ome_check.py); and that checker's own checks, each shown to
// catch the fault it is for.
#include "camera/CameraControl.h"
#include "camera/ImageFiles.h"
#include "camera/OmeXml.h"
#include "camera/SimulatedCamera.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/RunDataset.h"
#include "../support/WindowlessRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A code of -1 means there is no verdict, because the checker did not end or did not end normally.
// It stays apart from the 0 and 1 the tests compare against.
struct Checked
{
    int code = -1;
    QString output;
};

// The checker's verdict, its lines of faults in the output.
Checked check(const QStringList &arguments)
{
    QProcess python;
    // Merging the channels puts a Python traceback into the output beside the faults; initTestCase
    // looks for the missing module there.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(TIMELAPSE_PYTHON),
                 QStringList{QStringLiteral(OME_CHECK)} + arguments);
    // The wait also returns false when the process could not be started, so a wrong interpreter
    // path ends here with Qt's own error text. The limit is two minutes.
    if (!python.waitForFinished(120000))
        return {-1, QStringLiteral("the checker did not end: ") + python.errorString()};
    // An exit code means nothing after a crash, so a crash is turned into -1 and cannot pass for
    // success.
    return {python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1,
            QString::fromUtf8(python.readAll())};
}

Checked checkRun(const QString &folder, const QString &baseName)
{
    return check({QStringLiteral("run"), folder, baseName, QStringLiteral(OME_SCHEMA_DIR)});
}

// The program on its simulated instruments, no window made.
struct Run : WindowlessRun
{
    using WindowlessRun::WindowlessRun;

    // Does nothing when the run has already ended, as after Stop. The bound of 100 passes, far
    // above the 9 the table asks for at most, makes a run that never ends fail the caller's check
    // of expRunning instead of hanging the test.
    void passesUntilTheEnd()
    {
        for (int i = 0; i < 100 && bench.state().expRunning == 1; ++i)
            nextPass();
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the whole array was accepted. An existing file is truncated first, and f closes
// on return, so another process started afterwards sees the full content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class OmeDatasetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the test functions, so a missing schema or
    // module is told once rather than in every row.
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(QStringLiteral(OME_SCHEMA_DIR "/ome.xsd")),
                 "the OME schema is to be at " OME_SCHEMA_DIR);
        // Only the text is looked at, not the exit code: the call is there to make Python load the
        // script.
        const Checked python = check({QStringLiteral("--help")});
        QVERIFY2(!python.output.contains(QLatin1String("ModuleNotFoundError")),
                 qPrintable(QStringLiteral("python3-tifffile is missing (scripts/setup "
                                           "--for-tests installs it): ")
                            + python.output));
    }

    void runsDescribeThemselves_data()
    {
        QTest::addColumn<int>("positions");
        QTest::addColumn<QString>("diaPeriod"); // empty: Dia off
        QTest::addColumn<QString>("epiPeriod"); // empty: Epi off
        QTest::addColumn<int>("passes");
        QTest::addColumn<QString>("binning");
        QTest::addColumn<int>("resumeAfter"); // passes before the program dies; 0: never
        QTest::addColumn<int>("stopAfter");   // passes before Stop; 0: never
        QTest::addColumn<QString>("baseName");
        QTest::newRow("one position, Dia only")
            << 1 << "10" << "" << 3 << "1" << 0 << 0 << "run";
        QTest::newRow("three positions, Epi every third pass")
            << 3 << "10" << "30" << 6 << "1" << 0 << 0 << "run";
        QTest::newRow("binning 2") << 2 << "10" << "10" << 2 << "2" << 0 << 0 << "binned";
        QTest::newRow("a resumed run") << 2 << "10" << "20" << 5 << "1" << 2 << 0 << "resumed";
        // Stop comes after 3 of 9 passes, well before the run would end by itself, so the last
        // line tells the two endings apart.
        QTest::newRow("stopped") << 2 << "10" << "20" << 9 << "1" << 0 << 3 << "stopped";
        // The name holds characters that XML must escape and two letters that take two bytes each
        // in UTF-8. It goes through the file names as well as the documents.
        QTest::newRow("hostile base name")
            << 2 << "10" << "20" << 2 << "1" << 0 << 0
            << QString::fromUtf8("a<b&c\"d'e \xc2\xb5 na\xc3\xafve");
    }

    // Every image carries its own OME-XML, which the schema takes, whose planes are its Z
    // log lines; each position's dataset, written as the run ends, names exactly its
    // images and reads as their time series.
    void runsDescribeThemselves()
    {
        QFETCH(int, positions);
        QFETCH(QString, diaPeriod);
        QFETCH(QString, epiPeriod);
        QFETCH(int, passes);
        QFETCH(QString, binning);
        QFETCH(int, resumeAfter);
        QFETCH(int, stopAfter);
        QFETCH(QString, baseName);
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(baseName);
        // Held by pointer so that the whole program can be destroyed and built again over the same
        // home folder in the middle of the test.
        auto run = std::make_unique<Run>(home.path());
        QList<Position> list;
        // Every position gets its own place: the first coordinate runs 0.25, 100.25, 200.25 and
        // the second 0, 50, 100. A quarter is exact in binary, so the fraction brings no rounding
        // of its own.
        for (int i = 0; i < positions; ++i)
            list << Position{100.0 * i + 0.25, 50.0 * i, 0};
        QVERIFY(run->bench.stagePort().setPositions(list));
        // The settings are read, changed and handed back as a whole, so the fields not named here
        // keep their values.
        ExperimentSettings::Values values = run->bench.experimentSettings().values();
        values.dia = !diaPeriod.isEmpty();
        values.diaPeriod = diaPeriod;
        values.epi = !epiPeriod.isEmpty();
        values.epiPeriod = epiPeriod;
        values.iterations = QString::number(passes);
        run->bench.experimentSettings().setValues(values);
        // Both channels get the binning, even one that is off in this row.
        for (CameraChannel channel : {CameraChannel::Dia, CameraChannel::Epi}) {
            CameraChannelBoxes boxes = run->bench.cameraControl().channelBoxes(channel);
            boxes.hbin = boxes.vbin = binning;
            run->bench.cameraControl().setChannelBoxes(channel, boxes);
        }
        QVERIFY(run->start(base));
        if (resumeAfter > 0) {
            for (int i = 0; i < resumeAfter; ++i)
                run->nextPass();
            // The reset must come before the new Run is made. Assigning directly would build the
            // second program while the first still existed on the same home folder. There is no
            // call to stop(), so the run is left unended for offerResume to find.
            run.reset(); // the program dies in the middle of its run
            run = std::make_unique<Run>(home.path());
            QVERIFY(run->bench.offerResume([](const QString &) { return true; }));
        }
        if (stopAfter > 0) {
            for (int i = 0; i < stopAfter; ++i)
                run->nextPass();
            run->bench.experiment().stop();
        }
        run->passesUntilTheEnd();
        QCOMPARE(run->bench.state().expRunning, 0);
        // Only a failure would be told: the run's last line is the one that ended it.
        const QStringList lines = run->bench.experimentSettings().lines();
        QCOMPARE(lines.last(), stopAfter > 0 ? QStringLiteral("Acquisition aborted!")
                                             : QStringLiteral("Acquisition terminated."));
        // Positions count from 1 in the file names. Testing for each file first lets a failure
        // name the missing one.
        for (int n = 1; n <= positions; ++n)
            QVERIFY2(QFileInfo::exists(RunDataset::companionName(base, n)),
                     qPrintable(RunDataset::companionName(base, n)));

        const Checked checked = checkRun(home.path(), baseName);
        QVERIFY2(checked.code == 0, qPrintable(checked.output));
    }

    // Killed in the middle of a pass: the run's datasets, written by the command from
    // what is on disk, name exactly the images that were saved.
    void runCutByKillIsDescribedByWhatIsOnDisk()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("cut"));
        // A real process is needed here, since destroying an object would still run its
        // destructors. Its error channel is forwarded, so only standard output is searched for the
        // pass message.
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TIMELAPSE_PATH),
                      {QStringLiteral("--home"), home.path(), QStringLiteral("--test-start"),
                       base, QStringLiteral("--test-passes"), QStringLiteral("100")});
        QVERIFY(program.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        QByteArray seen;
        // The output is gathered over the reads because the message may arrive in pieces. The loop
        // also ends after a minute or when the program exits, and the check below then shows what
        // was seen.
        while (!seen.contains("pass 3 done") && waited.elapsed() < 60000
               && program.state() == QProcess::Running) {
            program.waitForReadyRead(1000);
            seen += program.readAllStandardOutput();
        }
        QVERIFY2(seen.contains("pass 3 done"), seen.constData());
        program.kill();
        // The program must be gone before the command starts, so that the files on disk no longer
        // change under it.
        QVERIFY(program.waitForFinished());

        QProcess command;
        command.setProcessChannelMode(QProcess::MergedChannels);
        // No display is needed: the command makes no window.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value such as offscreen would let a windowed application
        // start without a display, and the test would then show nothing.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        command.setProcessEnvironment(environment);
        command.start(QStringLiteral(TIMELAPSE_PATH), {QStringLiteral("--dataset"), base});
        QVERIFY(command.waitForFinished(60000));
        const QString said = QString::fromUtf8(command.readAll());
        QVERIFY2(command.exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("Datasets written: 2 positions")), qPrintable(said));

        const Checked checked = checkRun(home.path(), QStringLiteral("cut"));
        QVERIFY2(checked.code == 0, qPrintable(checked.output));
    }

    // Each row replaces "from" by "to" in a good document. An empty "from" leaves the document
    // alone, and an empty ownName leaves that argument out.
    void checkerCatchesEachSeededFault_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("ownName"); // the name the document must give as its own
        QTest::addColumn<QString>("fault");   // empty: none
        // The unchanged document must pass, which shows that the other rows fail through their
        // change alone.
        QTest::newRow("as written") << QByteArray() << QByteArray() << "img.tif" << "";
        // Indexes start at 0, so with a SizeT of 1 the only valid TheT is 0.
        QTest::newRow("plane index outside the sizes")
            << QByteArray("TheT=\"0\"") << QByteArray("TheT=\"1\"") << "img.tif"
            << "plane index TheT 1 outside SizeT";
        QTest::newRow("fewer channels than SizeC")
            << QByteArray("SizeC=\"1\"") << QByteArray("SizeC=\"2\"") << "img.tif"
            << "1 channels for SizeC 2";
        QTest::newRow("another file's name")
            << QByteArray() << QByteArray() << "other.tif"
            << "FileName img.tif is not the file's own name other.tif";
        // Here "from" is not replaced: it is the mark by which the test chooses to add a second
        // TiffData block.
        QTest::newRow("a UUID used twice")
            << QByteArray("<TiffData") << QByteArray() << QString() << "used twice";
    }

    // The structural checks catch what the schema lets through.
    void checkerCatchesEachSeededFault()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, ownName);
        QFETCH(QString, fault);
        ImageMetadata m;
        m.fileName = QStringLiteral("img.tif");
        m.name = QStringLiteral("img");
        m.uuid = QUuid::createUuid();
        m.channel = QStringLiteral("Dia");
        QByteArray xml = OmeXml::imageDocument(m, {4, 3, 1, 1});
        if (from == "<TiffData") {
            // A second image of the same identity beside the first.
            const qsizetype at = xml.indexOf("<TiffData");
            // The 11 is the length of the closing tag, so end lies just past it and the copy takes
            // in the whole element.
            const qsizetype end = xml.indexOf("</TiffData>", at) + 11;
            QByteArray second = xml.mid(at, end - at);
            // The copy gets its own file name and time index but keeps the UUID, which is the
            // fault wanted.
            second.replace("img.tif", "img2.tif").replace("FirstT=\"0\"", "FirstT=\"1\"");
            xml.insert(end, second);
            // With two time points declared, the copy's index 1 is within the sizes and is not a
            // fault of its own.
            xml.replace("SizeT=\"1\"", "SizeT=\"2\"");
        } else if (!from.isEmpty()) {
            // Without this check, a change in how the XML is written would make the replacement do
            // nothing, and the row would test an unchanged document.
            QVERIFY(xml.contains(from));
            xml.replace(from, to);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("seeded.xml"));
        QVERIFY(writeFile(path, xml));
        QStringList arguments{QStringLiteral("structure"), path};
        if (!ownName.isEmpty())
            arguments << ownName;
        const Checked checked = check(arguments);
        if (fault.isEmpty()) {
            QVERIFY2(checked.code == 0, qPrintable(checked.output));
        } else {
            // Python also exits with 1 on an uncaught exception, so the code alone is not enough
            // and the fault's text is checked as well.
            QCOMPARE(checked.code, 1);
            QVERIFY2(checked.output.contains(fault), qPrintable(checked.output));
        }
    }

    // tifffile reads the saved image as OME-TIFF with the frame's pixels, and the check
    // sees a pixel that differs.
    void imageReadsBackWithTheFramesPixels()
    {
        QTemporaryDir dir;
        ManualTimeSource time;
        CallLog calls;
        SimulatedCamera camera(time, calls);
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        QCOMPARE(camera.SetImage(2, 2, 1, 512, 1, 512), CameraSdk::Success);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        QCOMPARE(camera.WaitForAcquisition(), CameraSdk::Success);
        ImageMetadata m;
        m.fileName = QStringLiteral("frame.tif");
        m.name = QStringLiteral("frame");
        m.uuid = QUuid::createUuid();
        m.channel = QStringLiteral("Epi");
        const QString tif = dir.filePath(m.fileName);
        QCOMPARE(camera.SaveAsTiffExDescribed(QFile::encodeName(tif), "", 1, 1, 1, m),
                 CameraSdk::Success);
        const Frame &frame = camera.lastFrame();
        // 512 pixels binned by 2 give 256.
        QCOMPARE(frame.width, 256);
        // Each pixel takes two bytes, in the machine's own byte order. The array is a copy, so the
        // change made to it below leaves the camera's frame as it was.
        QByteArray raw(reinterpret_cast<const char *>(frame.pixels.constData()),
                       frame.pixels.size() * 2);
        const QString rawPath = dir.filePath(QStringLiteral("frame.raw"));
        QVERIFY(writeFile(rawPath, raw));
        const Checked same = check({QStringLiteral("pixels"), tif, rawPath});
        QVERIFY2(same.code == 0, qPrintable(same.output));
        QVERIFY(fileBytes(tif).contains("Binning=\"2x2\""));

        // Byte 1000 belongs to pixel 500. Flipping one bit is sure to change the value, whereas
        // writing a constant might happen to match it. The TIFF stays as saved; only the raw file
        // is written again.
        raw[1000] = char(raw[1000] ^ 0x10);
        QVERIFY(writeFile(rawPath, raw));
        const Checked differs = check({QStringLiteral("pixels"), tif, rawPath});
        QCOMPARE(differs.code, 1);
        QVERIFY2(differs.output.contains(QLatin1String("pixels differ")),
                 qPrintable(differs.output));
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the moc output must be included after
// it for the test to link.
QTEST_MAIN(OmeDatasetTest)
#include "tst_omedataset.moc"
