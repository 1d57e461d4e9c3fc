/*
 * Runs the autofocus search against a simulated Z drive and camera, and checks where Z ends up,
 * how many images were spent and which lines were reported. A small fixture supplies two callbacks
 * that meet in its shared state: a move sets the Z, and the next image is rendered with a defocus
 * of that Z minus the focus. The scores are first checked alone, then whole searches, their bounds
 * and their failures, then the limits on typed settings. The last test leaves the fixture for a
 * simulated microscope and checks how long a Z move is waited for.
 */
#include "camera/SimulatedScene.h"
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/Autofocus.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageArrival.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;
using Device = Scope::Device;

namespace {

// A Z drive over the simulated scene, the sample in focus at `focus`: every move and
// image is counted, and the light, the field and the binning are the test's to choose.
struct Stack
{
    SimulatedScene scene;
    SceneExposure exposure;
    // Tests may shift this between runs, as the drift test does; the next image then shows the new
    // defocus without any move of Z.
    double focus = 0.0;
    double z = 0.0;
    // Every Z sent, in order, the return to the start included, so a bound checked over this list
    // holds for the whole run.
    std::vector<double> moves;
    // Images rendered so far; a snap that fails is not counted.
    int images = 0;
    bool imageFails = false;

    Stack(double x = 0, double y = 0)
    {
        exposure.stageX = x;
        exposure.stageY = y;
        exposure.diaLight = true;
        exposure.seconds = 0.02;
    }

    // The failure is decided before the counter and the exposure are touched, so a failed snap
    // leaves both as they were. Otherwise the image is rendered for the Z and the focus of this
    // moment.
    std::optional<FocusImage> snap()
    {
        if (imageFails)
            return std::nullopt;
        // Signed, so both sides of the focus can be told apart by the scene: with the focus at 10,
        // a Z of 13 gives 3 and a Z of 7 gives -3.
        exposure.defocus = z - focus;
        // The count before this image, so the first image has index 0 and the index changes from
        // one image to the next.
        exposure.index = images++;
        const Frame f = scene.render(exposure);
        return FocusImage{f.width, f.height, f.pixels};
    }

