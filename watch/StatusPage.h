#pragma once

#include "experiment/ZLog.h"
#include "watch/RunWatch.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class TimeSource;

// The little of HTTP/1.1 the status page speaks: one request a connection, a head of
// bounded size, no body.
namespace Http {

struct Request
{
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case

    // The first header of that (lower-case) name; empty when none.
    QByteArray header(const QByteArray &name) const;
};

struct Response
{
    int code = 200;
    QByteArray type = QByteArrayLiteral("text/plain; charset=utf-8");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    void add(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }
    // The status line, the headers every answer carries, and the body.
    QByteArray bytes() const;
};

// The request of a whole head (request line and headers, up to the blank line); nullopt
// for anything that is not one.
std::optional<Request> parse(const QByteArray &head);

} // namespace Http

// The watcher's read-only page: what it answers to each request, free of sockets. GET
// only; "/", "/status.json" and "/thumb/<position>/<dia|epi>.png", nothing else; a Host
// that is not the page's own is refused, so a page of another site that a DNS
// answer points here cannot read it; served on another address than loopback only with
// a token. Requests are bounded in size and rate.
class StatusPage
{
public:
    // The request line and headers taken at most.
    static constexpr int MostHeadBytes = 8 * 1024;
    // Requests answered in a burst, and how many a second beyond it.
    static constexpr int Burst = 200;
    static constexpr int PerSecond = 50;
    // The positions whose thumbnails the page shows; the rest are in status.json.
    static constexpr int MostThumbnails = 100;
    static constexpr int ThumbnailSide = 256;
    // The points of the focus plot, all lines together.
    static constexpr int MostPlotPoints = 20000;
    static constexpr char CookieName[] = "timelapse_watch";

    struct Options
    {
        // The address listened on; another than loopback needs a token.
        QString bindAddress = QStringLiteral("127.0.0.1");
        // Hex; empty when none is asked for.
        QByteArray token;
    };
    using Snapshot = std::function<RunWatch::Status()>;
    // The newest image of a position and channel as PNG; empty when there is none.
    using Thumbnail = std::function<QByteArray(int position, ZLog::Channel channel)>;

    StatusPage(TimeSource &time, Options options, Snapshot snapshot, Thumbnail thumbnail);

    // The answer to a whole head.
    Http::Response respond(const QByteArray &head);
    // The answer to a head longer than MostHeadBytes: lineEnded tells whether its
    // request line ended within them.
    static Http::Response tooLarge(bool lineEnded);

    // The page, its JSON and its focus plot, for what the watch says now.
    static QByteArray html(const RunWatch::Status &status, const QDateTime &now);
    static QByteArray json(const RunWatch::Status &status, const QDateTime &now);
    static QByteArray focusSvg(const RunWatch::Status &status);

    // 128 random bits, as 32 hex digits.
    static QByteArray newToken();
    // The same bytes, in a time that does not tell how many of them matched.
    static bool sameToken(const QByteArray &a, const QByteArray &b);
    // Whether a Host header names the page: a loopback name on any port (what a tunnel
    // or the browser on this computer sends), or the bound address.
    bool isOwnHost(const QByteArray &host) const;

private:
    bool takeRate();
    enum class Access { Granted, FromQuery, Refused };
    Access access(const Http::Request &request) const;

    TimeSource &m_time;
    Options m_options;
    Snapshot m_snapshot;
    Thumbnail m_thumbnail;
    double m_tokens = Burst;
    qint64 m_refilledMs = -1;
};
