/*
 * Turns the text and file names a run leaves on disk back into values: Z log lines, image names,
 * and the dated lines of the notes file. The parsers of a single line or name keep no state and
 * give nullopt for whatever does not fit as a whole. The followers and readers do keep state, so
 * they must be given one file's lines in file order. For the Z log, readChunk fetches bytes,
 * readNew in the header cuts them into lines and moves the offset on, and parseZLine makes the
 * entries.
 */
#include "experiment/RunFiles.h"

#include "common/BoundedFile.h"
#include "microscope/PositionList.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace RunFiles {

namespace {

std::optional<int> wholeNumber(QStringView text)
{
    // An empty field, a fraction such as "2.0" and a number too large for an int all clear ok, so
    // none of them passes as 0.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// No drive reads beyond this, in any unit: a larger number in a record is damage, and
// would stretch a plot's range past what can be drawn.
constexpr double LargestCoordinate = 1e15;

std::optional<double> realNumber(QStringView text)
{
    QString t = text.trimmed().toString();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > LargestCoordinate)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ZEntry> parseZLine(QStringView line)
{
    if (line.size() > LongestZLine)
        return std::nullopt;
    // The line begins with the separator, so " ; 2 ; 3 ; 10,5 ; 20 ; 7 ; 1" splits into an empty
    // field 0 and six values: pass 2, position 3, X 10.5, Y 20, Z 7, channel 1 (Epi).
    const QList<QStringView> fields = line.split(QStringLiteral(" ; "));
    if (fields.size() != 7 || !fields[0].trimmed().isEmpty())
        return std::nullopt;
    const auto pass = wholeNumber(fields[1]);
    const auto position = wholeNumber(fields[2]);
    const auto x = realNumber(fields[3]);
    const auto y = realNumber(fields[4]);
    const auto z = realNumber(fields[5]);
    const auto channel = wholeNumber(fields[6]);
    if (!pass || !position || !x || !y || !z || !channel || *position < 1
        || *position > PositionList::MaxCount || (*channel != 0 && *channel != 1))
        return std::nullopt;
    return ZEntry{*pass, *position, *x, *y, *z,
                  *channel == 0 ? ZLog::Channel::Dia : ZLog::Channel::Epi};
}

LineFollower::LineFollower(QString path, int longestLine)
    : m_path(std::move(path))
    , m_longestLine(longestLine)
{}

// Opens the file anew at each call, so a file replaced under the same name is noticed. It never
// moves m_offset forward: readNew does that once it knows where the last whole line ended, and so
// a torn line is fetched again next time.
bool LineFollower::readChunk(QByteArray *bytes, QString *error, qint64 maxBytes)
{
    BoundedFile::File file;
    if (const BoundedFile::Status opened = file.open(m_path); !opened.ok()) {
        if (error)
            *error = opened.reason;
        return false;
    }
    m_size = file.size();
    // A file made anew under the same name (a restart with the same base path) is read
    // from its beginning again.
    if (m_size < m_offset) {
        m_offset = 0;
        // The overlong line belonged to the old contents; with the flag left set, the first line
        // of the new file would be passed over.
        m_inLongLine = false;
        ++m_restarts;
    }
    BoundedFile::Content chunk = file.readAt(m_offset, maxBytes);
    if (!chunk.ok() && error)
        *error = chunk.reason;
    *bytes = std::move(chunk.bytes);
    // A full chunk with more behind it is not the end: from offset 0, 100 bytes of a 250-byte file
    // leave this false. A failed read counts as the end, so a caller looping until caughtUp()
    // stops.
    m_reachedEnd = !chunk.ok() || bytes->size() < maxBytes
                   || m_offset + bytes->size() >= m_size;
    return chunk.ok();
}

ZLogFollower::ZLogFollower(QString path)
    : m_lines(std::move(path), LongestZLine)
{}

bool ZLogFollower::readNew(QVector<ZEntry> *entries, QString *error, qint64 maxBytes)
{
    // Entries are appended to what the caller's vector already holds. The header line gives no
    // entry either, but is told apart here so that it does not count as skipped.
    return m_lines.readNew(
        [this, entries](const QString &line) {
            if (auto entry = parseZLine(line))
                entries->append(*entry);
            else if (line != ZLog::headerLine())
                m_lines.countSkipped();
        },
        error, maxBytes);
}

namespace {

// The digits of text as a number; -1 when any is no digit.
qint64 digits(std::string_view text)
{
    // Empty text gives 0 and there is no overflow check; parseImageStamp passes between 1 and 9
    // characters, which a qint64 holds easily.
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<ImageStamp> parseImageStamp(std::string_view name, std::string_view baseName)
{
    ImageStamp out;
    // The underscore must follow the base name, or "exp1" would claim the images of "exp10". It is
    // not removed with the base, so names with and without the prefix both go on from "_dia_pos"
    // or "_epi_pos".
    if (!baseName.empty() && startsWith(name, baseName)
        && startsWith(name.substr(baseName.size()), "_")) {
        name.remove_prefix(baseName.size());
        out.prefixed = true;
    }
    // "_dia_pos" digits "_t" 8 digits "_" 6 digits ".tif"
    if (startsWith(name, "_dia_pos"))
        out.channel = ZLog::Channel::Dia;
    else if (startsWith(name, "_epi_pos"))
        out.channel = ZLog::Channel::Epi;
    else
        return std::nullopt;
    name.remove_prefix(8);
    constexpr std::string_view tail = "_t00000000_000000.tif";
    // The tail has a fixed length, so whatever precedes it is the position, here held to 1 to 9
    // characters. This also makes rest exactly as long as tail, which the fixed indexes below rely
    // on.
    if (name.size() <= tail.size() || name.size() > tail.size() + 9)
        return std::nullopt;
    const std::string_view number = name.substr(0, name.size() - tail.size());
    const std::string_view rest = name.substr(number.size());
    if (!startsWith(rest, "_t") || rest[10] != '_' || rest.substr(17) != ".tif")
        return std::nullopt;
    const qint64 position = digits(number);
    const qint64 date = digits(rest.substr(2, 8));
    const qint64 time = digits(rest.substr(11, 6));
    if (position < 1 || position > PositionList::MaxCount || date < 0 || time < 0)
        return std::nullopt;
    // Decimal places are taken apart by division: 20110307 gives year 2011, month 3 and day 7; a
    // time of 140509 gives 14, 5 and 9 in the same way.
    const int year = int(date / 10000);
    const int month = int(date / 100 % 100);
    const int day = int(date % 100);
    if (!QDate::isValid(year, month, day) || !QTime::isValid(int(time / 10000),
                                                             int(time / 100 % 100),
                                                             int(time % 100), 0))
        return std::nullopt;
    out.position = int(position);
    // Six decimal places make room for the time: 20110307 and 140509 become 20110307140509.
    // Comparing two stamps as numbers thus compares their times.
    out.stamp = date * 1000000 + time;
    return out;
}

QDateTime stampTime(qint64 stamp)
{
    const qint64 date = stamp / 1000000;
    const qint64 time = stamp % 1000000;
    return QDateTime(QDate(int(date / 10000), int(date / 100 % 100), int(date % 100)),
                     QTime(int(time / 10000), int(time / 100 % 100), int(time % 100)));
}

// Builds the form parseImageStamp reads. The padding restores zeros the number has lost: a time of
// 90509 is written "090509", without which the fixed-length tail would not match.
QString imageFileName(const QString &baseName, bool prefixed, ZLog::Channel channel,
                      int position, qint64 stamp)
{
    const qint64 date = stamp / 1000000;
    const qint64 time = stamp % 1000000;
    return (prefixed ? baseName : QString())
           + (channel == ZLog::Channel::Dia ? QStringLiteral("_dia_pos")
                                             : QStringLiteral("_epi_pos"))
           + QString::number(position) + QStringLiteral("_t")
           + QStringLiteral("%1").arg(date, 8, 10, QLatin1Char('0')) + QLatin1Char('_')
           + QStringLiteral("%1").arg(time, 6, 10, QLatin1Char('0'))
           + QStringLiteral(".tif");
}

std::optional<ImageName> parseImageName(QStringView fileName, QStringView baseName)
{
    // Both names are encoded alike because they are compared byte by byte. The views point into
    // these two arrays, which must live until the parse returns.
    const QByteArray name = fileName.toUtf8();
    const QByteArray base = baseName.toUtf8();
    const auto stamp = parseImageStamp(std::string_view(name.constData(), size_t(name.size())),
                                       std::string_view(base.constData(), size_t(base.size())));
    if (!stamp)
        return std::nullopt;
    const QDateTime taken = stampTime(stamp->stamp);
    if (!taken.isValid())
        return std::nullopt;
    return ImageName{stamp->channel, stamp->position, taken};
}

bool PauseReader::take(const QString &line)
{
    static const QRegularExpression paused(
        QStringLiteral("^Paused - (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$"));
    // The space after the date is part of the pattern: a "Continued" line ending right at its date
    // is not taken, whereas a "Paused" line must end there.
    static const QRegularExpression continued(
        QStringLiteral("^Continued - (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) "));
    const bool begins = line.startsWith(QStringLiteral("Paused - "));
    const QRegularExpressionMatch m = (begins ? paused : continued).match(line);
    if (!m.hasMatch())
        return false;
    const QDateTime when =
        QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return false;
    if (begins) {
        if (m_pauses.size() >= MostPauses)
            m_pauses.removeFirst();
        m_pauses.append(PauseSpan{when, std::nullopt});
        return true;
    }
    // A "Continued" line counts only while the newest pause is open; with none recorded, or the
    // last already ended, it changes nothing.
    if (m_pauses.isEmpty() || m_pauses.last().to)
        return false;
    m_pauses.last().to = when;
    return true;
}

bool MediumSwitchReader::take(const QString &line)
{
    // The name is matched greedily up to the last date, so it may itself hold " - ": "A - B -
    // 2011-03-07 14:05:09" names the medium "A - B".
    static const QRegularExpression dated(
        QStringLiteral("^(Initial medium: )?(.*) - (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$"));
    static const QRegularExpression subsets(
        QStringLiteral("^Sub [123](, [23])?( & [23])? switched$"));
    static const QRegularExpression medium(QStringLiteral("^Medium ([12]): (.*) - [^-]* min$"));
    // The flag holds for just one line: each call clears it, and only a subset line sets it again
    // for the next.
    const bool afterSubsetLine = std::exchange(m_afterSubsetLine, false);
    if (!m_passesBegun) {
        // The remarks come before the first pass and may hold anything, a date included.
        if (line.startsWith(QStringLiteral("Start acquisition: "))) {
            m_passesBegun = true;
        } else if (const auto m = medium.match(line); m.hasMatch()) {
            (m.capturedView(1) == u"1" ? m_medium1 : m_medium2) = m.captured(2);
        }
        return false;
    }
    if (subsets.match(line).hasMatch()) {
        m_afterSubsetLine = true;
        return false;
    }
    const QRegularExpressionMatch m = dated.match(line);
    if (!m.hasMatch())
        return false;
    const bool initial = m.capturedLength(1) > 0;
    const QString name = m.captured(2);
    // A medium not named at the top leaves its member empty, so an empty name must not count as a
    // match.
    const bool known = !name.isEmpty() && (name == m_medium1 || name == m_medium2);
    if (!initial && !afterSubsetLine && !known)
        return false;
    const QDateTime when = QDateTime::fromString(m.captured(3),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return false;
    if (m_switches.size() >= MostSwitches) {
        // The oldest goes first, so the list stays in the order read and never exceeds
        // MostSwitches.
        m_switches.removeFirst();
        ++m_dropped;
    }
    m_switches.append(MediumSwitch{when, name, initial});
    return true;
}

QVector<MediumSwitch> mediumSwitches(const QStringList &notesLines)
{
    MediumSwitchReader reader;
    for (const QString &line : notesLines)
        reader.take(line);
    return reader.switches();
}

std::optional<QString> basePathOfZLog(const QString &zlogPath)
{
    // The suffix comes from ZLog::fileName with an empty base, so the naming rule is not written
    // out a second time here.
    const QString suffix = ZLog::fileName(QString());
    if (!zlogPath.endsWith(suffix))
        return std::nullopt;
    return zlogPath.left(zlogPath.size() - suffix.size());
}

} // namespace RunFiles
