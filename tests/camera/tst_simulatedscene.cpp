#include "camera/SimulatedScene.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

SceneExposure dia(double x = 0.0, double y = 0.0)
{
    SceneExposure e;
    e.stageX = x;
    e.stageY = y;
    e.diaLight = true;
    e.seconds = 0.05;
    return e;
}

double mean(const Frame &f, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1)
{
    x1 = x1 < 0 ? f.width : x1;
    y1 = y1 < 0 ? f.height : y1;
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            sum += f.at(x, y);
    }
    return sum / (double(x1 - x0) * (y1 - y0));
}

// Mean absolute difference of a's pixels from b's, b shifted by (dx, dy).
double shiftedDifference(const Frame &a, const Frame &b, int dx, int dy)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y + dy < a.height; ++y) {
        for (int x = 0; x + dx < a.width; ++x) {
            sum += std::abs(int(a.at(x + dx, y + dy)) - int(b.at(x, y)));
            ++n;
        }
    }
    return sum / n;
}

} // namespace

class SimulatedSceneTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameExposureRendersTheSameBytes();
    void cellsStayWhereTheyLieOnTheStage();
    void lightDecidesTheLevels();
    void binningSumsChargeAndTheWindowCropsTheField();
    void stageBeyondTheFieldSeesItsEdge();
    void imageBlursWithTheDistanceFromFocus_data();
    void imageBlursWithTheDistanceFromFocus();
    void anEmptyFieldShowsTheMediumAlone();
};

void SimulatedSceneTest::sameExposureRendersTheSameBytes()
{
    const SimulatedScene scene;
    SceneExposure e = dia(130.5, -72);
    const Frame first = scene.render(e);
    QCOMPARE(first.width, 512);
    QCOMPARE(first.height, 512);
    QCOMPARE(SimulatedScene().render(e).pixels, first.pixels);
    // The next frame of the same field has noise of its own, and only noise.
    e.index = 1;
    const Frame next = scene.render(e);
    QVERIFY(next.pixels != first.pixels);
    QVERIFY(std::abs(mean(next) - mean(first)) < 5.0);
    QVERIFY2(shiftedDifference(first, next, 0, 0) < 200,
             qPrintable(QString::number(shiftedDifference(first, next, 0, 0))));
}

void SimulatedSceneTest::cellsStayWhereTheyLieOnTheStage()
{
    // A stage moved by a square right and half a square down sees the same cells that
    // far up and left (the lamp's brighter middle and the noise aside).
    const SimulatedScene scene;
    const Frame here = scene.render(dia(1000, 2000));
    const Frame there = scene.render(dia(1000 + SimulatedScene::CellTile, 2024));
    const double aligned = shiftedDifference(here, there, 48, 24);
    const double unaligned = shiftedDifference(here, there, 0, 0);
    QVERIFY2(unaligned > 4 * aligned,
             qPrintable(QStringLiteral("%1 %2").arg(aligned).arg(unaligned)));
}

void SimulatedSceneTest::lightDecidesTheLevels()
{
    const SimulatedScene scene;
    SceneExposure e = dia();
    e.diaLight = false;
    const Frame dark = scene.render(e);
    // No light: the bias and the read noise only.
    QVERIFY(std::abs(mean(dark) - SimulatedScene::Bias) < 1.0);
    QVERIFY(*std::max_element(dark.pixels.cbegin(), dark.pixels.cend())
            < SimulatedScene::Bias + 8 * 8);

    e.diaLight = true;
    const Frame bright = scene.render(e);
    e.seconds = 0.1;
    const Frame longer = scene.render(e);
    QVERIFY(std::abs((mean(longer) - 500) / (mean(bright) - 500) - 2.0) < 0.01);

    // Fluorescence: a dark field with bright cells, growing with the EM gain.
    e.diaLight = false;
    e.epiLight = true;
    e.seconds = 0.2;
    const Frame epi = scene.render(e);
    e.emFactor = 50;
    const Frame gained = scene.render(e);
    QVERIFY(mean(epi) < 600);
    QVERIFY((mean(gained) - 500) > 40 * (mean(epi) - 500));
    QVERIFY(*std::max_element(gained.pixels.cbegin(), gained.pixels.cend()) > 3 * mean(gained));
}

