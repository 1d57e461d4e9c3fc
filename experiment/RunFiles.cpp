#include "experiment/RunFiles.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace RunFiles {

namespace {

std::optional<int> wholeNumber(QStringView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> realNumber(QStringView text)
{
    QString t = text.trimmed().toString();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ZEntry> parseZLine(QStringView line)
{
    if (line.size() > LongestZLine)
        return std::nullopt;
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
        || (*channel != 0 && *channel != 1))
        return std::nullopt;
    return ZEntry{*pass, *position, *x, *y, *z,
                  *channel == 0 ? ZLog::Channel::Dia : ZLog::Channel::Epi};
}

ZLogFollower::ZLogFollower(QString path)
    : m_path(std::move(path))
{}

bool ZLogFollower::readNew(QVector<ZEntry> *entries, QString *error, qint64 maxBytes)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A log made anew under the same name (a restart with the same base path) is read
    // from its beginning again.
    if (file.size() < m_offset) {
        m_offset = 0;
        ++m_restarts;
    }
    if (!file.seek(m_offset)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.read(maxBytes);
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n", from);
        if (end < 0)
            break;
        const QString line = QString::fromUtf8(bytes.constData() + from, end - from);
        if (auto entry = parseZLine(line))
            entries->append(*entry);
        else if (line != ZLog::headerLine())
            ++m_skipped;
        from = end + 2;
    }
    // A buffer full of bytes without a line end is no Z log line: pass over it rather
    // than read it again for ever.
    if (from == 0 && bytes.size() >= maxBytes) {
        from = bytes.size();
        ++m_skipped;
    }
    m_offset += from;
    return true;
}

std::optional<ImageName> parseImageName(QStringView fileName, QStringView baseName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^_(dia|epi)_pos(\\d{1,9})_t(\\d{8}_\\d{6})\\.tif$"));
    QStringView rest = fileName;
    if (!baseName.isEmpty() && rest.startsWith(baseName)
        && rest.mid(baseName.size()).startsWith(u'_'))
        rest = rest.mid(baseName.size());
    const QRegularExpressionMatch m = pattern.match(rest.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int position = m.capturedView(2).toInt();
    const QDateTime taken = QDateTime::fromString(m.captured(3),
                                                  QStringLiteral("yyyyMMdd_HHmmss"));
    if (position < 1 || !taken.isValid())
        return std::nullopt;
    return ImageName{m.capturedView(1) == u"dia" ? ZLog::Channel::Dia : ZLog::Channel::Epi,
                     position, taken};
}

QVector<MediumSwitch> mediumSwitches(const QStringList &notesLines)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(Initial medium: )?(.*) - (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$"));
    QVector<MediumSwitch> out;
    // The remarks come before the first pass and may hold anything, a date included.
    bool passesBegun = false;
    for (const QString &line : notesLines) {
        if (line.startsWith(QStringLiteral("Start acquisition: ")))
            passesBegun = true;
        if (!passesBegun)
            continue;
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch())
            continue;
        const QDateTime when = QDateTime::fromString(m.captured(3),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (when.isValid())
            out.append(MediumSwitch{when, m.captured(2), m.capturedLength(1) > 0});
    }
    return out;
}

std::optional<QString> basePathOfZLog(const QString &zlogPath)
{
    const QString suffix = ZLog::fileName(QString());
    if (!zlogPath.endsWith(suffix))
        return std::nullopt;
    return zlogPath.left(zlogPath.size() - suffix.size());
}

} // namespace RunFiles