    // Both callbacks keep the address of this Stack, so it must outlive the returned Autofocus and
    // must not be copied or moved in the meantime. Several Autofocus objects may be made from one
    // Stack in turn; they share its Z, its moves and its image count.
    Autofocus autofocus()
    {
        return Autofocus(
            [this](double to) {
                moves.push_back(to);
                z = to;
                // The move is complete as soon as it is sent, so waiting and failed moves play no
                // part in these searches; zDriveIsWaitedForAsItDeclares covers them.
                return Autofocus::Moved::There;
            },
            [this] { return snap(); });
    }
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is no test of its
// own: it fills the table for the slot of the same name, which then runs once for each row and
// reads its columns with QFETCH.
class AutofocusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scoreIsHighestAtTheFocalPlane_data();
    void scoreIsHighestAtTheFocalPlane();
    void searchFindsFocusFromOffsetsAcrossTheRange_data();
    void searchFindsFocusFromOffsetsAcrossTheRange();
    void slowDriftIsFollowedWithFewImages();
    void flatFieldKeepsTheStoredZ_data();
    void flatFieldKeepsTheStoredZ();
    void searchKeepsItsBounds();
    void sharpestAtTheEndOfTheSearchIsNoFocus_data();
    void sharpestAtTheEndOfTheSearchIsNoFocus();
    void typedBoxesAreBounded_data();
    void typedBoxesAreBounded();
    void zDriveIsWaitedForAsItDeclares_data();
    void zDriveIsWaitedForAsItDeclares();
};

void AutofocusTest::scoreIsHighestAtTheFocalPlane_data()
{
    QTest::addColumn<bool>("gradient");
    QTest::addColumn<bool>("epi");
    QTest::addColumn<int>("binning");
    QTest::addColumn<double>("x");
    // Four fields for each of the two scores, eight rows in all. The last column moves the stage,
    // so that the peak is not checked on a single piece of the scene.
    for (bool gradient : {false, true}) {
        const char *score = gradient ? "gradient" : "normalised variance";
        QTest::addRow("%s, Dia", score) << gradient << false << 1 << 0.0;
        QTest::addRow("%s, Dia elsewhere", score) << gradient << false << 1 << 7315.0;
        QTest::addRow("%s, Dia binned 2x2", score) << gradient << false << 2 << -900.0;
        QTest::addRow("%s, Epi", score) << gradient << true << 1 << 0.0;
    }
}

void AutofocusTest::scoreIsHighestAtTheFocalPlane()
{
    QFETCH(bool, gradient);
    QFETCH(bool, epi);
    QFETCH(int, binning);
    QFETCH(double, x);
    // The Y follows from X to keep the table short: an x of 7315 gives a y of -2926.
    Stack stack(x, -0.4 * x);
    stack.exposure.diaLight = !epi;
    stack.exposure.epiLight = epi;
    stack.exposure.emFactor = epi ? 100 : 1;
    stack.exposure.hbin = stack.exposure.vbin = binning;
    const Autofocus::Score score = gradient ? FocusScore::gradient
                                            : FocusScore::normalisedVariance;
    std::vector<std::pair<double, double>> scores;
    // 49 planes, 12 um to either side of the focus at 0. Steps of 0.5 are exact in binary, so the
    // loop reaches 12 and one plane falls on 0 itself.
    for (double z = -12; z <= 12; z += 0.5) {
        stack.z = z;
        scores.emplace_back(z, score(*stack.snap()));
    }
    const auto best = std::max_element(scores.begin(), scores.end(), [](auto a, auto b) {
        return a.second < b.second;
    });
    // With planes 0.5 apart, only the one at 0 lies within 0.25, so the best score must be at the
    // focus exactly, not at a neighbour.
    QVERIFY2(std::fabs(best->first) <= 0.25, qPrintable(QString::number(best->first)));
    // Out to a few micrometres the score falls with every step away, on either side.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const double z = scores[i].first;
        // Leaves the planes from 1 to 4 um on both sides. Nearer in, the curve is flat at its top;
        // the outer limit also keeps the neighbour's index inside the list.
        if (std::fabs(z) < 0.75 || std::fabs(z) > 4)
            continue;
        // The neighbour one step towards 0: for z = 2 that is 1.5, the entry before, and for z =
        // -2 it is -1.5, the entry after.
        const double nearer = scores[z > 0 ? i - 1 : i + 1].second;
        QVERIFY2(scores[i].second < nearer, qPrintable(QString::number(z)));
    }
}

void AutofocusTest::searchFindsFocusFromOffsetsAcrossTheRange_data()
{
    QTest::addColumn<double>("offset"); // of the start from the focus, um
    // Both signs and very uneven distances, out to 1 um short of the default range of 20 um, so
    // that the search has to turn either way and cannot rely on the focus lying on a step of its
    // own.
    for (double offset : {-19.0, -12.0, -6.5, -2.0, -0.6, 0.0, 0.3, 1.4, 4.0, 9.0, 15.0, 19.0})
        QTest::addRow("%g um", offset) << offset;
}

void AutofocusTest::searchFindsFocusFromOffsetsAcrossTheRange()
{
    QFETCH(double, offset);
    Stack stack(1200, 300);
    stack.focus = 37.25;
    Autofocus af = stack.autofocus();
    // The offset is added to the focus, so a negative one starts below it: -19 starts at 18.25 and
    // has to climb to 37.25.
    const double start = stack.focus + offset;
    const AutofocusResult r = af.run(start, AutofocusSettings(), 3);
    QVERIFY(r.found);
    QVERIFY(!r.flat);
    QVERIFY(r.lines.isEmpty());
    // Within a quarter of the depth of field near the start; far out, within it.
    const double tolerance = std::fabs(offset) <= 10 ? 0.25 : 1.0;
    QVERIFY2(std::fabs(r.z - stack.focus) <= tolerance, qPrintable(QString::number(r.z)));
    QCOMPARE(stack.z, r.z); // Z left at the focus
    QVERIFY(r.images <= AutofocusSettings::DefaultImages);
    // The result's own count must agree with the images really rendered, or the limit checked
    // above would say nothing about the light spent.
    QCOMPARE(r.images, stack.images);
    // The range is measured from the start, not from the best Z so far, so a search that follows a
    // rising score must still stop there. The small margin is for rounding.
    for (double z : stack.moves)
        QVERIFY(std::fabs(z - start) <= AutofocusSettings::DefaultRangeUm + 1e-9);
}

