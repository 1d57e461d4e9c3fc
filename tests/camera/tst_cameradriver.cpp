/*
 * Tests the camera wrappers, the channel setup and the status log against a simulated camera, with
 * no hardware. A test builds its own objects, drives them through InitializeCamera() or
 * ChannelSetup::apply(), then compares two records: the SDK calls in CallLog and the message lines
 * in StatusLog. Setup tests start the camera first and usually clear the call list, so that only
 * the calls of apply() are compared. Tests of the log alone use a bare StatusLog. Table-driven
 * tests take their rows from the slot of the same name ending in _data.
 */
#include "camera/CameraDriver.h"
#include "camera/ChannelSetup.h"
#include "camera/SimulatedCamera.h"
#include "camera/StatusLog.h"
#include "common/CallLog.h"
#include "common/LastResult.h"
#include "common/TimeSource.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// One complete set of connected objects, built afresh in a test so that no log line, call or
// forced result carries over. Members are built in the order declared and later ones take
// references to earlier ones: camera needs time and calls, driver needs camera, last and log, and
// setup needs driver and log. Moving a member above one it uses would hand out an object not yet
// built.
struct Driver
{
    ManualTimeSource time;
    CallLog calls;
    SimulatedCamera camera{time, calls, nullptr};
    LastResult last;
    StatusLog log;
    CameraDriver driver{camera, last, log};
    ChannelSetup setup{driver, log};

    // Everything after the first (empty) line of the log.
    QStringList messages() const
    {
        QStringList out;
        for (size_t i = 1; i < log.lines().size(); ++i)
            out << log.lines()[i];
        return out;
    }
};

// Settings with EM gain on. The exposure text is in milliseconds: "200" reaches the camera as
// SetExposureTime(0.2). Tests copy these settings and change one or two fields, so a new value
// here alters the expected calls of several tests.
ChannelSettings epiDefaults()
{
    return {QStringLiteral("200"), QStringLiteral("1"), QStringLiteral("1"), true,
            QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("Epi")};
}

// Settings with EM gain off. The gain text "2" is then not sent: the expected call is
// SetEMCCDGain(0).
ChannelSettings diaDefaults()
{
    return {QStringLiteral("50"), QStringLiteral("1"), QStringLiteral("1"), false,
            QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("Dia")};
}

// The separator StatusLog puts between lines in text(), and also the break inside messages of more
// than one line.
const QString crlf = QStringLiteral("\r\n");

} // namespace

class CameraDriverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests in the order declared, except that a slot ending in
    // _data is called to fill the table for its namesake. Renaming one of a pair without the other
    // leaves the test without its rows.
    void wrapperMessagesByCode_data();
    void wrapperMessagesByCode();
    void goodStartShowsFiveLinesAfterTheEmptyOne();
    void failedStartStopsAtTheFailingStep_data();
    void failedStartStopsAtTheFailingStep();

    void statusLogKeepsEveryLineAndItsEmptyFirstLine();
    void infoDumpReplacesTheLog();
    void statusLogIsBoundedInBytesAndLineLength();

    void epiDefaultsSendModeGainExposureAndBinning();
    void diaWithEmGainOffSendsTheModeLastTaken();
    void binningIsRoundedHalfToEven_data();
    void binningIsRoundedHalfToEven();
    void failedExposureStopsBeforeSetImage();
    void unsendableValuesAreReportedAndBoundedOrRefused_data();
    void unsendableValuesAreReportedAndBoundedOrRefused();
};

