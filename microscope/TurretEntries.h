#pragma once

#include <QString>
#include <QStringList>

// The microscope's selectors as the operator sees them: entry i (counted from 1) of a
// turret's list stands for the turret's slot i; the lens has no turret, its entries are
// a note for the notes file. Each selector shows its caption until a slot is read.
namespace TurretEntries {

inline const QStringList &filterBlocks()
{
    static const QStringList entries = {QStringLiteral("DAPI"), QStringLiteral("GFP"),
                                        QStringLiteral("Cy3"),  QStringLiteral("Cy5"),
                                        QStringLiteral("empty"), QStringLiteral("empty")};
    return entries;
}

inline const QStringList &objectives()
{
    static const QStringList entries = {QStringLiteral("4x"),      QStringLiteral("20x"),
                                        QStringLiteral("empty"),   QStringLiteral("60x oil"),
                                        QStringLiteral("100x oil"), QStringLiteral("empty")};
    return entries;
}

inline const QStringList &lightPaths()
{
    static const QStringList entries = {QStringLiteral("Eye"), QStringLiteral("L100"),
                                        QStringLiteral("R100"), QStringLiteral("B100")};
    return entries;
}

inline const QStringList &lenses()
{
    static const QStringList entries = {QStringLiteral("1.5x ON"), QStringLiteral("1.5x OFF")};
    return entries;
}

inline QString filterBlockCaption()
{
    return QStringLiteral("Filter block");
}

inline QString nosepieceCaption()
{
    return QStringLiteral("Nose piece");
}

inline QString lightPathCaption()
{
    return QStringLiteral("Light path");
}

inline QString lensCaption()
{
    return QStringLiteral("1.5x Lens");
}

// What a selector shows for the slot its turret reported: the slot's entry, or the
// slot's number when the list has no such entry.
inline QString shownFor(const QStringList &entries, int slot)
{
    if (slot >= 1 && slot <= entries.size())
        return entries.at(slot - 1);
    return QStringLiteral("slot ") + QString::number(slot);
}

} // namespace TurretEntries