void AutofocusTest::slowDriftIsFollowedWithFewImages()
{
    // 2 um an hour, a position visited every 15 minutes, focused from its last focus.
    Stack stack(-500, 2500);
    std::vector<int> images;
    double stored = 0.2;
    for (int visit = 0; visit < 24; ++visit) {
        // The sine makes the steps uneven: from one visit to the next the focus moves between
        // about 0.36 and 0.64 um, never by a step that the search could simply repeat.
        stack.focus = 0.5 * visit + 0.15 * std::sin(visit);
        // A new Autofocus for each visit, so nothing learnt by the last one helps; only the stored
        // Z is carried over.
        Autofocus af = stack.autofocus();
        const int before = stack.images;
        const AutofocusResult r = af.run(stored, AutofocusSettings(), 1);
        QVERIFY2(std::fabs(r.z - stack.focus) <= 0.25, qPrintable(QString::number(visit)));
        images.push_back(stack.images - before);
        // The found Z is the next start, errors included, so a bias in the search would add to the
        // drift it has to follow.
        stored = r.z;
    }
    std::sort(images.begin(), images.end());
    // With 24 visits this is the 13th count in order, so at least 13 visits needed no more than 4
    // images. The median lets single visits take longer.
    QVERIFY2(images[images.size() / 2] <= 4, qPrintable(QString::number(images[12])));
}

void AutofocusTest::flatFieldKeepsTheStoredZ_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("closed shutter") << QStringLiteral("dark");
    QTest::newRow("empty field") << QStringLiteral("empty");
    QTest::newRow("far beyond the range") << QStringLiteral("far");
    QTest::newRow("no image taken") << QStringLiteral("fails");
}

void AutofocusTest::flatFieldKeepsTheStoredZ()
{
    QFETCH(QString, field);
    Stack stack;
    stack.exposure.diaLight = field != QLatin1String("dark");
    stack.scene.setCells(field != QLatin1String("empty"));
    // A focus at 400 is 389.5 um from the start at 10.5, far outside the range; the other rows
    // have it only 0.5 um away, so there it is the light, the cells or the camera that stops the
    // search.
    stack.focus = field == QLatin1String("far") ? 400 : 10;
    stack.imageFails = field == QLatin1String("fails");
    Autofocus af = stack.autofocus();
    const AutofocusResult r = af.run(10.5, AutofocusSettings(), 3);
    QVERIFY(!r.found);
    // Flat means that images were taken and none stood out. Without any image nothing is known
    // about the field, so that row must not report it as flat.
    QCOMPARE(r.flat, field != QLatin1String("fails"));
    QCOMPARE(r.z, 10.5);
    // The Stack begins at a Z of 0, so this also shows that a move was sent, not just that Z was
    // left alone.
    QCOMPARE(stack.z, 10.5); // sent back to the stored Z
    QCOMPARE(r.lines, QStringList{QStringLiteral("Warning: no focus found at position 3 (%1); "
                                                 "its stored Z kept")
                                      .arg(field == QLatin1String("fails")
                                               ? "no image could be taken"
                                               : "no image was sharper than the others")});
    QVERIFY(r.images <= AutofocusSettings::DefaultImages);
}

