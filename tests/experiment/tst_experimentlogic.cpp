/*
 * Checks the text rows of the notes file and the Z log, and the choice of channels for each pass,
 * with no clock, file or instrument involved. ChannelSchedule::start() puts the step, ratio and
 * counter into an ExperimentState; choose() is then called once per pass with the periods as they
 * read at that time, sets diaOn and epiOn in the same state and returns timing lines and warnings.
 * As choose() is given no time, the time elapsed follows from the passes counted. The state and
 * the schedule belong together, so a test makes a new pair and calls start() first.
 */
#include "experiment/ChannelSchedule.h"
#include "experiment/ExperimentState.h"
#include "experiment/NotesFile.h"
#include "experiment/ZLog.h"

#include <QTest>

// Qt Test runs a slot once for each row that the slot of the same name ending in _data supplies.
class ExperimentLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notesStartLines_data();
    void notesStartLines();
    void zLogLines();
    void startSetsStepAndRatio_data();
    void startSetsStepAndRatio();
    void wholeMultipleSchedule_data();
    void wholeMultipleSchedule();
    void timingLinesOfThePass();
    void periodReadingZeroDuringRunTakesChannelEveryPassWarnsOnce();
    void periodChangedDuringRunKeepsTheSlowerChannel();
};

// Holds just the rows that depend on the ticks. Periods of channels in use come first and the
// "Off" row last, so with Epi alone "Dia Off" follows the Epi period.
void ExperimentLogicTest::notesStartLines_data()
{
    QTest::addColumn<bool>("dia");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<bool>("medium");
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("both, medium on")
        << true << true << true
        << QStringList{"Medium Switch ON", "Medium 1: YPD - 240 min",
                       "Medium 2: SD +Leu+Met+Ura - 120x min", "Remarks: a\r\nb",
                       "Dia period: 60 s", "Epi period: 180"};
    QTest::newRow("dia only, medium off")
        << true << false << false
        << QStringList{"Medium Switch OFF", "Remarks: a\r\nb", "Dia period: 60 s", "Epi Off"};
    QTest::newRow("epi only")
        << false << true << false
        << QStringList{"Medium Switch OFF", "Remarks: a\r\nb", "Epi period: 180", "Dia Off"};
}

void ExperimentLogicTest::notesStartLines()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(bool, medium);
    QFETCH(QStringList, tail);
    NotesFile::StartRecord r;
    r.experimentName = QStringLiteral("growth");
    // The name has an ending of its own to show that "_info.txt" is added to the whole of it and
    // replaces nothing.
    r.basePath = QStringLiteral("/data/exp1.txt");
    r.subsets = QStringLiteral("1");
    r.startingTime = QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9));
    r.objective = QStringLiteral("60x oil");
    r.lens = QStringLiteral("1.5x Lens");
    r.filterBlock = QStringLiteral("GFP");
    r.mediumSwitch = medium;
    r.medium1Name = QStringLiteral("YPD");
    r.medium1Period = QStringLiteral("240");
    r.medium2Name = QStringLiteral("SD +Leu+Met+Ura");
    // Not a clean number, and copied as it stands: the notes record what was typed.
    r.medium2Period = QStringLiteral("120x");
    // The lone line feed becomes CRLF like the file's other row ends, while the remarks remain one
    // entry of the list.
    r.remarks = QStringLiteral("a\nb");
    r.dia = dia;
    r.epi = epi;
    r.diaPeriod = QStringLiteral("60 s");
    r.epiPeriod = QStringLiteral("180");
    const QStringList head{"Experiment Notes", "Experiment Name: growth",
                           "Directory: /data/exp1.txt", "Number of subsets: 1",
                           "Starting time: 2011-03-07 14:05:09", "objective:60x oil", "1.5x Lens",
                           "Filter block: GFP"};
    QCOMPARE(NotesFile::startLines(r), head + tail);
    QCOMPARE(NotesFile::fileName(r.basePath), QStringLiteral("/data/exp1.txt_info.txt"));
}

