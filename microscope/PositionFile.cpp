/*
 * Turns a position list into comma-separated text and such text back into records. For writing,
 * lines() builds the text and LineFile gets it in one call. For reading, BoundedFile fetches the
 * bytes under the size limit and parse() does the rest on bytes alone, so parse() can be used
 * without a file. A failure ends as one line of text for the operator: write() hands it out
 * through a pointer, read() and parse() in the refusal field, and the records are empty whenever
 * that field is set.
 */
#include "microscope/PositionFile.h"

#include "common/BoundedFile.h"
#include "common/LineFile.h"
#include "common/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace {

const QString Header = QStringLiteral("X,Y,Z");
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// A field without the spaces and the one pair of quotes a spreadsheet may put around it.
QByteArray bare(const QByteArray &field)
{
    // The trim also drops the CR that splitting at LF leaves on a line's last field. The second
    // trim, inside the quotes, makes `" 12.5 "` read as 12.5. A lone quote is shorter than two
    // characters and stays, so it fails later as a number.
    QByteArray f = field.trimmed();
    if (f.size() >= 2 && f.startsWith('"') && f.endsWith('"'))
        f = f.mid(1, f.size() - 2).trimmed();
    return f;
}

bool isBlank(const QByteArray &line)
{
    // A spreadsheet writes an empty row of three columns as ",,".
    for (const char c : line) {
        if (c != ',' && c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// Case, outer spaces and quotes do not matter, so `"x", Y ,z` is a header too.
bool isHeader(const QList<QByteArray> &fields)
{
    return fields.size() == 3 && bare(fields[0]).toUpper() == "X"
           && bare(fields[1]).toUpper() == "Y" && bare(fields[2]).toUpper() == "Z";
}

std::optional<double> number(const QByteArray &field)
{
    bool ok = false;
    // Locale-free: a point is the decimal separator whatever the system says.
    const double value = bare(field).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString refusedLine(const QString &shown, const QString &why)
{
    return QStringLiteral("Error: ") + shown + QLatin1Char(' ') + why
           + QStringLiteral("; the list is kept");
}

} // namespace

QString PositionFile::shownName(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString PositionFile::savedName(const QString &chosen)
{
    // Only the last part of the path counts: "stage" becomes "stage.csv", while "run.2" already
    // has the suffix "2" and stays as it is.
    if (!QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + QStringLiteral(".csv");
}

QStringList PositionFile::lines(const QList<Position> &records)
{
    QStringList out;
    out.reserve(records.size() + 1);
    out.append(Header);
    for (const Position &p : records) {
        out.append(NumberText::general(p.x) + QLatin1Char(',') + NumberText::general(p.y)
                   + QLatin1Char(',') + NumberText::general(p.z));
    }
    return out;
}

bool PositionFile::write(const QString &path, const QList<Position> &records, QString *failure)
{
    LineFile file(path);
    // One write of all lines: a full disk leaves an empty file, never a list cut short.
    if (file.create(lines(records)))
        return true;
    // `failure` may be null when the caller needs only the result.
    if (failure)
        *failure = QStringLiteral("Error: cannot write ") + shownName(path) + QStringLiteral(": ")
                   + file.errorString();
    return false;
}

PositionFileContent PositionFile::read(const QString &path)
{
    const QString shown = shownName(path);
    PositionFileContent refused;
    auto cannotRead = [&](const QString &reason) {
        refused.refusal = QStringLiteral("Error: cannot read ") + shown + QStringLiteral(": ")
                          + reason;
        return refused;
    };
    auto tooLarge = [&] {
        refused.refusal =
            refusedLine(shown, QStringLiteral("is over 8 MB, too large for a position list"));
        return refused;
    };
    const BoundedFile::Content file = BoundedFile::read(path, MaxBytes);
    // Tested before ok(), so an oversized file gets its own message and not the general read
    // failure.
    if (file.tooLarge)
        return tooLarge();
    if (!file.ok())
        return cannotRead(file.reason);
    const QByteArray &content = file.bytes;
    return parse(content, shown);
}

PositionFileContent PositionFile::parse(const QByteArray &content, const QString &shownName)
{
    PositionFileContent out;
    auto refuse = [&out, &shownName](const QString &why) {
        // Records read before the bad line are dropped, so a refused result never carries part of
        // a list.
        out.records.clear();
        out.refusal = refusedLine(shownName, why);
        return out;
    };
    const qsizetype start = content.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
    bool headerAllowed = true;
    int lineNumber = 0;
    // Each round takes one line. A last line without LF ends at the end of the content, and a
    // final LF starts no further line because `from` then equals the size.
    for (qsizetype from = start; from < content.size();) {
        qsizetype end = content.indexOf('\n', from);
        if (end < 0)
            end = content.size();
        const QByteArray line = content.mid(from, end - from);
        from = end + 1;
        // Counted before blank lines and the header are skipped, so the number in a refusal
        // matches the row a spreadsheet shows.
        ++lineNumber;
        if (isBlank(line))
            continue;
        const QList<QByteArray> fields = line.split(',');
        // Only the first line that is not blank may be a header; a second "X,Y,Z" further down is
        // refused as not being numbers.
        if (headerAllowed && isHeader(fields)) {
            headerAllowed = false;
            continue;
        }
        headerAllowed = false;
        // Each value is tried only if the one before it was read, so `z` is set only when there
        // are exactly three fields and all are numbers. A quoted decimal comma such as `"1,5",2,3`
        // splits into four fields and is refused.
        const std::optional<double> x = fields.size() == 3 ? number(fields[0]) : std::nullopt;
        const std::optional<double> y = x ? number(fields[1]) : std::nullopt;
        const std::optional<double> z = y ? number(fields[2]) : std::nullopt;
        if (!z) {
            return refuse(QStringLiteral("line ") + QString::number(lineNumber)
                          + QStringLiteral(" is not X,Y,Z numbers"));
        }
        // Checked before the append: record 32767 is still accepted, and one more refuses the
        // file.
        if (out.records.size() == PositionList::MaxCount)
            return refuse(QStringLiteral("holds more than 32767 positions"));
        out.records.append(Position{*x, *y, *z});
    }
    // Loading nothing would empty the list: that is Clear All, not a file chosen.
    if (out.records.isEmpty())
        return refuse(QStringLiteral("holds no positions"));
    return out;
}
