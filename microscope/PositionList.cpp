/*
 * Stores positions by entry numbers that start at 1, so the methods taking an entry subtract one
 * to reach the record. append() and assign() test the size limit and return false; entry numbers
 * are only asserted. Names are stored unchecked, so code that takes one in must run cleanName()
 * and then nameFault() first, as PositionFile::parse() does.
 */
#include "microscope/PositionList.h"

#include "common/NumberText.h"

namespace {

// A name goes on one line of a list, a file and a thumbnail: no line breaks, no
// controls, no unpaired surrogates, and none of the format characters that turn the
// text around it. The joiners stay, for the scripts and symbols that need them.
bool printable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    case QChar::Other_Format:
        // Zero-width non-joiner and joiner. Others of this category, such as the right-to-left
        // override U+202E, are refused.
        return c == U'\u200C' || c == U'\u200D';
    default:
        return true;
    }
}

} // namespace

const Position &PositionList::at(int entry) const
{
    // Q_ASSERT checks nothing in a usual release build, so callers must keep the entry in range
    // themselves.
    Q_ASSERT(entry >= 1 && entry <= count());
    return m_records.at(entry - 1);
}

bool PositionList::append(const Position &position)
{
    if (isFull())
        return false;
    m_records.append(position);
    return true;
}

bool PositionList::assign(const QList<Position> &records)
{
    if (records.size() > MaxCount)
        return false;
    m_records = records;
    return true;
}

void PositionList::replace(int entry, const Position &position)
{
    Q_ASSERT(entry >= 1 && entry <= count());
    m_records[entry - 1] = position;
}

void PositionList::remove(int entry)
{
    Q_ASSERT(entry >= 1 && entry <= count());
    m_records.removeAt(entry - 1);
}

QStringList PositionList::lines() const
{
    QStringList out;
    out.reserve(m_records.size());
    for (const Position &p : m_records)
        out.append(listLine(p));
    return out;
}

QString PositionList::listLine(const Position &position)
{
    QString line = QStringLiteral("X:") + NumberText::general(position.x)
                   + QStringLiteral("  Y:") + NumberText::general(position.y)
                   + QStringLiteral("  Z:") + NumberText::general(position.z);
    if (!position.name.isEmpty())
        line += QStringLiteral("  Name:") + position.name;
    return line;
}

QString PositionList::cleanName(const QString &name)
{
    return name.trimmed();
}

QString PositionList::nameFault(const QString &name)
{
    const QString control = QStringLiteral("holds a line break or a control character");
    qsizetype characters = 0;
    for (qsizetype i = 0; i < name.size(); ++i, ++characters) {
        const QChar c = name[i];
        char32_t code = c.unicode();
        // A surrogate pair is read as one character and counted once, so 64 emoji pass though they
        // fill 128 QChars. A lone surrogate keeps its own code, which printable() refuses.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, name[++i]);
        if (!printable(code))
            return control;
    }
    // Reached only when every character is printable: a name with both faults is told about the
    // control character.
    if (characters > MaxNameLength)
        return QStringLiteral("is longer than ") + QString::number(MaxNameLength)
               + QStringLiteral(" characters");
    return {};
}

QString PositionList::shownName(const Position &position, int number)
{
    if (!position.name.isEmpty())
        return position.name;
    return QStringLiteral("pos") + QString::number(number);
}
