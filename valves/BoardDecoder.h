#pragma once

#include "valves/BoardCommands.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

// The board's side of the line: turns the bytes it receives back into commands and
// keeps the 24 output lines as the board would set them. Commands may arrive split
// over any number of reads.
class BoardDecoder
{
public:
    struct Command
    {
        enum class Kind { SetUp, Write, Unknown };
        Kind kind = Kind::Unknown;
        BoardPort port = BoardPort::A;
        // The set-up byte or the line mask; for Unknown the stray byte.
        std::uint8_t value = 0;
    };

    // The commands completed by these bytes, in order.
    QList<Command> feed(const QByteArray &bytes);

    std::uint8_t lines(BoardPort port) const { return m_lines[std::size_t(port)]; }

    // One command as a log line: "A <- 0x06", "set-up B 0x00", "unknown byte 0x7a".
    static QString describe(const Command &command);
    // The 24 lines, a set line showing its number: "A .23..... B ........ C 1.......".
    QString linesText() const;

private:
    enum class Expect { Command, SetUpPort, SetUpByte, Mask };

    std::array<std::uint8_t, 3> m_lines{};
    Expect m_expect = Expect::Command;
    BoardPort m_port = BoardPort::A;
};
