/*
 * Checks the web page that shows a watched run, from raw request bytes to the answer's code,
 * headers and body. Served makes a run, looks at it once and gives the page callbacks into the
 * watch and the thumbnails. Most tests then call respond() directly, without a socket, and move a
 * manual clock where the request rate matters. The last test puts the page behind a StatusServer
 * on loopback, where the limits on size and time of a request apply in real time.
 */
#include "common/TimeSource.h"
#include "watch/RunLook.h"
#include "watch/RunWatch.h"
#include "watch/StatusPage.h"
#include "watch/StatusServer.h"
#include "watch/Thumbnails.h"
#include "MadeRun.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A run of two positions, two passes made, its images real TIFFs, and the page over
// the watch of it.
struct Served
{
    // An empty token makes a page that asks for none. The callbacks read the watch at each
    // request, so a look taken later shows in the next answer. They hold this object's address, so
    // it must not be moved.
    explicit Served(QByteArray token = {})
        : run(folder.path(), time)
        , reader(run.base, {}, [](const QString &) { return std::int64_t(1) << 40; })
        , page(time, StatusPage::Options{QStringLiteral("127.0.0.1"), token},
               [this] { return watch.status(); },
               [this](int position, ZLog::Channel channel) {
                   // Needs facts to be there, which the look at the end of the constructor sees
                   // to.
                   return thumbnails.png(*watch.status().facts, position, channel);
               })
    {
        // Set before the passes, so that their images can be decoded for thumbnails. The name
        // likewise has to be set before start() for the look to find it.
        run.tiffs = true;
        run.saved.settings.experimentName = QStringLiteral("yeast <b>");
        run.start();
        // The two passes differ in Z, so a test can tell the newest image, at 1.5, from the one
        // before it.
        run.pass(1.0);
        run.pass(1.5);
        watch.take(reader.look());
    }
    // Each extra header must bring its own line end, since the blank line that closes the head is
    // added straight after them.
    Http::Response get(const QByteArray &target, const QByteArray &headers = {},
                       const QByteArray &method = "GET")
    {
        return page.respond(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
                            + headers + "\r\n");
    }

    // Declared first so that the folder exists when run is built in it, and is removed after
    // everything that uses it is gone. The page comes last because its callbacks use the members
    // above it.
    QTemporaryDir folder;
    ManualTimeSource time;
    MadeRun run;
    RunReader reader;
    RunWatch watch{time};
    Thumbnails thumbnails{StatusPage::ThumbnailSide};
    StatusPage page;
};

// Takes the first header of that exact spelling, case included. An absent header and an empty one
// both give an empty result.
QByteArray headerOf(const Http::Response &r, const QByteArray &name)
{
    for (const auto &h : r.headers) {
        if (h.first == name)
            return h.second;
    }
    return {};
}

} // namespace

class StatusPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What each request gets: GET of the three kinds of path, 405 for every other
    // method, 404 for every other path, 421 for a Host that is not the page's own.
    void answersEachRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("type");
        // The rows leave out the blank line that ends a head; the test adds it.
        const QByteArray host = "Host: 127.0.0.1:8765\r\n";
        QTest::newRow("page") << "GET / HTTP/1.1\r\n" + host << 200
                              << QByteArray("text/html; charset=utf-8");
        QTest::newRow("json") << "GET /status.json HTTP/1.1\r\n" + host << 200
                              << QByteArray("application/json");
        QTest::newRow("thumbnail") << "GET /thumb/2/dia.png HTTP/1.1\r\n" + host << 200
                                   << QByteArray("image/png");
        // The run has two positions, numbered from 1, so 3 and 0 both lie just outside the range.
        QTest::newRow("no such position") << "GET /thumb/3/dia.png HTTP/1.1\r\n" + host << 404
                                          << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("no such channel") << "GET /thumb/1/epi.png HTTP/1.1\r\n" + host << 404
                                         << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("position 0") << "GET /thumb/0/dia.png HTTP/1.1\r\n" + host << 404
                                    << QByteArray("text/plain; charset=utf-8");
        // Such a path is simply not one of the thumbnails and gets the same 404 as any unknown
        // path, whether the dots are plain or percent-encoded.
        QTest::newRow("traversal") << "GET /thumb/../../etc/passwd HTTP/1.1\r\n" + host << 404
                                   << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("encoded traversal")
            << "GET /thumb/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host << 404
            << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("unknown path") << "GET /admin HTTP/1.1\r\n" + host << 404
                                      << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("POST") << "POST / HTTP/1.1\r\n" + host << 405
                              << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("HEAD") << "HEAD / HTTP/1.1\r\n" + host << 405
                              << QByteArray("text/plain; charset=utf-8");
        // A foreign name can be made to resolve to the loopback address, and the browser then
        // sends that name as Host. Reaching the right address is therefore not enough, and neither
        // is the right port in the next row.
        QTest::newRow("evil host") << QByteArray("GET / HTTP/1.1\r\nHost: evil.example\r\n") << 421
                                   << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("evil host on our port")
            << QByteArray("GET / HTTP/1.1\r\nHost: evil.example:8765\r\n") << 421
            << QByteArray("text/plain; charset=utf-8");
        // A missing Host is treated like a foreign one.
        QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n") << 421
                                 << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("tunnel's port") << QByteArray("GET / HTTP/1.1\r\nHost: localhost:9000\r\n")
                                       << 200 << QByteArray("text/html; charset=utf-8");
        // This request has no Host either, yet gets 400 and not 421: the request line is judged
        // first.
        QTest::newRow("not HTTP") << QByteArray("hello\r\n") << 400
                                  << QByteArray("text/plain; charset=utf-8");
    }
    void answersEachRequest()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, code);
        QFETCH(QByteArray, type);
        Served s;
        const Http::Response r = s.page.respond(request + "\r\n");
        QCOMPARE(r.code, code);
        QCOMPARE(r.type, type);
        // The headers are looked for in the bytes as sent, and for each row, so refusals must
        // carry them as well as the page.
        const QByteArray bytes = r.bytes();
        for (const char *header : {"Cache-Control: no-store\r\n",
                                   "X-Content-Type-Options: nosniff\r\n",
                                   "Content-Security-Policy: default-src 'none'; img-src 'self'; "
                                   "style-src 'unsafe-inline'\r\n"})
            QVERIFY2(bytes.contains(header), header);
    }

    // Bound to another address, every request needs the token: as ?token= once (then a
    // cookie), as the cookie, or as a bearer header; compared whole.
    void asksForTheTokenWhenBoundElsewhere_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("code");
        // 32 characters, the length newToken() gives.
        const QByteArray good = "0123456789abcdef0123456789abcdef";
        QTest::newRow("no token") << QByteArray("/") << QByteArray() << 401;
        // Differs from the good token in its last character alone, and the next row gives its
        // first 16 characters: a near match counts for nothing.
        QTest::newRow("bad token") << QByteArray("/?token=0123456789abcdef0123456789abcdee")
                                   << QByteArray() << 401;
        QTest::newRow("a prefix") << QByteArray("/?token=0123456789abcdef") << QByteArray() << 401;
        // The answer is a redirect and not the page, so the browser goes on to an address without
        // the token in it.
        QTest::newRow("good token") << "/?token=" + good << QByteArray() << 303;
        // The token's cookie stands second, so the header has to be taken apart and not just
        // compared from its start.
        QTest::newRow("cookie") << QByteArray("/status.json")
                                << "Cookie: a=b; timelapse_watch=" + good + "\r\n" << 200;
        QTest::newRow("bearer") << QByteArray("/status.json")
                                << "Authorization: Bearer " + good + "\r\n" << 200;
        QTest::newRow("bad bearer") << QByteArray("/status.json")
                                    << QByteArray("Authorization: Bearer x\r\n") << 401;
    }
    void asksForTheTokenWhenBoundElsewhere()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, code);
        Served s("0123456789abcdef0123456789abcdef");
        const Http::Response r = s.get(target, headers);
        QCOMPARE(r.code, code);
        if (code == 303) {
            // Compared as a whole, attributes included: HttpOnly keeps the cookie from scripts,
            // and SameSite=Strict keeps browsers from sending it with requests that other sites
            // start.
            QCOMPARE(headerOf(r, "Set-Cookie"),
                     QByteArray("timelapse_watch=0123456789abcdef0123456789abcdef; HttpOnly; "
                                "SameSite=Strict; Path=/"));
            QCOMPARE(headerOf(r, "Location"), QByteArray("/"));
        }
    }

    void tokensAreNew()
    {
        const QByteArray a = StatusPage::newToken();
        QCOMPARE(a.size(), 32);
        QVERIFY(a != StatusPage::newToken());
        QVERIFY(StatusPage::sameToken(a, a));
        // The first 31 of 32 characters do not match.
        QVERIFY(!StatusPage::sameToken(a, a.left(31)));
        // Two empty tokens are not the same, so a token that was not set cannot be met by sending
        // an empty one.
        QVERIFY(!StatusPage::sameToken({}, {}));
    }

    // Beyond the burst, requests are refused until the rate allows them again.
    void boundsTheRate()
    {
        Served s;
        int ok = 0;
        // The clock stands still during the loop, so nothing is regained: of Burst + 50 requests
        // exactly Burst get their 404. It also shows that requests for unknown paths count towards
        // the rate.
        for (int i = 0; i < StatusPage::Burst + 50; ++i)
            ok += s.get("/admin").code == 404;
        QCOMPARE(ok, StatusPage::Burst);
        QCOMPARE(s.get("/admin").code, 429);
        // One second gives back PerSecond requests. The loop below must ask at least that often,
        // so PerSecond may not be raised above 100 without changing it.
        s.time.advance(1s);
        ok = 0;
        for (int i = 0; i < 100; ++i)
            ok += s.get("/admin").code == 404;
        QCOMPARE(ok, StatusPage::PerSecond);
    }

    // The page: the run's name (escaped), pass k of N, a thumbnail per position, the
    // focus plot inline, a refresh every 30 s, and nothing fetched from elsewhere.
    void pageShowsTheRun()
    {
        Served s;
        const QString html = QString::fromUtf8(s.get("/").body);
        QVERIFY(html.contains(QStringLiteral("yeast &lt;b&gt;")));
        QVERIFY(html.contains(QStringLiteral("Pass 2 of 6")));
        QVERIFY(html.contains(QStringLiteral("<img src=\"/thumb/1/dia.png\"")));
        QVERIFY(html.contains(QStringLiteral("<img src=\"/thumb/2/dia.png\"")));
        QVERIFY(html.contains(QStringLiteral("<svg")));
        // One line in the focus plot for each of the two positions.
        QCOMPARE(html.count(QStringLiteral("<polyline")), 2);
        QVERIFY(html.contains(QStringLiteral("http-equiv=\"refresh\" content=\"30\"")));
        // The refresh is a meta tag, so the page works without scripts, which its
        // Content-Security-Policy would block anyway.
        QVERIFY(!html.contains(QStringLiteral("<script")));
        // Searches the whole text, so even a namespace address on the svg element would fail here;
        // inline SVG in HTML needs none.
        QVERIFY(!html.contains(QStringLiteral("http://"))
                && !html.contains(QStringLiteral("https://")));

        const QImage thumb = QImage::fromData(s.get("/thumb/1/dia.png").body, "PNG");
        QCOMPARE(thumb.width(), StatusPage::ThumbnailSide);
        // The made images are 64 x 48 and keep their shape. The product is taken first, since 48 /
        // 64 in whole numbers is 0.
        QCOMPARE(thumb.height(), StatusPage::ThumbnailSide * 48 / 64);
        // Two pixels far apart differ, so the thumbnail holds a picture and not one even colour.
        QVERIFY(thumb.pixelColor(0, 0) != thumb.pixelColor(thumb.width() - 1, 10));
    }

    void jsonHasEverything()
    {
        Served s;
        s.run.notes(QStringLiteral("Error: medium not switched to YPD: no board"));
        // The note was written after the look in the constructor, so a second look is needed
        // before the page can know of it.
        s.watch.take(s.reader.look());
        const QJsonObject o = QJsonDocument::fromJson(s.get("/status.json").body).object();
        QVERIFY(!o.value("generated_at").toString().isEmpty());
        const QJsonObject run = o.value("run").toObject();
        QCOMPARE(run.value("state").toString(), QStringLiteral("running"));
        QCOMPARE(run.value("pass").toInt(), 2);
        QCOMPARE(run.value("passes").toInt(), 6);
        QVERIFY(!run.value("next_due").toString().isEmpty());
        QVERIFY(!run.value("expected_end").toString().isEmpty());
        const QJsonArray positions = o.value("positions").toArray();
        QCOMPARE(positions.size(), 2);
        // The JSON array counts from 0, so this is position 1, with the Z of the second pass.
        QCOMPARE(positions[0].toObject().value("dia").toObject().value("z").toDouble(), 1.5);
        QCOMPARE(o.value("notes").toArray().first().toString(),
                 QStringLiteral("Error: medium not switched to YPD: no board"));
        QVERIFY(o.value("disk").toObject().value("enough").toBool());
        QVERIFY(o.value("medium").isObject());
    }

    // A huge image at the newest name is refused from its size: no thumbnail.
    void hugeImageIsNoThumbnail()
    {
        Served s;
        const QString name = s.watch.status().facts->positions[1].newest[0].fileName;
        QFile image(QDir(s.folder.path()).filePath(name));
        // ReadWrite keeps the contents, where WriteOnly would empty the file. The start is still
        // that of a real TIFF, so it is the size, grown to 8 GiB, that has to stop it.
        QVERIFY(image.open(QIODevice::ReadWrite));
        QVERIFY(image.resize(qint64(1) << 33));
        image.close();
        // A new object has no thumbnail from earlier that it could answer with.
        Thumbnails fresh(StatusPage::ThumbnailSide);
        QVERIFY(fresh.png(*s.watch.status().facts, 1, ZLog::Channel::Dia).isEmpty());
    }

    // On a socket: a request line of a megabyte is cut at the head's bound and answered
    // 414; a request that is never finished is dropped; a whole one answered and closed.
    void boundsRequestsOnTheSocket()
    {
        Served s;
        // The time a client gets to finish its request, kept short so that the test need not wait
        // long.
        StatusServer server(s.page, 300ms);
        QString error;
        // Port 0 lets the system choose a free one, which server.port() then tells.
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        // Sends one request and returns all that comes back until the server closes. A failed
        // connection gives a text of its own, so that it cannot pass for an empty answer.
        auto exchange = [&](const QByteArray &request) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.port());
            if (!socket.waitForConnected(2000))
                return QByteArray("no connection");
            socket.write(request);
            QByteArray answer;
            QElapsedTimer t;
            t.start();
            while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < 8000) {
                // Server and client share this thread, so the event loop has to run for the server
                // to read and answer at all.
                QTest::qWait(5);
                answer += socket.readAll();
            }
            // Picks up what arrived between the last read and the close.
            return answer + socket.readAll();
        };
        QVERIFY(exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").startsWith("HTTP/1.1 200"));
        const QByteArray longLine = "GET /" + QByteArray(1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
        QVERIFY(exchange(longLine).startsWith("HTTP/1.1 414"));
        // The request line is short here and one header alone fills the bound, so the head as a
        // whole is too long: 431, not 414.
        const QByteArray longHead =
            "GET / HTTP/1.1\r\nX: " + QByteArray(StatusPage::MostHeadBytes, 'a') + "\r\n\r\n";
        QVERIFY(exchange(longHead).startsWith("HTTP/1.1 431"));
        QElapsedTimer t;
        t.start();
        // Without the blank line the request is not complete, and the connection is closed with no
        // answer at all.
        QCOMPARE(exchange("GET / HTTP/1.1\r\n"), QByteArray());
        // Shows that the server did wait before dropping it. 250 ms and not 300 leaves room for a
        // timer that fires a little early.
        QVERIFY(t.elapsed() >= 250);
    }
};

// No GUI application is needed, since QImage works without one, but the sockets and the waiting
// need the core event loop.
QTEST_GUILESS_MAIN(StatusPageTest)
#include "tst_statuspage.moc"
