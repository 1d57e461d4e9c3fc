/*
 * Copies the list and its ranges into a numbered slot and hands them back by that number.
 */
#include "microscope/PositionSubsets.h"

bool PositionSubsets::save(int slot, const PositionList &list, const Ranges &ranges)
{
    if (!isSlot(slot))
        return false;
    Slot &s = m_slots[std::size_t(slot - 1)];
    s.records = list;
    s.ranges = ranges;
    return true;
}

const PositionList &PositionSubsets::records(int slot) const
{
    return isSlot(slot) ? m_slots[std::size_t(slot - 1)].records : m_none;
}

std::optional<PositionSubsets::Ranges> PositionSubsets::ranges(int slot) const
{
    // Also empty for a slot never saved, which tells it apart from one saved with an empty list.
    return isSlot(slot) ? m_slots[std::size_t(slot - 1)].ranges : std::nullopt;
}
