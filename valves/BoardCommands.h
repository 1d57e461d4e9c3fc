#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The I/O board's three output ports of eight lines each.
enum class BoardPort { A = 0, B = 1, C = 2 };

inline constexpr std::array<BoardPort, 3> allBoardPorts{BoardPort::A, BoardPort::B, BoardPort::C};
inline constexpr int linesPerPort = 8;

// The board's command set. The board never answers, and commands follow each other on
// the line with no separator, so every command is a fixed number of bytes.
namespace BoardCommands {

// "A", "B" or "C" as the board expects it.
char portLetter(BoardPort port);
// Line n (1..8) of a port is bit n-1 of its mask.
std::uint8_t lineMask(int line);
// Port letter, then the mask byte exactly as given.
QByteArray portWrite(BoardPort port, std::uint8_t mask);
// "!", port letter, 0x00: the only set-up byte the program ever sends.
QByteArray portSetUp(BoardPort port);
// The set-up commands for A, B and C in that order, sent at enable and at disable.
QByteArray setUpAllPorts();

} // namespace BoardCommands

// One board line named by a valve name such as "B7".
struct BoardLine
{
    BoardPort port = BoardPort::A;
    int line = 1;

    // Exact and case-sensitive: "A1" .. "C8" only; "a4" or "A4 " name no line.
    static std::optional<BoardLine> fromValveName(const QString &name);
};

// Which device the port number box selects.
namespace SerialPortNumber {

// The highest serial port number a workstation gives out (COM256).
inline constexpr int lastNumber = 256;

// The leading number of the text as a 16-bit whole number ("2.5" is 2, "COM3" is 0).
int fromText(const QString &text);
// The n-th serial port of this platform: COMn on Windows, /dev/ttyS(n-1) elsewhere.
// Empty for numbers below 1 or above lastNumber, which name no port.
QString deviceForNumber(int number);
// A text beginning with "/" is a device path (USB adapters, pseudo-terminals); any
// other text is read as a port number. Empty when the text names no port.
QString deviceForText(const QString &text);

} // namespace SerialPortNumber
