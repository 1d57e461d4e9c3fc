/*
 * Turns a list of stage positions into comma-separated text and back. Writing passes the records
 * through lines(), which picks the header and formats each row, and hands all rows to one LineFile
 * call. Reading fetches the bytes under a size limit, gives JSON content to PosFile and sends the
 * rest to parse(), which splits each line with fields(), checks it and gathers records. What
 * parse() returns holds either records or a refusal line, and no state is kept between calls.
 */
#include "microscope/PositionFile.h"

#include "common/BoundedFile.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "microscope/PosFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString Header = QStringLiteral("X,Y,Z");
const QString NamedHeader = QStringLiteral("X,Y,Z,Name");
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The fields of a line as a spreadsheet writes them: a field in quotes may hold commas
// and doubled quotes; spaces around a field go. Nullopt for a quote left open or text
// after a closing quote.
std::optional<QList<QByteArray>> fields(const QByteArray &line)
{
    QList<QByteArray> out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        while (i < n && isSpace(line[i]))
            ++i;
        QByteArray field;
        if (i < n && line[i] == '"') {
            for (++i;; ++i) {
                // Lines are cut at LF before they get here, so a quoted field cannot run on into
                // the next line: the end of the line inside quotes fails it.
                if (i >= n)
                    return std::nullopt;
                if (line[i] == '"') {
                    // Two quotes in a row stand for one inside the field, so "a ""b""" gives a
                    // "b"; a single one closes it.
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
            while (i < n && isSpace(line[i]))
                ++i;
            if (i < n && line[i] != ',')
                return std::nullopt;
            field = field.trimmed();
        } else {
            const qsizetype comma = line.indexOf(',', i);
            const qsizetype end = comma < 0 ? n : comma;
            field = line.mid(i, end - i).trimmed();
            i = end;
        }
        out.append(field);
        if (i >= n)
            return out;
        // A comma at the very end leads to one more round with nothing left, which adds an empty
        // field: 1,2,3, gives four fields, the last empty.
        ++i; // the comma
    }
}

QString quoted(const QString &name)
{
    if (!name.contains(QLatin1Char(',')) && !name.contains(QLatin1Char('"')))
        return name;
    QString out = name;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString nameText(const QByteArray &field)
{
    // The error flag is raised by decode(), so it is read only afterwards. Latin-1 gives every
    // byte a character, so the fallback cannot fail: the bytes E9 74 are no UTF-8 and become "ét".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(field);
    return utf8.hasError() ? QString::fromLatin1(field) : text;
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

// The columns a header line names, 3 or 4; 0 for a line that is no header.
int headerColumns(const QList<QByteArray> &fields)
{
    if (fields.size() != 3 && fields.size() != 4)
        return 0;
    if (fields[0].toUpper() != "X" || fields[1].toUpper() != "Y" || fields[2].toUpper() != "Z")
        return 0;
    if (fields.size() == 4 && fields[3].toUpper() != "NAME")
        return 0;
    return int(fields.size());
}

std::optional<double> number(const QByteArray &field)
{
    bool ok = false;
    // Locale-free: a point is the decimal separator whatever the system says.
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString PositionFile::refusedLine(const QString &shown, const QString &why)
{
    return QStringLiteral("Error: ") + shown + QLatin1Char(' ') + why
           + QStringLiteral("; the list is kept");
}

QString PositionFile::shownName(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString PositionFile::savedName(const QString &chosen)
{
    // Only the text after the last dot of the file name counts: run becomes run.csv, while run.2
    // has the suffix 2 and stays as it is.
    if (!QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + QStringLiteral(".csv");
}

QStringList PositionFile::lines(const QList<Position> &records)
{
    // One named record gives every row the fourth column. A C7 at 1, 2, 3 followed by a nameless
    // 4, 5, 6 gives the rows 1,2,3,C7 and 4,5,6, with an empty last field, which parse() reads
    // back as no name.
    const bool named = std::any_of(records.cbegin(), records.cend(),
                                   [](const Position &p) { return !p.name.isEmpty(); });
    QStringList out;
    out.reserve(records.size() + 1);
    out.append(named ? NamedHeader : Header);
    for (const Position &p : records) {
        QString line = NumberText::exact(p.x) + QLatin1Char(',') + NumberText::exact(p.y)
                       + QLatin1Char(',') + NumberText::exact(p.z);
        if (named)
            line += QLatin1Char(',') + quoted(p.name);
        out.append(line);
    }
    return out;
}

bool PositionFile::write(const QString &path, const QList<Position> &records, QString *failure)
{
    LineFile file(path);
    // One write of all lines: a full disk leaves an empty file, never a list cut short.
    if (file.create(lines(records)))
        return true;
    if (failure)
        *failure = QStringLiteral("Error: cannot write ") + shownName(path) + QStringLiteral(": ")
                   + file.errorString();
    return false;
}

PositionFileContent PositionFile::read(const QString &path, const StageUnits &units)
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
    if (file.tooLarge)
        return tooLarge();
    if (!file.ok())
        return cannotRead(file.reason);
    const QByteArray &content = file.bytes;
    // Only this branch uses the units: numbers from comma-separated text are taken as they stand,
    // and inMicrometres stays false.
    if (PosFile::looksLikePos(content))
        return PosFile::parse(content, shown, units);
    return parse(content, shown);
}

PositionFileContent PositionFile::parse(const QByteArray &content, const QString &shownName)
{
    PositionFileContent out;
    auto refuse = [&out, &shownName](const QString &why) {
        // Records gathered before the bad line go too, so a refusal never carries part of a list.
        out.records.clear();
        out.refusal = refusedLine(shownName, why);
        return out;
    };
    const qsizetype start = content.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
    bool headerAllowed = true;
    int columns = 3;
    int lineNumber = 0;
    for (qsizetype from = start; from < content.size();) {
        qsizetype end = content.indexOf('\n', from);
        if (end < 0)
            end = content.size();
        const QByteArray line = content.mid(from, end - from);
        from = end + 1;
        // Blank lines are counted as well, so the number in a refusal is the one an editor shows.
        ++lineNumber;
        if (isBlank(line))
            continue;
        const QString at = QStringLiteral("line ") + QString::number(lineNumber);
        const std::optional<QList<QByteArray>> f = fields(line);
        // Only the first line that is not blank can be a header. Without one, columns stays 3 and
        // a row with a name, 1,2,3,C7, is refused.
        if (headerAllowed && f && headerColumns(*f) != 0) {
            headerAllowed = false;
            columns = headerColumns(*f);
            continue;
        }
        headerAllowed = false;
        // A row may leave out the Name column (a spreadsheet ends a row at its last cell).
        const bool shaped = f && (f->size() == 3 || (columns == 4 && f->size() == 4));
        // Each number is tried only if the one before it was good, so z alone tells whether the
        // shape and all three numbers hold, and f is not dereferenced when fields() gave nothing.
        const std::optional<double> x = shaped ? number(f->at(0)) : std::nullopt;
        const std::optional<double> y = x ? number(f->at(1)) : std::nullopt;
        const std::optional<double> z = y ? number(f->at(2)) : std::nullopt;
        if (!z)
            return refuse(at + QStringLiteral(" is not X,Y,Z numbers"));
        const QString name =
            f->size() == 4 ? PositionList::cleanName(nameText(f->at(3))) : QString();
        if (const QString fault = PositionList::nameFault(name); !fault.isEmpty())
            return refuse(at + QStringLiteral(" has a name that ") + fault);
        // Checked before the append: record 32767 is still taken, and the next row refuses the
        // file.
        if (out.records.size() == PositionList::MaxCount)
            return refuse(QStringLiteral("holds more than 32767 positions"));
        out.records.append(Position{*x, *y, *z, name});
    }
    // Loading nothing would empty the list: that is Clear All, not a file chosen.
    if (out.records.isEmpty())
        return refuse(QStringLiteral("holds no positions"));
    return out;
}
