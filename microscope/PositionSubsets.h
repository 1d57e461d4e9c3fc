#pragma once

#include "microscope/PositionList.h"

#include <array>
#include <optional>

// Up to three snapshots of the position list, slots 1 to 3. Each slot keeps copies of
// the records and the four range numbers typed when it was saved (first row, last
// row, first column, last column); nothing reads the ranges back yet.
class PositionSubsets
{
public:
    static constexpr int SlotCount = 3;

    struct Ranges
    {
        double rowFrom = 0;
        double rowTo = 0;
        double columnFrom = 0;
        double columnTo = 0;
    };

    static bool isSlot(int slot) { return slot >= 1 && slot <= SlotCount; }

    // Replaces slot's records with copies of the list's. False for a slot not 1 to 3.
    bool save(int slot, const PositionList &list, const Ranges &ranges);
    // The slot's records; an empty list for a slot never saved or not 1 to 3.
    const PositionList &records(int slot) const;
    std::optional<Ranges> ranges(int slot) const;

private:
    struct Slot
    {
        PositionList records;
        std::optional<Ranges> ranges;
    };

    std::array<Slot, SlotCount> m_slots{};
    PositionList m_none;
};
