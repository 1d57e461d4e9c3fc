/*
 * Keeps the records in order and translates entry numbers, which start at 1, to indexes, which
 * start at 0. The size limit is kept by append() and assign(), the two ways in which the list can
 * grow.
 */
#include "microscope/PositionList.h"

#include "common/NumberText.h"

const Position &PositionList::at(int entry) const
{
    // The caller must keep to this range: Q_ASSERT is compiled out of release builds.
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
    // Exactly MaxCount records are still accepted.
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
    // Later entries move down by one: after entry 2 is removed, the old entry 3 is entry 2.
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
    return QStringLiteral("X:") + NumberText::general(position.x) + QStringLiteral("  Y:")
           + NumberText::general(position.y) + QStringLiteral("  Z:")
           + NumberText::general(position.z);
}
