/*
 * Turns one raw HTTP request head into one complete answer without touching a socket. The head
 * passes the rate limit, the parser, the Host check, the method check and the token check, in that
 * order, and only then is the path looked at. The page and its JSON are built from a fresh
 * snapshot of the watch per request, while images come from a second callback and may be absent.
 * Between requests the only state that changes is the rate limiter's count and its last refill
 * time. The drawing and JSON functions are static and depend on nothing but the status and the
 * time passed in.
 */
#include "watch/StatusPage.h"

#include "common/TimeSource.h"
#include "experiment/DiskGuard.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace Http {

namespace {

// A code without a case goes out as "Error", so a new status used by respond or tooLarge needs its
// phrase here too.
QByteArray reason(int code)
{
    switch (code) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// Used for the method and for header names. A space or any other character outside this set, even
// one, makes parse refuse the whole head.
bool isToken(const QByteArray &word)
{
    if (word.isEmpty())
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               || c == '-' || c == '_' || c == '.';
    });
}

} // namespace

// The comparison is exact: parse stores names in lower case, so a caller asking for "Host" would
// find nothing. Of repeated headers the first one counts.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first == name)
            return h.second;
    }
    return {};
}

// Added headers are written as they were given, with no check for line breaks, so whoever calls
// add must pass single-line names and values.
QByteArray Response::bytes() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason(code) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Nothing of a run is kept by a browser or a proxy, nor taken for another type, nor
    // allowed to fetch anything but the page's own images.
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    // The page keeps its style sheet inline, hence the style exception. Scripts fall under
    // default-src 'none', which is why html reloads by a meta refresh; a script or an outside font
    // would be blocked until this line changes.
    out += "Content-Security-Policy: default-src 'none'; img-src 'self'; "
           "style-src 'unsafe-inline'\r\n";
    // A page address can carry the token in its query, and this keeps the browser from passing the
    // address on in a Referer header.
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Connection: close\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::optional<Request> parse(const QByteArray &head)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    // -1 means that no line has ended, 0 that the head begins with an empty line; neither holds a
    // request line.
    if (lineEnd <= 0)
        return std::nullopt;
    // Splitting at each single space makes "GET  / HTTP/1.1", with two spaces, four parts, so it
    // is refused rather than guessed at.
    const QList<QByteArray> parts = head.left(lineEnd).split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
        || !(parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0"))
        return std::nullopt;
    Request r;
    r.method = parts[0];
    const QByteArray &target = parts[1];
    // Only the first question mark divides: "/a?b?c" gives the path "/a" and the query "b?c".
    // Nothing is percent-decoded, so later path comparisons see the raw bytes.
    const qsizetype q = target.indexOf('?');
    r.path = q < 0 ? target : target.left(q);
    r.query = q < 0 ? QByteArray() : target.mid(q + 1);
    r.version = parts[2];
    // Leaves only visible ASCII in path and query. respond relies on this when it copies the path
    // into a Location header and reads it as Latin-1. The cast matters where char is signed, as
    // bytes from 0x80 up would otherwise compare as negative.
    for (const char c : target) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return std::nullopt;
    }
    qsizetype from = lineEnd + 2;
    while (from < head.size()) {
        const qsizetype end = head.indexOf("\r\n", from);
        if (end < 0)
            return std::nullopt;
        // The blank line ends the headers; bytes after it are ignored. A head that stops right
        // after its last header's line break is accepted as well.
        if (end == from)
            break;
        const QByteArray line = head.mid(from, end - from);
        const qsizetype colon = line.indexOf(':');
        // A colon in first place means an empty name. A continuation line starting with a space
        // fails the name test too, so folded headers are refused.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        // Cut at the first colon only, so "Host: localhost:8080" becomes "host" with the value
        // "localhost:8080", port included.
        r.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
        from = end + 2;
    }
    return r;
}

} // namespace Http

