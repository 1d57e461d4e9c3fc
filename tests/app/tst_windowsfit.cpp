#include "camera/CameraWindow.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"
#include "../support/WorkbenchFixture.h"

#include <QLineEdit>
#include <QTest>

// The windows an operator opens side by side on a common screen.
class WindowsFitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWindowFitsAFullHdScreen_data();
    void everyWindowFitsAFullHdScreen();
    void mediumNamesShowWhole();
    void cameraImageShowsWhole_data();
    void cameraImageShowsWhole();
};

void WindowsFitTest::everyWindowFitsAFullHdScreen_data()
{
    QTest::addColumn<QString>("window");
    for (const char *name : {"Form1", "min", "Form2", "Form3"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void WindowsFitTest::everyWindowFitsAFullHdScreen()
{
    QFETCH(QString, window);
    WorkbenchFixture f;
    QWidget *w = nullptr;
    if (window == QLatin1String("Form1"))
        w = &f.bench.mainWindow();
    else if (window == QLatin1String("min"))
        w = &f.bench.microscopeWindow();
    else if (window == QLatin1String("Form2"))
        w = &f.bench.cameraWindow();
    else
        w = &f.bench.valveWindow();
    w->show();
    QCoreApplication::processEvents();
    // 1920 x 1080, less a task bar and the window's frame.
    constexpr int width = 1920;
    constexpr int height = 1080 - 80;
    QVERIFY2(w->width() <= width && w->height() <= height,
             qPrintable(QStringLiteral("%1 x %2").arg(w->width()).arg(w->height())));
    QVERIFY2(w->minimumSizeHint().height() <= height,
             qPrintable(QStringLiteral("needs %1").arg(w->minimumSizeHint().height())));
}

void WindowsFitTest::mediumNamesShowWhole()
{
    WorkbenchFixture f;
    MainWindow &w = f.bench.mainWindow();
    w.show();
    QCoreApplication::processEvents();
    auto *name = f.child<QLineEdit>(w, QStringLiteral("tbMed2Name"));
    QVERIFY(name->width() > name->fontMetrics().horizontalAdvance(name->text()));
}

void WindowsFitTest::cameraImageShowsWhole_data()
{
    QTest::addColumn<QString>("factor");
    QTest::newRow("default") << ".68";
    QTest::newRow("larger") << ".9";
}

// The image box, a fraction of the window's height, lies inside the window.
void WindowsFitTest::cameraImageShowsWhole()
{
    QFETCH(QString, factor);
    WorkbenchFixture f;
    CameraWindow &w = f.bench.cameraWindow();
    w.show();
    WorkbenchFixture::setText(w, QStringLiteral("tbImageSize"), factor);
    WorkbenchFixture::click(w, QStringLiteral("btnAcquireDia"));
    QCoreApplication::processEvents();
    auto *box = f.child<QWidget>(w, QStringLiteral("ibCurrent"));
    QVERIFY(box->isVisible());
    QVERIFY(box->width() > 0);
    QVERIFY2(w.rect().contains(box->geometry()),
             qPrintable(QStringLiteral("box %1,%2 %3x%4 in %5x%6")
                            .arg(box->x())
                            .arg(box->y())
                            .arg(box->width())
                            .arg(box->height())
                            .arg(w.width())
                            .arg(w.height())));
}

QTEST_MAIN(WindowsFitTest)
#include "tst_windowsfit.moc"