void ExperimentLogicTest::zLogLines()
{
    // A row starts with the separator. Numbers carry no padding or trailing zeros, and the last
    // field is the channel, 0 for Dia and 1 for Epi.
    QCOMPARE(ZLog::line(3, 2, 1520.5, -310, 3702.25, ZLog::Channel::Dia),
             QStringLiteral(" ; 3 ; 2 ; 1520.5 ; -310 ; 3702.25 ; 0"));
    QCOMPARE(ZLog::line(1, 12, 0, 0.1, 7, ZLog::Channel::Epi),
             QStringLiteral(" ; 1 ; 12 ; 0 ; 0.1 ; 7 ; 1"));
    QCOMPARE(ZLog::fileName(QStringLiteral("/d/e")), QStringLiteral("/d/e_Zdata.txt"));
}

// The step is the shorter period of the channels in use, the ratio is the longer divided by the
// shorter, and the counter starts at the ratio less 1. Which channel is the slower makes no
// difference to the three.
void ExperimentLogicTest::startSetsStepAndRatio_data()
{
    QTest::addColumn<bool>("dia");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<double>("diaPeriod");
    QTest::addColumn<double>("epiPeriod");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("counter");
    QTest::addColumn<int>("diaOn");
    QTest::addColumn<int>("epiOn");
    QTest::newRow("dia 60 epi 180") << true << true << 60.0 << 180.0 << 60.0 << 3.0 << 2.0 << 1 << 1;
    QTest::newRow("dia 180 epi 60") << true << true << 180.0 << 60.0 << 60.0 << 3.0 << 2.0 << 1 << 1;
    QTest::newRow("equal") << true << true << 60.0 << 60.0 << 60.0 << 1.0 << 0.0 << 1 << 1;
    // The period of a channel that is off has no say: Dia's 60 s does not raise the ratio here,
    // and in the next row Epi's shorter 30 s does not lower the step.
    QTest::newRow("epi only 30") << false << true << 60.0 << 30.0 << 30.0 << 1.0 << 0.0 << 0 << 1;
    QTest::newRow("dia only") << true << false << 45.0 << 30.0 << 45.0 << 1.0 << 0.0 << 1 << 0;
}

void ExperimentLogicTest::startSetsStepAndRatio()
{
    QFETCH(bool, dia);
    QFETCH(bool, epi);
    QFETCH(double, diaPeriod);
    QFETCH(double, epiPeriod);
    ExperimentState s;
    ChannelSchedule schedule;
    schedule.start(s, dia, epi, diaPeriod, epiPeriod);
    // QTEST compares with the named column of the current row.
    QTEST(s.baseInterval, "step");
    QTEST(s.periodRatio, "ratio");
    QTEST(s.cycleCounter, "counter");
    QTEST(s.diaOn, "diaOn");
    QTEST(s.epiOn, "epiOn");
}

void ExperimentLogicTest::wholeMultipleSchedule_data()
{
    QTest::addColumn<double>("diaPeriod");
    QTest::addColumn<double>("epiPeriod");
    QTest::addColumn<QString>("dia"); // one letter a pass: 1 taken, 0 not
    QTest::addColumn<QString>("epi");
    QTest::newRow("dia 60 epi 180") << 60.0 << 180.0 << "1111111" << "1001001";
    QTest::newRow("dia 180 epi 60") << 180.0 << 60.0 << "1001001" << "1111111";
    QTest::newRow("equal") << 60.0 << 60.0 << "1111111" << "1111111";
    QTest::newRow("dia 60 epi 120") << 60.0 << 120.0 << "1111111" << "1010101";
    // Not whole multiples: the slower channel at pass 1, then at the first pass at
    // which its period has passed since it was last taken.
    QTest::newRow("dia 60 epi 200") << 60.0 << 200.0 << "11111111111" << "10001000100";
    // 150 s is two and a half steps, so Epi waits for the third: taken at 0 s, it is due by 180 s,
    // pass 4, and then by 360 s, pass 7.
    QTest::newRow("dia 60 epi 150") << 60.0 << 150.0 << "1111111" << "1001001";
}