void AutofocusTest::searchKeepsItsBounds()
{
    Stack stack;
    stack.focus = 12;
    AutofocusSettings s;
    // The drive's travel ends just above the start: the focus beyond it is not reached.
    s.highestZ = 5;
    Autofocus af = stack.autofocus();
    AutofocusResult r = af.run(4, s);
    QVERIFY(!stack.moves.empty());
    // Each side has its own limit here: the travel cuts the top at 5, while below the range counts
    // from the start at 4.
    for (double z : stack.moves)
        QVERIFY(z <= 5 && z >= 4 - s.rangeUm);
    QVERIFY(r.z <= 5);

    // A narrow range and the fewest images.
    stack.moves.clear();
    stack.images = 0;
    s = AutofocusSettings();
    s.rangeUm = 2;
    s.mostImages = 3;
    r = stack.autofocus().run(0, s);
    // Exactly 3, not just at most 3: with the focus at 12, outside the range of 2, the search has
    // reason to use every image it is allowed.
    QCOMPARE(stack.images, 3);
    QCOMPARE(r.images, 3);
    for (double z : stack.moves)
        QVERIFY(std::fabs(z) <= 2);

    // Settings out of their bounds are held to them; a start beyond the travel begins at
    // its end.
    stack.moves.clear();
    stack.images = 0;
    stack.focus = 0;
    s.rangeUm = 1e9;
    s.mostImages = 1000;
    s.lowestZ = -1;
    s.highestZ = 1;
    // An infinite start must be brought into the travel before any range is worked out from it. It
    // begins at 1, and the focus at 0 is still found.
    r = stack.autofocus().run(qInf(), s);
    QVERIFY(stack.images <= AutofocusSettings::MostImages);
    for (double z : stack.moves)
        QVERIFY(z >= -1 && z <= 1);
    QVERIFY(std::fabs(r.z) <= 0.25);

    // Twenty micrometres is a Z unit of 0.1 um's 200 units.
    stack.moves.clear();
    s = AutofocusSettings();
    s.zUnitUm = 0.1;
    stack.focus = 1e9; // out of reach: every image is flat
    // Z is in units here but the range stays in micrometres: 20 um divided by 0.1 um a unit is 200
    // units to either side of 1000.
    r = stack.autofocus().run(1000, s);
    for (double z : stack.moves)
        QVERIFY(z >= 800 && z <= 1200);
}

void AutofocusTest::sharpestAtTheEndOfTheSearchIsNoFocus_data()
{
    QTest::addColumn<double>("rising"); // the score's slope with Z
    QTest::addColumn<double>("highestZ");
    QTest::addColumn<double>("storedZ");
    QTest::addColumn<int>("mostImages");
    QTest::addColumn<double>("highestSent");
    QTest::addColumn<QString>("line");
    // NaN stands for no stored Z, which leaves the drift bound out; an infinite highest Z leaves
    // the travel open at the top.
    const double none = qQNaN();
    const double far = qInf();
    QTest::newRow("rising to the range's edge")
        << 1.0 << far << none << 7 << 30.0
        << "Warning: no focus found at position 2 (the sharpest image lay at the edge of the "
           "range); its stored Z kept";
    // Upwards first, then down to the edge.
    QTest::newRow("falling to the range's edge")
        << -1.0 << far << none << 7 << 11.5
        << "Warning: no focus found at position 2 (the sharpest image lay at the edge of the "
           "range); its stored Z kept";
    QTest::newRow("rising to the travel's end")
        << 1.0 << 15.0 << none << 7 << 15.0
        << "Warning: no focus found at position 2 (the sharpest image lay at the end of the Z "
           "drive's travel); its stored Z kept";
    // The drift is counted from the stored Z and not from the start: 4 + 8 = 12 is reached before
    // the range's 30. The Z kept is still the start, 10.
    QTest::newRow("rising to the drift's bound")
        << 1.0 << far << 4.0 << 7 << 12.0
        << "Warning: the focus at position 2 lies more than 8 µm from its stored Z 4; kept at "
           "its last good Z 10";
    QTest::newRow("rising past the images allowed")
        << 1.0 << far << none << 3 << 13.0
        << "Warning: no focus found at position 2 (the images still grew sharper at the last "
           "one allowed); its stored Z kept";
}