// Each row gives a wrapper, the SDK call to force, the code it returns, and the expected result
// and message. The same code can read differently by wrapper: 20066 is an invalid mode for
// vbSetReadout but an unknown error for vbSetAcquisition. Texts are compared to the character,
// including uneven spaces around "ERROR:" and after a line break.
void CameraDriverTest::wrapperMessagesByCode_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<QString>("sdkCall");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message"); // empty: nothing is logged

    // Builds the row name from wrapper and code, such as "vbSetImage 20066", so a failure names
    // its case and a pair should appear once.
    auto row = [](const char *wrapper, const char *call, int code, bool ok, const QString &m) {
        QTest::addRow("%s %d", wrapper, code) << QString::fromLatin1(wrapper)
                                              << QString::fromLatin1(call) << code << ok << m;
    };
    row("vbInitialize", "Initialize", 20002, true, "Initializing camera system");
    row("vbInitialize", "Initialize", 20013, false,
        "Initialize ERROR: Unable to communicate with card.");
    row("vbInitialize", "Initialize", 20070, false,
        "Initialize ERROR: Unable to load detector settings.");
    row("vbInitialize", "Initialize", 20071, false,
        "Initialize ERROR: Unable to load card firmware.");
    row("vbInitialize", "Initialize", 20001, false, "Initialize ERROR: Unknown Initialize error.");
    row("vbGetDetector", "GetDetector", 20002, true, "Getting Detector format");
    row("vbGetDetector", "GetDetector", 20075, false, "Format ERROR: Can't read CCD format.");
    row("vbSetAcquisition", "SetAcquisitionMode", 20002, true,
        "Set Acquisition Mode to Single Scan");
    row("vbSetAcquisition", "SetAcquisitionMode", 20072, false,
        "Acquisition mode ERROR: Acquisition in progress.");
    row("vbSetAcquisition", "SetAcquisitionMode", 20066, false,
        "Acquisition mode ERROR: Unknown Acquisition error.");
    row("vbSetReadout", "SetReadMode", 20002, true, "Set Readout Mode to Full Resolution Image");
    row("vbSetReadout", "SetReadMode", 20013, false,
        "Readout mode ERROR: Unable to communicate with card.");
    row("vbSetReadout", "SetReadMode", 20066, false, "Readout mode ERROR: Invalid readout mode.");
    row("vbSetReadout", "SetReadMode", 20075, false,
        "Readout mode ERROR: Unknown readout mode error");
    // An empty message means that success is silent here: the log must stay as it was.
    row("vbSetExposureTime", "SetExposureTime", 20002, true, QString());
    row("vbSetExposureTime", "SetExposureTime", 20013, false,
        "Exposure time ERROR: Exposure time not accepted");
    row("vbSetExposureTime", "SetExposureTime", 20072, false,
        "Exposure time ERROR: Exposure time Warning" + crlf
            + "Camera is currently acquiring data");
    row("vbSetExposureTime", "SetExposureTime", 20075, false,
        "Exposure time ERROR: Camera system isn't initialized.");
    row("vbSetExposureTime", "SetExposureTime", 20066, false,
        "Exposure time ERROR:Unknown Exposure Time Error.");
    row("vbSetImage", "SetImage", 20002, true, QString());
    for (int code : {20066, 20067})
        row("vbSetImage", "SetImage", code, false, "SetImage ERROR: Binning parameters invalid");
    for (int code : {20068, 20069, 20076, 20077})
        row("vbSetImage", "SetImage", code, false,
            "SetImage ERROR: Sub-area co-ordinate is invalid");
    row("vbSetImage", "SetImage", 20072, false,
        "SetImage ERROR: Exposure time Warning" + crlf + " Camera is currently acquiring data");
    row("vbSetImage", "SetImage", 20075, false,
        "SetImage ERROR: Camera system isn't initialized.");
    row("vbSetImage", "SetImage", 20013, false, "SetImage ERROR: Unknown SetImage Error.");
    // An acquisition under way ended; none to end is no failure.
    row("vbAbortAcquisition", "AbortAcquisition", 20002, true, "Acquisition aborted");
    row("vbAbortAcquisition", "AbortAcquisition", 20073, true, QString());
    row("vbAbortAcquisition", "AbortAcquisition", 20013, false,
        "AbortAcquisition ERROR: Unable to communicate with card.");
    row("vbAbortAcquisition", "AbortAcquisition", 20075, false,
        "AbortAcquisition ERROR: Camera system isn't initialized.");
}

