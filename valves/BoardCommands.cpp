/*
 * Builds the byte sequences sent to the board and turns text into board lines and device names. A
 * write takes two bytes and a set-up three, both naming the port through portLetter(). Nothing
 * here keeps state; text that names no line or port gives nullopt or an empty string.
 */
#include "valves/BoardCommands.h"

#include "common/TextNumber.h"

namespace BoardCommands {

char portLetter(BoardPort port)
{
    return static_cast<char>('A' + static_cast<int>(port));
}

std::uint8_t lineMask(int line)
{
    Q_ASSERT(line >= 1 && line <= linesPerPort);
    return static_cast<std::uint8_t>(1u << (line - 1));
}

QByteArray portWrite(BoardPort port, std::uint8_t mask)
{
    QByteArray bytes;
    bytes.append(portLetter(port));
    bytes.append(static_cast<char>(mask));
    return bytes;
}

QByteArray portSetUp(BoardPort port)
{
    QByteArray bytes;
    bytes.append('!');
    bytes.append(portLetter(port));
    // Appended as a char, since a C string would end at the zero and add nothing.
    bytes.append('\0');
    return bytes;
}

QByteArray setUpAllPorts()
{
    QByteArray bytes;
    for (const BoardPort port : allBoardPorts)
        bytes.append(portSetUp(port));
    return bytes;
}

} // namespace BoardCommands

std::optional<BoardLine> BoardLine::fromValveName(const QString &name)
{
    if (name.size() != 2)
        return std::nullopt;
    const QChar letter = name.at(0);
    const QChar digit = name.at(1);
    if (letter < QLatin1Char('A') || letter > QLatin1Char('C'))
        return std::nullopt;
    if (digit < QLatin1Char('1') || digit > QLatin1Char('8'))
        return std::nullopt;
    return BoardLine{static_cast<BoardPort>(letter.unicode() - 'A'), digit.unicode() - '0'};
}

namespace SerialPortNumber {

int fromText(const QString &text)
{
    return TextNumber::toInt16(TextNumber::numericValue(text));
}

QString deviceForNumber(int number)
{
    if (number < 1 || number > lastNumber)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QString deviceForText(const QString &text)
{
    if (text.startsWith(QLatin1Char('/')))
        return text.trimmed();
    return deviceForNumber(fromText(text));
}

} // namespace SerialPortNumber