// A score that keeps rising one way has no peak within the search: Z goes back to the
// start and the line says where the search ended.
void AutofocusTest::sharpestAtTheEndOfTheSearchIsNoFocus()
{
    QFETCH(double, rising);
    QFETCH(double, highestZ);
    QFETCH(double, storedZ);
    QFETCH(int, mostImages);
    QFETCH(double, highestSent);
    QFETCH(QString, line);
    Stack stack;
    Autofocus af = stack.autofocus();
    // Replaces the image's score by a straight line over Z, so the image itself does not matter.
    // The 20 keeps the score positive over the Z each row allows: rising it is 10 to 50, falling
    // 30 down to 8.5.
    af.setScore([&stack, rising](const FocusImage &) { return 20.0 + rising * stack.z; });
    AutofocusSettings s;
    s.highestZ = highestZ;
    s.storedZ = storedZ;
    s.maxDriftUm = 8;
    s.mostImages = mostImages;
    const AutofocusResult r = af.run(10, s, 2);
    QVERIFY(!r.found);
    QCOMPARE(r.z, 10.0);
    QCOMPARE(stack.z, 10.0);
    QCOMPARE(r.lines, QStringList{line});
    QVERIFY(r.images <= mostImages);
    // The lower limit is the range below the start, 10 - 20 = -10, and holds for every row; the
    // upper one is the row's own.
    for (double z : stack.moves)
        QVERIFY2(z <= highestSent + 1e-9 && z >= -10.0 - 1e-9, qPrintable(QString::number(z)));
}

void AutofocusTest::typedBoxesAreBounded_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("used");
    QTest::addColumn<QString>("line");
    QTest::newRow("range") << "range" << "12.5" << 12.5 << QString();
    QTest::newRow("range too small")
        << "range" << "0.5" << 1.0
        << QStringLiteral("Warning: Autofocus range \"0.5\" is under 1 µm; 1 µm used");
    QTest::newRow("range too large")
        << "range" << "99999" << 500.0
        << QStringLiteral("Warning: Autofocus range \"99999\" is over 500 µm; 500 µm used");
    // Text that is no number ends at the lower limit, and the line quotes it as typed.
    QTest::newRow("range no number")
        << "range" << "far" << 1.0
        << QStringLiteral("Warning: Autofocus range \"far\" is under 1 µm; 1 µm used");
    QTest::newRow("images") << "images" << "5" << 5.0 << QString();
    // A fraction is made whole without a warning; only a value outside the limits earns a line.
    QTest::newRow("images rounded") << "images" << "4.5" << 4.0 << QString();
    QTest::newRow("images too few")
        << "images" << "-2" << 3.0
        << QStringLiteral("Warning: Autofocus images \"-2\" is under 3; 3 used");
    QTest::newRow("images too many")
        << "images" << "100" << 50.0
        << QStringLiteral("Warning: Autofocus images \"100\" is over 50; 50 used");
    QTest::newRow("drift") << "drift" << "12.5" << 12.5 << QString();
    QTest::newRow("drift none")
        << "drift" << "0" << 1.0
        << QStringLiteral("Warning: Autofocus drift \"0\" is under 1 µm; 1 µm used");
    QTest::newRow("drift beyond any travel")
        << "drift" << "99999" << 10000.0
        << QStringLiteral("Warning: Autofocus drift \"99999\" is over 10000 µm; 10000 µm "
                          "used");
}

void AutofocusTest::typedBoxesAreBounded()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(double, used);
    QFETCH(QString, line);
    // Three readers share one result type, which is why the number of images is compared as a
    // double too.
    const BoundedNumber read = box == QLatin1String("range")
                                   ? AutofocusSettings::rangeFromText(text)
                               : box == QLatin1String("images")
                                   ? AutofocusSettings::imagesFromText(text)
                                   : AutofocusSettings::maxDriftFromText(text);
    QCOMPARE(read.value, used);
    QCOMPARE(read.line, line);
}