void CameraDriverTest::wrapperMessagesByCode()
{
    QFETCH(QString, wrapper);
    QFETCH(QString, sdkCall);
    QFETCH(int, code);
    QFETCH(bool, result);
    QFETCH(QString, message);

    Driver d;
    // The full start runs before any code is forced, so wrappers called later in the sequence find
    // an initialized camera.
    d.driver.InitializeCamera();
    // Leaves a single empty line in place of the start messages. One new message then makes the
    // text exactly crlf plus that message, and a silent wrapper leaves it empty.
    d.log.replace(QString());
    // Maps the name in the row to a call. The lambdas hold d by reference, and at() throws on a
    // name that is not in the map, so a mistyped row fails instead of passing unnoticed.
    const std::map<QString, std::function<bool()>> wrappers = {
        {"vbInitialize", [&] { return d.driver.vbInitialize(); }},
        {"vbGetDetector", [&] { return d.driver.vbGetDetector(); }},
        {"vbSetAcquisition", [&] { return d.driver.vbSetAcquisition(); }},
        {"vbSetReadout", [&] { return d.driver.vbSetReadout(); }},
        {"vbSetExposureTime", [&] { return d.driver.vbSetExposureTime(0.2f); }},
        {"vbSetImage", [&] { return d.driver.vbSetImage(1, 1); }},
        {"vbAbortAcquisition",
         [&] {
             // Starts an acquisition so that an unforced abort has something to end and logs
             // "Acquisition aborted". The case with none to end comes from forcing 20073.
             d.camera.StartAcquisition();
             return d.driver.vbAbortAcquisition();
         }},
    };
    // Success is not forced, so those rows check the simulated camera's own answer.
    if (code != CameraSdk::Success)
        d.camera.setResult(sdkCall, code);
    // Clears the code left by the start. Without this, a wrapper that never stored its code could
    // still pass the success rows.
    d.last.code = 0;
    QCOMPARE(wrappers.at(wrapper)(), result);
    QCOMPARE(d.last.code, code);
    QCOMPARE(d.log.text(), message.isEmpty() ? QString() : crlf + message);
    // lastMessage() is compared only where a message is expected, because a silent call says
    // nothing about what it should hold.
    if (!message.isEmpty())
        QCOMPARE(d.driver.lastMessage(), message);
}

void CameraDriverTest::goodStartShowsFiveLinesAfterTheEmptyOne()
{
    Driver d;
    // Printed before the start, so it must stay ahead of the four messages of InitializeCamera().
    // With the empty first line that makes six entries.
    d.log.PrintStatusMsg(QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *"));
    d.driver.InitializeCamera();
    const QStringList expected = {QString(),
                                  QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *"),
                                  QStringLiteral("Initializing camera system"),
                                  QStringLiteral("Getting Detector format"),
                                  QStringLiteral("Set Acquisition Mode to Single Scan"),
                                  QStringLiteral("Set Readout Mode to Full Resolution Image")};
    QCOMPARE(d.log.text(), expected.join(crlf));
    // The size comes from the simulated detector. The SetImage calls expected further down, which
    // end in 1,512,1,512, rest on it.
    QCOMPARE(d.driver.detectorWidth(), 512);
    QCOMPARE(d.driver.detectorHeight(), 512);
    QCOMPARE(d.calls.entries(), QStringList({"Initialize()", "GetDetector",
                                             "SetAcquisitionMode(1)", "SetReadMode(4)"}));
}

// Each expected call list is the beginning of the good start's list, ending with the failing call
// itself. A step after the failure would add an entry and break the comparison.
void CameraDriverTest::failedStartStopsAtTheFailingStep_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("Initialize") << "Initialize" << QStringList{"Initialize()"}
                                << "Initialize ERROR: Unable to load detector settings.";
    QTest::newRow("GetDetector") << "GetDetector" << QStringList{"Initialize()", "GetDetector"}
                                 << "Format ERROR: Can't read CCD format.";
    QTest::newRow("SetAcquisitionMode")
        << "SetAcquisitionMode"
        << QStringList{"Initialize()", "GetDetector", "SetAcquisitionMode(1)"}
        << "Acquisition mode ERROR: Unknown Acquisition error.";
}