void SimulatedSceneTest::binningSumsChargeAndTheWindowCropsTheField()
{
    const SimulatedScene scene;
    SceneExposure e = dia(-300, 77);
    e.index = 7;
    const Frame full = scene.render(e);
    e.hbin = 2;
    e.vbin = 2;
    const Frame binned = scene.render(e);
    QCOMPARE(binned.width, 256);
    QCOMPARE(binned.height, 256);
    QVERIFY(std::abs((mean(binned) - 500) / (mean(full) - 500) - 4.0) < 0.01);

    // A read-out window shows the pixels it covers of the whole frame.
    e.hbin = e.vbin = 1;
    e.hstart = 101;
    e.hend = 300;
    e.vstart = 51;
    e.vend = 250;
    const Frame window = scene.render(e);
    QCOMPARE(window.width, 200);
    QCOMPARE(window.height, 200);
    Frame crop;
    crop.width = crop.height = 200;
    for (int y = 50; y < 250; ++y) {
        for (int x = 100; x < 300; ++x)
            crop.pixels.append(full.at(x, y));
    }
    QVERIFY2(shiftedDifference(window, crop, 0, 0) < 200,
             qPrintable(QString::number(shiftedDifference(window, crop, 0, 0))));
}

void SimulatedSceneTest::stageBeyondTheFieldSeesItsEdge()
{
    const SimulatedScene scene;
    QCOMPARE(scene.render(dia(1e300, -1e300)).pixels, scene.render(dia(1e12, -1e12)).pixels);
    QCOMPARE(scene.render(dia(qQNaN(), 0)).pixels, scene.render(dia(0, 0)).pixels);
}

// The contrast of the middle of a frame: its variance over its mean.
double contrast(const Frame &f)
{
    double sum = 0;
    double squares = 0;
    int n = 0;
    for (int y = f.height / 4; y < 3 * f.height / 4; ++y) {
        for (int x = f.width / 4; x < 3 * f.width / 4; ++x) {
            sum += f.at(x, y);
            squares += double(f.at(x, y)) * f.at(x, y);
            ++n;
        }
    }
    const double m = sum / n;
    return (squares / n - m * m) / m;
}

void SimulatedSceneTest::imageBlursWithTheDistanceFromFocus_data()
{
    QTest::addColumn<bool>("epi");
    QTest::newRow("Dia") << false;
    QTest::newRow("Epi") << true;
}

void SimulatedSceneTest::imageBlursWithTheDistanceFromFocus()
{
    QFETCH(bool, epi);
    const SimulatedScene scene;
    SceneExposure e = dia(-2000, 500);
    e.diaLight = !epi;
    e.epiLight = epi;
    e.emFactor = epi ? 100 : 1;
    const double sharp = contrast(scene.render(e));
    const double mean0 = mean(scene.render(e));
    // Within the depth of field the image stays as sharp.
    e.defocus = 0.03;
    QCOMPARE(contrast(scene.render(e)), sharp);
    double last = sharp;
    for (double d : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0}) {
        e.defocus = d;
        const Frame above = scene.render(e);
        e.defocus = -d;
        const Frame below = scene.render(e);
        QCOMPARE(contrast(above), contrast(below));
        QVERIFY2(contrast(above) < 0.995 * last, qPrintable(QString::number(d)));
        last = contrast(above);
        // Blur moves light about; it neither makes nor loses it.
        QVERIFY(std::abs(mean(above) - mean0) < 0.05 * (mean0 - 500));
    }
    QVERIFY(last < sharp / 5);
    // Any distance renders, however far.
    e.defocus = qInf();
    QCOMPARE(scene.render(e).width, 512);
}

void SimulatedSceneTest::anEmptyFieldShowsTheMediumAlone()
{
    SimulatedScene scene;
    scene.setCells(false);
    const Frame empty = scene.render(dia(750, 750));
    SceneExposure e = dia(750, 750);
    e.defocus = 8;
    // Only the lamp's brighter middle and the noise: no sharper at focus than beside it.
    QVERIFY(std::abs(contrast(empty) - contrast(scene.render(e))) < 0.01 * contrast(empty));
    QVERIFY(contrast(empty) < contrast(SimulatedScene().render(e)) / 4);
}

QTEST_GUILESS_MAIN(SimulatedSceneTest)
#include "tst_simulatedscene.moc"