namespace {

Http::Response text(int code, const QByteArray &body)
{
    Http::Response r;
    r.code = code;
    r.body = body + '\n';
    return r;
}

// A missing and an invalid time both become empty text, which html's rows take as a sign to leave
// the row out. The text carries no zone, so it reads in whatever zone the QDateTime holds.
QString timeText(const std::optional<QDateTime> &when)
{
    return when && when->isValid() ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                   : QString();
}

QJsonValue timeValue(const std::optional<QDateTime> &when)
{
    // Null rather than an empty string, so a reader of the JSON can tell "not known" without
    // parsing.
    return when && when->isValid() ? QJsonValue(timeText(when)) : QJsonValue();
}

// JSON has no way to write NaN or infinity, so those become null like a missing value.
QJsonValue numberValue(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue();
}

QString escaped(const QString &s)
{
    return s.toHtmlEscaped();
}

// The index is the one into newest[]. These words are also the JSON keys and the last part of the
// thumbnail path, so they must agree with the pattern in respond.
const char *channelName(int c)
{
    return c == 0 ? "dia" : "epi";
}

// "found", "not found", "off" or "unknown" (no two Dia images yet).
QString focusWord(const RunFacts &facts, const RunFacts::Position &p)
{
    if (!facts.autofocusOn)
        return QStringLiteral("off");
    if (!p.diaZ || !p.previousDiaZ)
        return QStringLiteral("unknown");
    // Success is inferred from movement: 12.5 followed by 12.75 is "found", 12.5 twice is "not
    // found". The comparison is exact, so the smallest change counts.
    return *p.diaZ != *p.previousDiaZ ? QStringLiteral("found") : QStringLiteral("not found");
}

QString zText(const std::optional<double> &z)
{
    // Eight significant digits: 1234.56789 is shown as 1234.5679.
    return z ? QString::number(*z, 'g', 8) : QString();
}

} // namespace

// The time source is held by reference and must outlive the page. The snapshot callback has to be
// set, since respond calls it unchecked; the thumbnail callback may be empty, and image requests
// then get a 404.
StatusPage::StatusPage(TimeSource &time, Options options, Snapshot snapshot, Thumbnail thumbnail)
    : m_time(time)
    , m_options(std::move(options))
    , m_snapshot(std::move(snapshot))
    , m_thumbnail(std::move(thumbnail))
{}

QByteArray StatusPage::newToken()
{
    quint32 words[4];
    // The system generator draws on the operating system's own random source, not on a seeded
    // sequence that could be worked out from earlier values. Hex output needs no escaping in a
    // cookie or a query.
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

// The loop runs over the longer of the two and reads missing bytes as 0. The length difference is
// noted beforehand, so a token followed by zero bytes still does not match. Two empty values count
// as different, so an empty token matches nothing.
bool StatusPage::sameToken(const QByteArray &a, const QByteArray &b)
{
    // Every byte is compared, whatever the first difference.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : 0;
        const unsigned char y = i < b.size() ? uchar(b[i]) : 0;
        differ |= x ^ y;
    }
    return differ == 0 && !a.isEmpty();
}

