/*
 * Decodes the board's byte stream with a small state machine. feed() takes one byte at a time:
 * m_expect says what that byte stands for and m_port remembers the port letter. Both survive
 * between calls, so a command split over two reads is completed by the second. Only a finished
 * write changes m_lines, which linesText() renders.
 */
#include "valves/BoardDecoder.h"

namespace {

bool isPortLetter(char byte)
{
    return byte >= 'A' && byte <= 'C';
}

QString hexByte(std::uint8_t value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

QList<BoardDecoder::Command> BoardDecoder::feed(const QByteArray &bytes)
{
    QList<Command> commands;
    for (const char byte : bytes) {
        // Plain char may be signed, so a mask such as 0x80 is made unsigned before it is stored or
        // printed.
        const auto value = static_cast<std::uint8_t>(byte);
        switch (m_expect) {
        case Expect::Command:
            if (byte == '!') {
                m_expect = Expect::SetUpPort;
            } else if (isPortLetter(byte)) {
                m_port = static_cast<BoardPort>(byte - 'A');
                m_expect = Expect::Mask;
            } else {
                commands.append({Command::Kind::Unknown, BoardPort::A, value});
            }
            break;
        case Expect::SetUpPort:
            if (isPortLetter(byte)) {
                m_port = static_cast<BoardPort>(byte - 'A');
                m_expect = Expect::SetUpByte;
            } else {
                // The byte is used up, not tried again as the start of a command: "!!" gives one
                // Unknown 0x21 and the next byte starts afresh.
                commands.append({Command::Kind::Unknown, BoardPort::A, value});
                m_expect = Expect::Command;
            }
            break;
        case Expect::SetUpByte:
            commands.append({Command::Kind::SetUp, m_port, value});
            m_expect = Expect::Command;
            break;
        case Expect::Mask:
            // Any value is data here, even 0x21 or 0x41, which in the Command state would read as
            // "!" or "A".
            m_lines[std::size_t(m_port)] = value;
            commands.append({Command::Kind::Write, m_port, value});
            m_expect = Expect::Command;
            break;
        }
    }
    return commands;
}

QString BoardDecoder::describe(const Command &command)
{
    const QChar letter = QLatin1Char(BoardCommands::portLetter(command.port));
    switch (command.kind) {
    case Command::Kind::SetUp:
        return QStringLiteral("set-up %1 %2").arg(letter).arg(hexByte(command.value));
    case Command::Kind::Write:
        return QStringLiteral("%1 <- %2").arg(letter).arg(hexByte(command.value));
    case Command::Kind::Unknown:
        break;
    }
    return QStringLiteral("unknown byte %1").arg(hexByte(command.value));
}

QString BoardDecoder::linesText() const
{
    QStringList ports;
    for (const BoardPort port : allBoardPorts) {
        QString text = QString(QLatin1Char(BoardCommands::portLetter(port))) + QLatin1Char(' ');
        for (int line = 1; line <= linesPerPort; ++line) {
            const bool set = (lines(port) & BoardCommands::lineMask(line)) != 0;
            text.append(set ? QChar(QLatin1Char(char('0' + line))) : QChar(QLatin1Char('.')));
        }
        ports.append(text);
    }
    return ports.join(QLatin1Char(' '));
}
