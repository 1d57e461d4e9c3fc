// The page in a real browser: Debian's Chromium, headless, on loopback, reads the page of
// a run the real program made and shows its name, pass k of N and a thumbnail per
// position.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int LimitMs = 60000;

QByteArray chromium(const QStringList &what, const QString &url)
{
    QTemporaryDir profile;
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--user-data-dir=") + profile.path(),
                          QStringLiteral("--virtual-time-budget=5000"),
                          QStringLiteral("--window-size=1000,1000")};
    // It refuses to start as root with its sandbox; users are not root.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("chromium")),
            arguments + what + QStringList{url});
    if (!p.waitForFinished(LimitMs))
        p.kill();
    return p.readAllStandardOutput();
}

} // namespace

class WatchBrowserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageInABrowser()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            QSKIP("no chromium here (scripts/setup --for-tests installs it)");
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TIMELAPSE_PATH),
                      {QStringLiteral("--home"), home.path(), QStringLiteral("--test-start"), base,
                       QStringLiteral("--test-passes"), QStringLiteral("3")});
        QVERIFY(program.waitForFinished(LimitMs));

        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int port = probe.serverPort();
        probe.close();
        QProcess watch;
        watch.start(QStringLiteral(TIMELAPSE_WATCH_PATH),
                    {base, QStringLiteral("--home"), home.path(), QStringLiteral("--page"),
                     QString::number(port), QStringLiteral("--linger"), QStringLiteral("120")});
        QVERIFY(watch.waitForStarted());
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        // Up once it has looked at the run.
        QByteArray dom;
        QElapsedTimer t;
        t.start();
        while (!dom.contains("/thumb/2/dia.png") && t.elapsed() < LimitMs) {
            QTest::qWait(200);
            dom = chromium({QStringLiteral("--dump-dom")}, url);
        }
        QVERIFY2(dom.contains("<h1 id=\"name\">trial</h1>"), dom.left(400).constData());
        QVERIFY(dom.contains("Pass 3 of 3"));
        QVERIFY(dom.contains("<img src=\"/thumb/1/dia.png\""));
        QVERIFY(dom.contains("<img src=\"/thumb/2/dia.png\""));

        QTemporaryDir shots;
        const QString shot = QDir(shots.path()).filePath(QStringLiteral("page.png"));
        chromium({QStringLiteral("--screenshot=") + shot}, url);
        const QImage picture(shot);
        QVERIFY(!picture.isNull());
        // The thumbnails are the grey cells of the simulated sample: each of them covers
        // tens of thousands of mid-grey pixels, which the page's text and plot do not.
        int grey = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                grey += c.red() == c.green() && c.green() == c.blue() && c.red() >= 60
                        && c.red() <= 230;
            }
        }
        QVERIFY2(grey > 2 * 40000, qPrintable(QString::number(grey)));
        watch.kill();
        watch.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(WatchBrowserTest)
#include "tst_watchbrowser.moc"