// Accepts a name with or without a port. A malformed port refuses the whole header instead of
// being ignored.
bool StatusPage::isOwnHost(const QByteArray &host) const
{
    if (host.isEmpty())
        return false;
    QByteArray name = host.toLower();
    // Without the port: a tunnel may come in on another one.
    if (name.startsWith('[')) {
        // Brackets hold an IPv6 address, whose own colons must not be taken for the port's.
        // "[::1]:8080" has its bracket closing at index 4, leaving ":8080" as the rest and "::1"
        // as the name.
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = name.mid(close + 1);
        if (!rest.isEmpty() && !QRegularExpression(QStringLiteral("^:[0-9]{1,5}$"))
                                     .match(QString::fromLatin1(rest))
                                     .hasMatch())
            return false;
        name = name.mid(1, close - 1);
    } else {
        const qsizetype colon = name.lastIndexOf(':');
        // "localhost:8080" becomes "localhost". "localhost:" is refused because its port is empty.
        if (colon >= 0) {
            const QByteArray port = name.mid(colon + 1);
            if (port.isEmpty() || port.size() > 5
                || !std::all_of(port.begin(), port.end(),
                                [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            name = name.left(colon);
        }
    }
    if (name == "localhost" || name == "127.0.0.1" || name == "::1")
        return true;
    // Compared as addresses, not as text, so different spellings of one IPv6 address agree. A host
    // name other than localhost does not parse as an address and is refused.
    const QHostAddress bound(m_options.bindAddress);
    const QHostAddress asked(QString::fromLatin1(name));
    return !bound.isNull() && !asked.isNull() && bound == asked;
}

// A token bucket shared by all clients. It starts full at 200 and gains 50 a second, so an empty
// one allows a request again after 20 ms and is full after 4 seconds.
bool StatusPage::takeRate()
{
    const qint64 now = m_time.elapsedMs();
    // The first call only sets the starting time; without it the time before that call would be
    // counted from -1.
    if (m_refilledMs < 0)
        m_refilledMs = now;
    m_tokens = std::min<double>(Burst, m_tokens + double(now - m_refilledMs) * PerSecond / 1000.0);
    m_refilledMs = now;
    // The refill time has already moved on, and the fraction earned stays in m_tokens, so refused
    // requests neither lose nor gain time.
    if (m_tokens < 1.0)
        return false;
    m_tokens -= 1.0;
    return true;
}

// Tries the bearer header, then the cookie, then the query. With no token configured everyone who
// passed the Host check is let in.
StatusPage::Access StatusPage::access(const Http::Request &request) const
{
    if (m_options.token.isEmpty())
        return Access::Granted;
    const QByteArray bearer = request.header("authorization");
    // The scheme is matched with its capital B and one space, seven characters in all, which
    // mid(7) skips.
    if (bearer.startsWith("Bearer ") && sameToken(bearer.mid(7).trimmed(), m_options.token))
        return Access::Granted;
    for (const QByteArray &cookie : request.header("cookie").split(';')) {
        const QByteArray c = cookie.trimmed();
        const QByteArray prefix = QByteArray(CookieName) + '=';
        if (c.startsWith(prefix) && sameToken(c.mid(prefix.size()), m_options.token))
            return Access::Granted;
    }
    // Compared without percent-decoding, which is enough for a token in hex. A match is reported
    // apart from the others so that respond redirects instead of serving.
    for (const QByteArray &pair : request.query.split('&')) {
        if (pair.startsWith("token=") && sameToken(pair.mid(6), m_options.token))
            return Access::FromQuery;
    }
    return Access::Refused;
}

// Static, so it takes nothing from the rate limit. If the request line ended within the bound, the
// headers were too long; otherwise the line itself was.
Http::Response StatusPage::tooLarge(bool lineEnded)
{
    return lineEnded ? text(431, "request head too large")
                     : text(414, "request line too long");
}

Http::Response StatusPage::respond(const QByteArray &head)
{
    // Comes before parsing, so malformed and refused requests use up the allowance as well.
    if (!takeRate()) {
        Http::Response r = text(429, "too many requests");
        r.add("Retry-After", "1");
        return r;
    }
    const std::optional<Http::Request> request = Http::parse(head);
    if (!request)
        return text(400, "not a request");
    // Checked before the token, so a foreign host gets the same answer whether or not its token is
    // right.
    if (!isOwnHost(request->header("host")))
        return text(421, "not this page's host");
    // The method is compared exactly, so HEAD and a lower-case "get" are turned away too.
    if (request->method != "GET") {
        Http::Response r = text(405, "only GET");
        r.add("Allow", "GET");
        return r;
    }
    const Access granted = access(*request);
    if (granted == Access::Refused) {
        Http::Response r = text(401, "token needed");
        r.add("WWW-Authenticate", "Bearer");
        return r;
    }
    if (granted == Access::FromQuery) {
        // The token goes into a cookie and out of the address bar and the history.
        Http::Response r = text(303, "see the page");
        r.add("Set-Cookie", QByteArray(CookieName) + '=' + m_options.token
                                + "; HttpOnly; SameSite=Strict; Path=/");
        // The whole query is dropped, not just the token. A browser that refuses the cookie
        // arrives at this path without any token and gets the 401 above.
        r.add("Location", request->path);
        return r;
    }

    const QByteArray &path = request->path;
    if (path == "/") {
        Http::Response r;
        r.type = "text/html; charset=utf-8";
        r.body = html(m_snapshot(), m_time.now());
        return r;
    }
    if (path == "/status.json") {
        Http::Response r;
        r.type = "application/json";
        r.body = json(m_snapshot(), m_time.now());
        return r;
    }
    // Positions run from 1 to 99999 without leading zeros, so toInt cannot fail or overflow.
    // Whether the run has that position is left to the callback, whose empty answer becomes a 404.
    static const QRegularExpression thumb(
        QStringLiteral("^/thumb/([1-9][0-9]{0,4})/(dia|epi)\\.png$"));
    const QRegularExpressionMatch m = thumb.match(QString::fromLatin1(path));
    if (m.hasMatch()) {
        const int position = m.captured(1).toInt();
        const auto channel = m.captured(2) == QLatin1String("dia") ? ZLog::Channel::Dia
                                                                   : ZLog::Channel::Epi;
        QByteArray png = m_thumbnail ? m_thumbnail(position, channel) : QByteArray();
        if (png.isEmpty())
            return text(404, "no such image");
        Http::Response r;
        r.type = "image/png";
        r.body = std::move(png);
        return r;
    }
    return text(404, "not found");
}

// The six top-level keys are there in every state. What depends on the run's files is added only
// once facts exist, so readers must expect base_path or error_lines to be missing before that.
QByteArray StatusPage::json(const RunWatch::Status &s, const QDateTime &now)
{
    QJsonObject run {
        {QStringLiteral("name"), s.name},
        {QStringLiteral("state"), RunWatch::stateName(s.state)},
        {QStringLiteral("pass"), s.passesDone},
        {QStringLiteral("passes"), s.passes},
        {QStringLiteral("pass_under_way"),
         s.passUnderWay ? QJsonValue(*s.passUnderWay) : QJsonValue()},
        {QStringLiteral("started_at"), timeValue(s.startedAt)},
        {QStringLiteral("last_pass_at"), timeValue(s.lastPassAt)},
        {QStringLiteral("next_due"), timeValue(s.nextDue)},
        {QStringLiteral("expected_end"), timeValue(s.expectedEnd)},
        {QStringLiteral("stalled_since"), timeValue(s.stalledSince)},
        {QStringLiteral("stall_after_s"), double(s.stallBoundMs / 1000)},
        {QStringLiteral("resumed_at"),
         s.resumedAt.isEmpty() ? QJsonValue() : QJsonValue(s.resumedAt)},
    };
    QJsonArray positions;
    QJsonArray notes;
    QJsonObject medium{
        {QStringLiteral("switching"), s.mediumSwitch},
        {QStringLiteral("now"), s.mediumNow.isEmpty() ? QJsonValue() : QJsonValue(s.mediumNow)},
        {QStringLiteral("last_switch"), timeValue(s.lastSwitch)},
        {QStringLiteral("next_switch"), timeValue(s.nextSwitch)},
    };
    // With the free space unknown, both free_bytes and enough are null, so "not known" is not
    // mistaken for "not enough".
    QJsonObject disk {
        {QStringLiteral("free_bytes"),
         s.freeBytes ? QJsonValue(double(*s.freeBytes)) : QJsonValue()},
        {QStringLiteral("needed_bytes"), std::round(s.neededBytes)},
        {QStringLiteral("enough"),
         s.freeBytes ? QJsonValue(double(*s.freeBytes) >= s.neededBytes) : QJsonValue()},
    };
    if (s.facts) {
        run.insert(QStringLiteral("base_path"), s.facts->basePath);
        run.insert(QStringLiteral("positions"), s.facts->positionCount);
        for (auto it = s.facts->positions.cbegin(); it != s.facts->positions.cend(); ++it) {
            QJsonObject p{{QStringLiteral("position"), it.key()},
                          {QStringLiteral("focus"), focusWord(*s.facts, *it)}};
            for (int c = 0; c < 2; ++c) {
                const RunFacts::Newest &n = it->newest[size_t(c)];
                // A channel is left out only when it has neither a file nor a Z, so "file" can be
                // an empty string beside a valid "z". A position with neither channel is still
                // listed with its focus word.
                if (n.fileName.isEmpty() && !n.z)
                    continue;
                p.insert(QLatin1String(channelName(c)),
                         QJsonObject{{QStringLiteral("taken"), timeValue(n.taken)},
                                     {QStringLiteral("z"), numberValue(n.z)},
                                     {QStringLiteral("file"), n.fileName},
                                     {QStringLiteral("pass"), n.pass}});
            }
            positions.append(p);
        }
        for (const QString &line : s.facts->notes)
            notes.append(line);
        run.insert(QStringLiteral("error_lines"), double(s.facts->errorLines));
        run.insert(QStringLiteral("warning_lines"), double(s.facts->warningLines));
        if (!s.facts->stateError.isEmpty())
            run.insert(QStringLiteral("state_file_error"), s.facts->stateError);
    }
    const QJsonObject root{
        {QStringLiteral("generated_at"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {QStringLiteral("run"), run},
        {QStringLiteral("positions"), positions},
        {QStringLiteral("medium"), medium},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("disk"), disk},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Draws one line per position into a 720 by 260 picture with a 40 pixel margin, so points fall
// between x 40 and 680 and y 40 and 220. The constants are repeated as text in the SVG head below
// and must change together with it.
QByteArray StatusPage::focusSvg(const RunWatch::Status &s)
{
    constexpr int width = 720;
    constexpr int height = 260;
    constexpr int margin = 40;
    QByteArray out = "<svg width=\"720\" height=\"260\" "
                     "viewBox=\"0 0 720 260\" role=\"img\" aria-label=\"focus against time\">"
                     "<rect width=\"720\" height=\"260\" fill=\"#fff\" stroke=\"#999\"/>";
    if (!s.facts || s.facts->bounds.isEmpty() || s.facts->positions.isEmpty()) {
        out += "<text x=\"20\" y=\"130\" font-size=\"14\">No focus points yet</text></svg>";
        return out;
    }
    const PlotBounds &b = s.facts->bounds;
    // Times are milliseconds since the epoch. At least 1 keeps a plot of a single instant from
    // dividing by zero.
    const double tSpan = std::max(1.0, b.tHigh - b.tLow);
    // A flat focus is drawn across the middle.
    const double zSpan = b.zHigh > b.zLow ? b.zHigh - b.zLow : 1.0;
    // For a constant Z of 10 the scale runs from 9.5 to 10.5, and the line lands at y = 260 - 40 -
    // 0.5 * 180 = 130.
    const double zLow = b.zHigh > b.zLow ? b.zLow : b.zLow - 0.5;
    const int lines = int(s.facts->positions.size());
    // Each line gets an equal share of the points: ten lines get 2000 each, and the share does not
    // go below 8.
    const int each = std::max(8, MostPlotPoints / std::max(1, lines));
    int index = 0;
    for (auto it = s.facts->positions.cbegin(); it != s.facts->positions.cend(); ++it, ++index) {
        const QList<QPointF> &points = it->points;
        if (points.isEmpty())
            continue;
        // Rounded up so that a line stays within its share: 5000 points with a share of 2000 give
        // a stride of 3 and 1667 points drawn.
        const qsizetype stride = std::max<qsizetype>(1, (points.size() + each - 1) / each);
        QByteArray coords;
        for (qsizetype i = 0; i < points.size(); i += stride) {
            const double x = margin + (points[i].x() - b.tLow) / tSpan * (width - 2 * margin);
            // SVG counts y downwards, so the value is subtracted from the bottom edge to put a
            // higher Z higher up.
            const double y =
                height - margin - (points[i].y() - zLow) / zSpan * (height - 2 * margin);
            coords += QByteArray::number(x, 'f', 1) + ',' + QByteArray::number(y, 'f', 1) + ' ';
        }
        // Steps of 137 degrees set neighbouring lines well apart: 0, 137, 274, 51. Positions
        // skipped for having no points still use up an index, so the other lines keep their
        // colours when such a one gets its first point.
        const int hue = int((index * 137) % 360);
        out += "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"hsl("
               + QByteArray::number(hue) + ",70%,40%)\" points=\"" + coords.trimmed()
               + "\"><title>position " + QByteArray::number(it.key()) + "</title></polyline>";
    }
    auto label = [](double x, double y, const QString &t, const char *anchor) {
        return "<text x=\"" + QByteArray::number(x) + "\" y=\"" + QByteArray::number(y)
               + "\" font-size=\"11\" text-anchor=\"" + anchor + "\">"
               + t.toHtmlEscaped().toUtf8() + "</text>";
    };
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(qint64(b.tLow));
    const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(qint64(b.tHigh));
    out += label(margin, height - 12, timeText(t0), "start");
    out += label(width - margin, height - 12, timeText(t1), "end");
    // These two labels stand at the heights of the scale's ends. For a flat focus they show the
    // widened scale, not values that were measured.
    out += label(4, margin, QStringLiteral("Z ") + QString::number(zLow + zSpan, 'g', 6), "start");
    out += label(4, height - margin, QStringLiteral("Z ") + QString::number(zLow, 'g', 6),
                 "start");
    out += "</svg>";
    return out;
}

// Builds the whole page as one string. Text from the run is escaped where it is inserted; the
// state word, used as both CSS class and label, goes in as it is and must match a class in the
// style sheet to get its colour.
QByteArray StatusPage::html(const RunWatch::Status &s, const QDateTime &now)
{
    QString h;
    h += QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<meta http-equiv=\"refresh\" content=\"30\">"
                        "<meta name=\"viewport\" content=\"width=device-width\">");
    h += QStringLiteral("<title>") + escaped(s.name) + QStringLiteral(" - timelapse</title>");
    h += QStringLiteral(
        "<style>body{font-family:sans-serif;margin:1em;background:#f4f4f4;color:#111}"
        "h1{margin:0 0 .3em}.state{font-weight:bold;padding:.1em .4em;border-radius:.2em}"
        ".stalled,.stopped{background:#c33;color:#fff}.running,.resumed{background:#3a3;"
        "color:#fff}.ended{background:#36c;color:#fff}.waiting{background:#999;color:#fff}"
        "dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{color:#555}"
        "dd{margin:0}.grid{display:flex;flex-wrap:wrap;gap:.6em}figure{margin:0;"
        "background:#fff;padding:.3em;border:1px solid #ccc}figure img{display:block;"
        "width:256px;height:auto;background:#000}figcaption{font-size:.8em;max-width:256px}"
        "ul.notes{font-family:monospace;font-size:.85em}</style></head><body>");
    const QString state = RunWatch::stateName(s.state);
    h += QStringLiteral("<h1 id=\"name\">") + escaped(s.name) + QStringLiteral("</h1>");
    // The arg calls bind to the last literal only, so a percent sign in the state word is not
    // taken for a placeholder.
    h += QStringLiteral("<p><span class=\"state ") + state + QStringLiteral("\" id=\"state\">")
         + state + QStringLiteral("</span> <span id=\"pass\">Pass %1 of %2</span>")
                       .arg(s.passesDone)
                       .arg(s.passes);
    if (s.passUnderWay)
        h += QStringLiteral(" (pass %1 under way)").arg(*s.passUnderWay);
    h += QStringLiteral("</p><dl>");
    // Skips empty values, which is how unknown times disappear from the list. Only the value is
    // escaped, so terms must be plain literals.
    auto row = [&h](const QString &term, const QString &value) {
        if (!value.isEmpty())
            h += QStringLiteral("<dt>") + term + QStringLiteral("</dt><dd>")
                + value.toHtmlEscaped() + QStringLiteral("</dd>");
    };
    row(QStringLiteral("Started"), timeText(s.startedAt));
    row(QStringLiteral("Resumed"), s.resumedAt);
    row(QStringLiteral("Last pass"), timeText(s.lastPassAt));
    row(QStringLiteral("Next pass due"), timeText(s.nextDue));
    row(QStringLiteral("Expected end"), timeText(s.expectedEnd));
    row(QStringLiteral("Stalled since"), timeText(s.stalledSince));
    if (s.mediumSwitch) {
        row(QStringLiteral("Medium"), s.mediumNow);
        row(QStringLiteral("Last switch"), timeText(s.lastSwitch));
        row(QStringLiteral("Next switch due"), timeText(s.nextSwitch));
    }
    if (s.freeBytes)
        row(QStringLiteral("Disk"), DiskGuard::sizeText(double(*s.freeBytes))
                                        + QStringLiteral(" free, the passes to come need about ")
                                        + DiskGuard::sizeText(s.neededBytes));
    row(QStringLiteral("Page made"), timeText(now));
    h += QStringLiteral("</dl>");

    if (s.facts) {
        const RunFacts &f = *s.facts;
        h += QStringLiteral("<h2>Positions</h2><div class=\"grid\">");
        // Counts images, not positions looked at. A full page makes 101 requests, itself and 100
        // thumbnails, on each 30-second reload, since nothing is cached; that fits the burst of
        // 200, so raising MostThumbnails means looking at Burst too.
        int shown = 0;
        for (auto it = f.positions.cbegin(); it != f.positions.cend() && shown < MostThumbnails;
             ++it) {
            // Dia is preferred and Epi stands in when there is no Dia file. The choice also goes
            // into the image address, so picture and caption speak of the same channel.
            const int c = it->newest[0].fileName.isEmpty() ? 1 : 0;
            const RunFacts::Newest &n = it->newest[size_t(c)];
            if (n.fileName.isEmpty())
                continue;
            ++shown;
            const QString number = QString::number(it.key());
            h += QStringLiteral("<figure class=\"position\"><img src=\"/thumb/") + number
                 + QStringLiteral("/") + QLatin1String(channelName(c))
                 + QStringLiteral(".png\" alt=\"position ") + number
                 + QStringLiteral("\"><figcaption>Position ") + number + QStringLiteral(" · ")
                 + (c == 0 ? QStringLiteral("Dia ") : QStringLiteral("Epi "))
                 + escaped(timeText(n.taken)) + QStringLiteral(" · Z ") + zText(n.z)
                 + QStringLiteral(" · focus ") + focusWord(f, *it)
                 + QStringLiteral("</figcaption></figure>");
        }
        h += QStringLiteral("</div>");
        // Also true when positions were skipped for want of an image: 12 positions of which 10
        // have one give "10 of 12".
        if (f.positions.size() > shown)
            h += QStringLiteral("<p>%1 of %2 positions shown; all are in "
                                "<a href=\"/status.json\">status.json</a>.</p>")
                     .arg(shown)
                     .arg(f.positions.size());
        // Inserted as markup, unescaped; focusSvg escapes its own labels.
        h += QStringLiteral("<h2>Focus</h2>") + QString::fromUtf8(focusSvg(s));
        h += QStringLiteral("<h2>Errors and warnings</h2>");
        if (f.notes.empty())
            h += QStringLiteral("<p>None.</p>");
        else {
            h += QStringLiteral("<ul class=\"notes\">");
            // Walked backwards, so the last note stored comes first here, while json keeps the
            // stored order.
            for (auto it = f.notes.rbegin(); it != f.notes.rend(); ++it)
                h += QStringLiteral("<li>") + escaped(*it) + QStringLiteral("</li>");
            h += QStringLiteral("</ul>");
        }
    }
    h += QStringLiteral("<p><a href=\"/status.json\">status.json</a></p></body></html>");
    return h.toUtf8();
}