void CameraDriverTest::failedStartStopsAtTheFailingStep()
{
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(QString, lastLine);
    Driver d;
    // One code serves all rows, though the wrappers word it differently: Initialize has its own
    // text for 20070, while SetAcquisitionMode falls back to its unknown error.
    d.camera.setResult(failing, 20070);
    d.driver.InitializeCamera();
    QCOMPARE(d.calls.entries(), calls);
    QCOMPARE(d.log.lastLine(), lastLine);
    QCOMPARE(d.last.code, 20070);
}

void CameraDriverTest::statusLogKeepsEveryLineAndItsEmptyFirstLine()
{
    StatusLog log;
    QSignalSpy appended(&log, &StatusLog::appended);
    log.PrintStatusMsg(QStringLiteral("one"));
    // One message with a line break adds two lines to the log but emits appended once, carrying
    // the whole text.
    log.PrintStatusMsg(QStringLiteral("two") + crlf + QStringLiteral("three"));
    QCOMPARE(log.text(), crlf + "one" + crlf + "two" + crlf + "three");
    QCOMPARE(appended.size(), 2);
    QCOMPARE(appended.at(1).at(0).toString(), QStringLiteral("two") + crlf + "three");

    // Only the box is bounded: the log keeps every line, its empty first one too.
    for (int i = 0; i < StatusLog::MaximumLines + 10; ++i)
        log.PrintStatusMsg(QString::number(i));
    // The 14 are the empty first line, "one", "two", "three" and the 10 beyond MaximumLines. The
    // loop counts from 0, so the last line reads MaximumLines + 9.
    QCOMPARE(int(log.lines().size()), StatusLog::MaximumLines + 14);
    QCOMPARE(log.lines().front(), QString());
    QCOMPARE(log.lines()[1], QStringLiteral("one"));
    QCOMPARE(log.lastLine(), QString::number(StatusLog::MaximumLines + 9));

    // Over days of images it keeps its empty first line and the newest lines only.
    for (int i = 0; i < StatusLog::MaximumKeptLines; ++i)
        log.PrintStatusMsg(QStringLiteral("image ") + QString::number(i));
    // The empty first line is not counted against the limit, hence the + 1. Exactly
    // MaximumKeptLines new lines push out everything older, so "image 0" comes right after the
    // empty line.
    QCOMPARE(int(log.lines().size()), StatusLog::MaximumKeptLines + 1);
    QCOMPARE(log.lines().front(), QString());
    QCOMPARE(log.lines()[1], QStringLiteral("image 0"));
    QCOMPARE(log.lastLine(),
             QStringLiteral("image ") + QString::number(StatusLog::MaximumKeptLines - 1));
}