void ExperimentLogicTest::wholeMultipleSchedule()
{
    QFETCH(double, diaPeriod);
    QFETCH(double, epiPeriod);
    QFETCH(QString, dia);
    QFETCH(QString, epi);
    ExperimentState s;
    ChannelSchedule schedule;
    schedule.start(s, true, true, diaPeriod, epiPeriod);
    QString gotDia, gotEpi;
    // The length of the expected string sets how many passes are made.
    for (int pass = 0; pass < dia.size(); ++pass) {
        schedule.choose(s, diaPeriod, epiPeriod);
        // The flags are 0 or 1, so each pass adds one digit to the string.
        gotDia += QString::number(s.diaOn);
        gotEpi += QString::number(s.epiOn);
    }
    QCOMPARE(gotDia, dia);
    QCOMPARE(gotEpi, epi);
}

void ExperimentLogicTest::timingLinesOfThePass()
{
    ExperimentState s;
    ChannelSchedule schedule;
    schedule.start(s, true, true, 60, 180);
    QStringList mods;
    for (int pass = 0; pass < 7; ++pass) {
        const auto p = schedule.choose(s, 60, 180);
        QCOMPARE(p.timingLines.size(), 3);
        // Cuts out the number after " mod : ", so "mult : 3 mod : 0 bool : True" gives "0".
        mods << p.timingLines[0].section(QStringLiteral(" mod : "), 1).section(u' ', 0, 0);
        // The loop counts from 0, so this is the second pass: the count has wrapped to 0, Dia is
        // taken as the faster channel and Epi is not.
        if (pass == 1) {
            QCOMPARE(p.timingLines[0], QStringLiteral("mult : 3 mod : 0 bool : True"));
            QCOMPARE(p.timingLines[1], QStringLiteral("mult : 3 mod : 0 bool : False"));
            QCOMPARE(p.timingLines[2], QStringLiteral(" Dia : 1 Epi : 0"));
        }
    }
    // The count starts at 2 and wraps at the ratio of 3. It is 2 at passes 1, 4 and 7, the ones
    // that take Epi.
    QCOMPARE(mods, (QStringList{"2", "0", "1", "2", "0", "1", "2"}));
}

void ExperimentLogicTest::periodReadingZeroDuringRunTakesChannelEveryPassWarnsOnce()
{
    ExperimentState s;
    ChannelSchedule schedule;
    schedule.start(s, true, true, 60, 180);
    // Pass 1 still has a valid period, so the zero first appears in the middle of the run.
    schedule.choose(s, 60, 180);
    QStringList warnings;
    for (int pass = 0; pass < 3; ++pass) {
        // A period of 0 gives no ratio to count by. Epi is then taken at each pass rather than
        // dropped, and the operator is told once, not three times.
        const auto p = schedule.choose(s, 60, 0);
        warnings += p.warnings;
        QCOMPARE(s.epiOn, 1);
        QCOMPARE(s.diaOn, 1);
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().startsWith(QStringLiteral("Warning: Epi period")));
}

// Periods read at each pass: a period changed during the run to one that is no whole
// multiple must not stop the slower channel for good.
void ExperimentLogicTest::periodChangedDuringRunKeepsTheSlowerChannel()
{
    ExperimentState s;
    ChannelSchedule schedule;
    schedule.start(s, true, true, 60, 180);
    QString epi;
    QStringList warnings;
    for (int pass = 1; pass <= 12; ++pass) {
        // Under 180 s Epi would be due at pass 4. That pass already reads 200 s with only 180 s
        // gone, so Epi waits for pass 5, at 240 s.
        const double epiPeriod = pass < 4 ? 180 : 200;
        warnings += schedule.choose(s, 60, epiPeriod).warnings;
        epi += QString::number(s.epiOn);
    }
    // Epi at pass 1, then 200 s after it (pass 5), then every fourth pass.
    QCOMPARE(epi, QStringLiteral("100010001000"));
    // The new period is read at nine passes but reported at the change alone.
    QCOMPARE(warnings, QStringList{QStringLiteral(
                           "Warning: periods changed to Dia 60 s and Epi 200 s; the slower "
                           "channel is taken once its period has passed since it was last taken")});
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ExperimentLogicTest)
#include "tst_experimentlogic.moc"
