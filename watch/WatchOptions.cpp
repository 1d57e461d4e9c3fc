/*
 * Declares the command line's options and turns the parsed text into a WatchOptions that is
 * complete or not returned at all. Both halves share the option names below, so a name changes in
 * one place. Checking stops at the first fault, whose reason goes to the caller. Later checks rest
 * on earlier ones: the bind address needs the page's port, and the last test needs both outputs
 * settled.
 */
#include "watch/WatchOptions.h"

#include "common/PrivateFile.h"
#include "common/ProgramPaths.h"
#include "watch/Webhook.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

const QString NotifyName = QStringLiteral("notify");
const QString NotifyFileName = QStringLiteral("notify-url-file");
const QString PageName = QStringLiteral("page");
const QString BindName = QStringLiteral("page-bind");
const QString HomeName = QStringLiteral("home");
const QString LookName = QStringLiteral("look-every");
const QString MarginName = QStringLiteral("stall-margin");
const QString LingerName = QStringLiteral("linger");

// Takes a decimal whole number within least and most, both included. Text that is empty, has a
// fraction or overflows 64 bits fails the conversion and gives nullopt, just as a number out of
// range does: with 1 and 65535, "65535" passes and "0", "65536" and "80.5" do not.
std::optional<qint64> wholeNumber(const QString &text, qint64 least, qint64 most)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < least || n > most)
        return std::nullopt;
    return n;
}

} // namespace

void WatchOptions::addOptions(QCommandLineParser &parser)
{
    parser.addPositionalArgument(
        QStringLiteral("BASE"),
        QStringLiteral("The experiment base path of the run to watch (its notes file is "
                       "BASE_info.txt)."));
    parser.addOption(QCommandLineOption(
        NotifyName,
        QStringLiteral("Post a short JSON message {\"text\": ...} to this webhook URL at the "
                       "run's start, end, errors, stall and disk warning. Seen by every user "
                       "of this computer in the process list: prefer --notify-url-file."),
        QStringLiteral("URL")));
    parser.addOption(QCommandLineOption(
        NotifyFileName,
        QStringLiteral("Read the webhook URL from the first line of FILE, which only its "
                       "owner may read (mode 0600)."),
        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(
        PageName, QStringLiteral("Serve the read-only status page on PORT, on 127.0.0.1."),
        QStringLiteral("PORT")));
    parser.addOption(QCommandLineOption(
        BindName,
        QStringLiteral("Serve the page on ADDR instead of 127.0.0.1; every request then needs "
                       "the token written to HOME/watch/page-token."),
        QStringLiteral("ADDR")));
    parser.addOption(QCommandLineOption(
        HomeName,
        QStringLiteral("The program's home folder (default: %1): its record of the last "
                       "experiment, and watch/ with this watcher's log and the page's token.")
            .arg(QDir::toNativeSeparators(ProgramPaths::defaultHome())),
        QStringLiteral("DIR")));
    // The defaults are given to the parser as text, so value() gives "2000" when the option is
    // absent and fromParser puts it through the same range check as a typed value. The margin and
    // linger options work alike. These texts, not the initial values in WatchOptions, decide what
    // fromParser returns, so keep the two in step.
    parser.addOption(QCommandLineOption(
        LookName, QStringLiteral("Look at the run's files every MS milliseconds (default 2000)."),
        QStringLiteral("MS"), QStringLiteral("2000")));
    parser.addOption(QCommandLineOption(
        MarginName,
        QStringLiteral("A stall is a silence of twice the shortest channel period plus S "
                       "seconds (default 120)."),
        QStringLiteral("S"), QStringLiteral("120")));
    parser.addOption(QCommandLineOption(
        LingerName,
        QStringLiteral("Keep the page up S seconds after the run's end was told (default 0)."),
        QStringLiteral("S"), QStringLiteral("0")));
}

std::optional<WatchOptions> WatchOptions::fromParser(const QCommandLineParser &parser,
                                                     QString *error)
{
    // Each refusal goes through here, so a nullopt comes with a reason. The pointer is written
    // without a test and must not be null.
    auto fail = [error](const QString &why) -> std::optional<WatchOptions> {
        *error = why;
        return std::nullopt;
    };
    WatchOptions o;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return fail(QStringLiteral("name one run: timelapse-watch BASE"));
    // Made absolute against the current folder, because Watcher names the run's lock by a hash of
    // this path: "run" given inside /data and "/data/run" must lead to the same lock.
    o.basePath = QFileInfo(positional.front()).absoluteFilePath();
    o.home = QDir(parser.isSet(HomeName) ? parser.value(HomeName) : ProgramPaths::defaultHome())
                 .absolutePath();

    if (parser.isSet(NotifyName) && parser.isSet(NotifyFileName))
        return fail(QStringLiteral("--notify and --notify-url-file: one of them"));
    QString url;
    if (parser.isSet(NotifyName))
        url = parser.value(NotifyName);
    if (parser.isSet(NotifyFileName)) {
        QString why;
        const std::optional<QString> line =
            PrivateFile::readFirstLine(parser.value(NotifyFileName), &why);
        if (!line)
            return fail(why);
        url = *line;
        if (url.isEmpty())
            return fail(parser.value(NotifyFileName) + QStringLiteral(" holds no URL"));
    }
    if (!url.isEmpty()) {
        // Strict parsing does not repair bad characters: such a URL becomes invalid, and
        // Webhook::fault then refuses it.
        const QUrl parsed(url, QUrl::StrictMode);
        // The URL itself is not repeated: it may hold the hook's secret.
        if (const QString fault = Webhook::fault(parsed); !fault.isEmpty())
            return fail(QStringLiteral("the webhook URL cannot be used: ") + fault);
        o.notify = parsed;
    }

    if (parser.isSet(PageName)) {
        // Port 0 is refused, as it would let the system pick one. The range also makes the cast to
        // quint16 lossless.
        const std::optional<qint64> port = wholeNumber(parser.value(PageName), 1, 65535);
        if (!port)
            return fail(QStringLiteral("--page: a port from 1 to 65535"));
        o.pagePort = quint16(*port);
    }
    if (parser.isSet(BindName)) {
        // Relies on the page option having been read just above.
        if (!o.pagePort)
            return fail(QStringLiteral("--page-bind without --page"));
        const QHostAddress address(parser.value(BindName));
        if (address.isNull())
            return fail(QStringLiteral("--page-bind: an IP address, such as 192.168.1.20"));
        o.pageBind = address;
    }
    const std::optional<qint64> look = wholeNumber(parser.value(LookName), 50, 600000);
    if (!look)
        return fail(QStringLiteral("--look-every: 50 to 600000 ms"));
    o.lookEvery = std::chrono::milliseconds(*look);
    // Given in seconds but kept in milliseconds: "90" becomes 90000 ms. The upper limit is 7 * 24
    // * 3600 = 604800 s, a week.
    const std::optional<qint64> margin = wholeNumber(parser.value(MarginName), 0, 7 * 24 * 3600);
    if (!margin)
        return fail(QStringLiteral("--stall-margin: 0 to 604800 s"));
    o.stallMargin = std::chrono::seconds(*margin);
    const std::optional<qint64> linger = wholeNumber(parser.value(LingerName), 0, 24 * 3600);
    if (!linger)
        return fail(QStringLiteral("--linger: 0 to 86400 s"));
    o.linger = std::chrono::seconds(*linger);
    // Comes last because it needs the outcome of the options above: without a webhook or a page,
    // nobody would be told anything.
    if (!o.notify && !o.pagePort)
        return fail(QStringLiteral("nothing to do: --notify, --notify-url-file or --page"));
    return o;
}