void CameraDriverTest::statusLogIsBoundedInBytesAndLineLength()
{
    StatusLog log;
    // A megabyte line keeps its first characters and says how many it lost.
    const QString huge(1 << 20, u'x');
    log.PrintStatusMsg(huge);
    const QString cut = QString(StatusLog::MaximumLineLength, u'x')
                        + " [... " + QString::number((1 << 20) - StatusLog::MaximumLineLength)
                        + " more characters cut]";
    QCOMPARE(log.lastLine(), cut);
    // Every line of a message is cut on its own.
    log.PrintStatusMsg("short" + crlf + huge + "\n" + "end");
    // The five lines are the empty one, the first cut line, "short", the second cut line and
    // "end". The plain "\n" before "end" shows that a line feed alone also splits.
    QCOMPARE(int(log.lines().size()), 5);
    QCOMPARE(log.lines()[3], cut);
    QCOMPARE(log.lastLine(), QStringLiteral("end"));

    // Long lines by the thousand: the oldest go once the text outgrows its bytes.
    const QString line(StatusLog::MaximumLineLength - 8, u'y');
    for (int i = 0; i < 3000; ++i)
        log.PrintStatusMsg(QString::number(i) + line);
    QVERIFY(log.bytes() <= StatusLog::MaximumKeptBytes);
    // The log must not drop more than it has to. The margin, two bytes for each of line.size() + 8
    // characters, is slightly more than one full line, so removing one line too many would fail
    // here.
    QVERIFY(log.bytes() > StatusLog::MaximumKeptBytes - 2 * (line.size() + 8));
    qsizetype counted = 0;
    for (const QString &l : log.lines())
        counted += 2 * l.size();
    // bytes() counts two bytes per UTF-16 character and leaves out the separators. Adding up the
    // lines again catches a running total that drifts as lines come and go.
    QCOMPARE(log.bytes(), counted);
    QCOMPARE(log.lines().front(), QString());
    QCOMPARE(log.lastLine(), QStringLiteral("2999") + line);
    QVERIFY(int(log.lines().size()) < 3000);
    // Half the bytes gives the characters, and text() adds two more for the crlf between each pair
    // of neighbouring lines.
    QCOMPARE(log.text().size(), counted / 2 + 2 * qsizetype(log.lines().size() - 1));

    log.replace(QStringLiteral("a") + crlf + QStringLiteral("b"));
    // Replacing the log must restart the byte count: "a" and "b" are two characters of two bytes,
    // and the crlf is not counted.
    QCOMPARE(log.bytes(), 4);
}

void CameraDriverTest::infoDumpReplacesTheLog()
{
    StatusLog log;
    QSignalSpy replaced(&log, &StatusLog::replaced);
    log.PrintStatusMsg(QStringLiteral("old"));
    // The replacement text brings its own first line, so the log has no empty line at the front
    // afterwards. The closing crlf leaves an empty third line instead.
    log.replace(QStringLiteral("Shutter test: 0") + crlf + QStringLiteral("Kinetic:0.08") + crlf);
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(log.text(), QStringLiteral("Shutter test: 0") + crlf + "Kinetic:0.08" + crlf);
    log.PrintStatusMsg(QStringLiteral("next"));
    QCOMPARE(log.lastLine(), QStringLiteral("next"));
    // Two dump lines, the empty one after the closing crlf, and "next", which is added after it
    // and does not fill it.
    QCOMPARE(int(log.lines().size()), 4);
}

void CameraDriverTest::epiDefaultsSendModeGainExposureAndBinning()
{
    Driver d;
    d.driver.InitializeCamera();
    // Drops the four calls of the start, so the list compared below is what apply() sends, in
    // order.
    d.calls.clear();
    d.setup.apply(epiDefaults());
    // The line shows the mode, three spaces, then the gain sent.
    QCOMPARE(d.log.lastLine(), QStringLiteral("0   100"));
    QCOMPARE(d.calls.entries(),
             QStringList({"SetEMGainMode(0)", "SetEMCCDGain(100)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(0.2)", "SetImage(1,1,1,512,1,512)"}));
    QCOMPARE(d.setup.exposureSeconds(), 0.2);
}

void CameraDriverTest::diaWithEmGainOffSendsTheModeLastTaken()
{
    // Covers both states of the remembered mode: first with none taken since the start, then after
    // an Epi setup has supplied one.
    Driver d;
    d.driver.InitializeCamera();
    d.calls.clear();
    d.setup.apply(diaDefaults());
    // No mode taken yet: the mode part is empty, 0 is sent.
    QCOMPARE(d.log.lastLine(), QStringLiteral("   0"));
    QCOMPARE(d.calls.entries().mid(0, 4),
             QStringList({"SetEMGainMode(0)", "SetEMCCDGain(0)", "SetShutter(1,1,0,0)",
                          "SetExposureTime(0.05)"}));

    ChannelSettings epi = epiDefaults();
    // With EM gain on, this mode is taken and remembered. Using 2 and not 0 sets it apart from the
    // value sent when no mode has been taken.
    epi.emType = QStringLiteral("2");
    d.setup.apply(epi);
    d.calls.clear();
    ChannelSettings dia = diaDefaults();
    dia.emType = QStringLiteral("3"); // not taken: EM gain is off
    d.setup.apply(dia);
    QCOMPARE(d.log.lastLine(), QStringLiteral("2   0"));
    QCOMPARE(d.calls.entries().first(), QStringLiteral("SetEMGainMode(2)"));
}