void AutofocusTest::zDriveIsWaitedForAsItDeclares_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<double>("tolerance"); // the drive's, units
    QTest::addColumn<int>("settleMs");
    QTest::addColumn<int>("moved"); // Autofocus::Moved
    QTest::addColumn<int>("leastMs");
    QTest::addColumn<int>("mostMs");
    using M = Autofocus::Moved;
    // 3 units at 100 units a second: 30 ms, then the settle time.
    QTest::newRow("moving") << "" << 0.005 << 4 << int(M::There) << 34 << 35;
    QTest::newRow("dithering in its last digits")
        << "dither" << 0.05 << 20 << int(M::There) << 50 << 51;
    // The last unit at 10 units a second: 20 ms, 100 ms, then the settle time.
    QTest::newRow("creeping onto its target")
        << "creep" << 0.005 << 4 << int(M::There) << 124 << 125;
    QTest::newRow("hunting") << "hunt" << 0.5 << 4 << int(M::NotSettled) << 60000 << 60001;
    // A jammed drive stands still at once, so only the settle time of 4 ms passes; the wait ends
    // because it stands, and the distance from the target makes it StoppedAway.
    QTest::newRow("jammed") << "jam" << 0.5 << 4 << int(M::StoppedAway) << 4 << 5;
    QTest::newRow("refusing") << "refuse" << 0.5 << 4 << int(M::Refused) << 0 << 0;
}

// The focus's moves wait as long as the drive moves and no longer: a drive dithering in
// its last digits stands, one hunting never does and is waited for a bounded time.
void AutofocusTest::zDriveIsWaitedForAsItDeclares()
{
    QFETCH(QString, fault);
    QFETCH(double, tolerance);
    QFETCH(int, settleMs);
    QFETCH(int, moved);
    QFETCH(int, leastMs);
    QFETCH(int, mostMs);
    // The microscope and the wait are both given this clock, and the elapsed time is read from it
    // as well.
    ManualTimeSource time;
    CallLog log;
    SimulatedMicroscope scope(time, log);
    scope.setMoveRate(100); // Z units a second
    scope.setSettling(Device::ZDrive, {tolerance, std::chrono::milliseconds(settleMs)});
    // The dither of 0.01 is smaller than that row's tolerance of 0.05 and counts as standing; the
    // hunting by 3 is far larger than its 0.5 and does not.
    if (fault == QLatin1String("dither"))
        scope.setDither(Device::ZDrive, 0.01);
    if (fault == QLatin1String("creep"))
        scope.setCreep(Device::ZDrive, 1, 10);
    if (fault == QLatin1String("hunt"))
        scope.setHunting(Device::ZDrive, 3);
    if (fault == QLatin1String("jam"))
        scope.setJammed(Device::ZDrive, true);
    if (fault == QLatin1String("refuse"))
        scope.setFailing(QStringLiteral("ZDrive.position="));
    StageArrival::StageWait wait(scope, time);
    QStringList lines;
    const Autofocus::MoveZ move =
        Autofocus::zDriveOf(scope, wait, [&](const QString &line) { lines << line; });
    QCOMPARE(int(move(3)), moved);
    QVERIFY2(time.elapsedMs() >= leastMs && time.elapsedMs() <= mostMs,
             qPrintable(QString::number(time.elapsedMs())));
    if (moved == int(Autofocus::Moved::There))
        QVERIFY(std::fabs(scope.drivePosition(Device::ZDrive) - 3.0) <= tolerance);
    // Only a refused call writes a line. A jammed or hunting drive is told by the returned value
    // alone, and the caller has to report it.
    QCOMPARE(lines, fault == QLatin1String("refuse")
                        ? QStringList{QStringLiteral("Error: microscope call failed: "
                                                     "ZDrive.position=: the device did not "
                                                     "answer")}
                        : QStringList());
}

QTEST_GUILESS_MAIN(AutofocusTest)
#include "tst_autofocus.moc"
