#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A stage position in the microscope's own drive units: stage X, stage Y and focus Z
// (slots 0, 1 and 2), and the name of the place, if it has one ("C7", "chip B ch 3").
struct Position
{
    double x = 0;
    double y = 0;
    double z = 0;
    // None when empty. The initialiser lets {x, y, z} leave it out without a warning.
    QString name = {};

    friend bool operator==(const Position &, const Position &) = default;
};

// The ordered positions an acquisition pass visits, numbered from 1. Records are
// values: appending stores a copy, and a stored record changes only when it is
// replaced as a whole. Entry numbers are 16-bit, so the list holds at most 32767.
class PositionList
{
public:
    static constexpr int MaxCount = 32767;
    // Characters of a name, at most.
    static constexpr int MaxNameLength = 64;

    int count() const { return int(m_records.size()); }
    bool isEmpty() const { return m_records.isEmpty(); }
    bool isFull() const { return count() >= MaxCount; }

    // Entry 1 to count().
    const Position &at(int entry) const;
    const QList<Position> &records() const { return m_records; }

    // False, with the list unchanged, when it is full.
    bool append(const Position &position);
    // Replaces the whole list; false, with the list unchanged, when there are too many.
    bool assign(const QList<Position> &records);
    void replace(int entry, const Position &position);
    void remove(int entry);
    void clear() { m_records.clear(); }

    // The display lines of all records, in list order.
    QStringList lines() const;

    // "X:1520.5  Y:-310  Z:3702.25", and "  Name:C7" after it for a named position.
    static QString listLine(const Position &position);

    // A name as the program keeps it: without the spaces around it.
    static QString cleanName(const QString &name);
    // Why a clean name cannot be a position's ("is longer than 64 characters", "holds a
    // line break or a control character"); empty when it can (no name included).
    static QString nameFault(const QString &name);
    // The name wherever one is shown: its own, or "pos<n>" for position n without one.
    static QString shownName(const Position &position, int number);

private:
    QList<Position> m_records;
};