void CameraDriverTest::binningIsRoundedHalfToEven_data()
{
    QTest::addColumn<QString>("hbin");
    QTest::addColumn<QString>("vbin");
    QTest::addColumn<QString>("call");
    // A tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Rounding halves up would
    // give 3 for the first, so the two values together tell the rules apart.
    QTest::newRow("2.5 and 3.5") << "2.5" << "3.5" << "SetImage(2,4,1,512,1,512)";
    // Reading skips leading spaces and stops at the first character that is not part of a number:
    // "2x" gives 2 and " 4" gives 4.
    QTest::newRow("leading number") << "2x" << " 4" << "SetImage(2,4,1,512,1,512)";
    // Text without a leading number reads as 0, and that 0 is still sent.
    QTest::newRow("no number") << "abc" << "1" << "SetImage(0,1,1,512,1,512)";
}

void CameraDriverTest::binningIsRoundedHalfToEven()
{
    QFETCH(QString, hbin);
    QFETCH(QString, vbin);
    QFETCH(QString, call);
    Driver d;
    d.driver.InitializeCamera();
    ChannelSettings s = epiDefaults();
    s.hbin = hbin;
    s.vbin = vbin;
    d.setup.apply(s);
    // Comparing with a list of one entry also checks that SetImage is called just once.
    QCOMPARE(d.calls.matching(QStringLiteral("SetImage")), QStringList{call});
}

void CameraDriverTest::failedExposureStopsBeforeSetImage()
{
    Driver d;
    d.driver.InitializeCamera();
    d.calls.clear();
    ChannelSettings s = epiDefaults();
    // -5 ms becomes -0.005 s. The value is passed on and the simulated camera turns it down, so
    // the message comes from the wrapper, and SetExposureTime has to be the last call made.
    s.exposure = QStringLiteral("-5");
    d.setup.apply(s);
    QCOMPARE(d.calls.entries().last(), QStringLiteral("SetExposureTime(-0.005)"));
    QCOMPARE(d.log.lastLine(), QStringLiteral("Exposure time ERROR:Unknown Exposure Time Error."));

    // No leading number: an exposure of 0 s, which the camera takes.
    s.exposure = QStringLiteral("fast");
    d.setup.apply(s);
    QCOMPARE(d.calls.matching(QStringLiteral("SetExposureTime")).last(),
             QStringLiteral("SetExposureTime(0)"));
    QCOMPARE(d.calls.entries().last(), QStringLiteral("SetImage(1,1,1,512,1,512)"));
}

// Two outcomes are covered. An EM type outside the whole numbers 0 to 3 is refused and the earlier
// mode is sent again, while gain, binning and exposure are moved to the nearest limit and sent
// with a warning.
void CameraDriverTest::unsendableValuesAreReportedAndBoundedOrRefused_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("call");
    QTest::newRow("EM type 7") << "emType" << "7"
                               << "Error: EM type \"7\" is not a whole number from 0 to 3; "
                                  "EM gain mode not changed"
                               << "SetEMGainMode(1)";
    QTest::newRow("EM type 1.5") << "emType" << "1.5"
                                 << "Error: EM type \"1.5\" is not a whole number from 0 to 3; "
                                    "EM gain mode not changed"
                                 << "SetEMGainMode(1)";
    QTest::newRow("EM type empty") << "emType" << ""
                                   << "Error: EM type \"\" is not a whole number from 0 to 3; "
                                      "EM gain mode not changed"
                                   << "SetEMGainMode(1)";
    QTest::newRow("EM gain huge") << "emGain" << "99999999999"
                                  << "Warning: EM Gain \"99999999999\" is over 2147483647; "
                                     "2147483647 used"
                                  << "SetEMCCDGain(2147483647)";
    // The lower limit for binning is that of a 32-bit integer, not 1, while the upper limit in the
    // later rows is the detector size.
    QTest::newRow("binning huge") << "hbin" << "-3000000000"
                                  << "Warning: H-Binning \"-3000000000\" is under -2147483648 "
                                     "columns; -2147483648 columns used"
                                  << "SetImage(-2147483648,1,1,512,1,512)";
    // The number read stops at the percent sign, giving 5000000000, but the message quotes the
    // whole text. "%3" must come out unchanged, although QString::arg() would treat it as a
    // placeholder.
    QTest::newRow("typed percent") << "emGain" << "5000000000%3"
                                   << "Warning: EM Gain \"5000000000%3\" is over 2147483647; "
                                      "2147483647 used"
                                   << "SetEMCCDGain(2147483647)";
    // The limit of 3600000 ms is sent as 3600 s. "Epi" in the message matches the label in the
    // settings.
    QTest::newRow("exposure 10^20 ms")
        << "exposure" << "100000000000000000000"
        << "Warning: Epi exposure \"100000000000000000000\" is over 3600000 ms; 3600000 ms used"
        << "SetExposureTime(3600)";
    // 400 nines exceed the largest double, about 1.8e308. Infinity must still end at the upper
    // limit, and the message quotes just the first 40 characters followed by dots.
    const QString endless(400, u'9'); // reads as infinity
    QTest::newRow("exposure beyond any double")
        << "exposure" << endless
        << "Warning: Epi exposure \"" + endless.left(40) + "...\" is over 3600000 ms; 3600000 ms used"
        << "SetExposureTime(3600)";
    QTest::newRow("binning wider than the detector")
        << "hbin" << "600"
        << "Warning: H-Binning \"600\" is over 512 columns; 512 columns used"
        << "SetImage(512,1,1,512,1,512)";
    QTest::newRow("binning taller than the detector")
        << "vbin" << "1000000000"
        << "Warning: V-Binning \"1000000000\" is over 512 rows; 512 rows used"
        << "SetImage(1,512,1,512,1,512)";
}

void CameraDriverTest::unsendableValuesAreReportedAndBoundedOrRefused()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, call);
    Driver d;
    d.driver.InitializeCamera();
    ChannelSettings s = epiDefaults();
    // A first, valid setup makes 1 the mode in force. A refused EM type must then lead to
    // SetEMGainMode(1), which could not be mistaken for the 0 sent when no mode was ever taken.
    s.emType = QStringLiteral("1");
    d.setup.apply(s);
    // Cleared after the first setup, since its own calls, SetEMGainMode(1) among them, would
    // otherwise satisfy the final check.
    d.calls.clear();
    const int before = int(d.log.lines().size());
    // Puts the text into the one field the row names. Any name not listed falls through to hbin,
    // so a row for a new field needs its own branch here.
    if (box == QLatin1String("emType"))
        s.emType = text;
    else if (box == QLatin1String("emGain"))
        s.emGain = text;
    else if (box == QLatin1String("exposure"))
        s.exposure = text;
    else if (box == QLatin1String("vbin"))
        s.vbin = text;
    else
        s.hbin = text;
    d.setup.apply(s);
    // before counts the empty first line but messages() leaves it out, so the new lines begin at
    // before - 1. With 6 lines before, messages() has 5 old ones at 0 to 4 and the first new one
    // at 5.
    const QStringList added = d.messages().mid(before - 1);
    // The report has to come before the other lines that the second setup logs.
    QCOMPARE(added.first(), line);
    QVERIFY2(d.calls.entries().contains(call), qPrintable(d.calls.entries().join(u' ')));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CameraDriverTest)
#include "tst_cameradriver.moc"
