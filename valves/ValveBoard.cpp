/*
 * Turns port masks into commands on a serial link and tracks whether that link is usable. enable()
 * must succeed before commands are sent; until then send() counts each one as failed and returns
 * normally. A failed write and a failure reported by the link itself both end in lose(), which
 * disables the connection and tells the owner.
 */
#include "valves/ValveBoard.h"

#include "common/TextNumber.h"

namespace {

const QString ClosedKey = QStringLiteral("closed");

} // namespace

ValveBoard::ValveBoard(std::unique_ptr<SerialLink> link, Log log)
    : m_link(std::move(link))
    , m_log(std::move(log))
    , m_closedTold([this](const QString &line) { m_log(line); })
{
    Q_ASSERT(m_link);
    m_link->setFailureHandler([this](const QString &reason) {
        if (m_enabled)
            lose(reason);
    });
}

// Closes the line without the set-up commands that disable() sends. The handler captures this
// object, so it is removed first.
ValveBoard::~ValveBoard()
{
    m_link->setFailureHandler(nullptr);
    if (m_link->isOpen())
        m_link->close();
}

bool ValveBoard::enable(const QString &portText)
{
    if (m_link->isOpen())
        m_link->close();
    m_enabled = false;
    m_closedTold.succeed(ClosedKey);
    const QString device = SerialPortNumber::deviceForText(portText);
    if (device.isEmpty()) {
        const double number = TextNumber::roundHalfEven(TextNumber::numericValue(portText));
        if (number > SerialPortNumber::lastNumber) {
            // The text as typed, not as the 16-bit conversion clips it, and never more of
            // it than fits on the line.
            constexpr qsizetype shownCharacters = 20;
            QString typed = portText.trimmed();
            if (typed.size() > shownCharacters)
                typed = typed.left(shownCharacters) + QStringLiteral("...");
            m_log(QStringLiteral("Error: cannot open serial port %1: serial ports are numbered "
                                 "from 1 to %2")
                      .arg(typed, QString::number(SerialPortNumber::lastNumber)));
        } else {
            m_log(QStringLiteral("Error: cannot open serial port %1: serial ports are numbered "
                                 "from 1")
                      .arg(SerialPortNumber::fromText(portText)));
        }
        return false;
    }
    if (!m_link->open(device)) {
        m_log(QStringLiteral("Error: cannot open serial port %1: %2")
                  .arg(device, m_link->errorString()));
        return false;
    }
    // Set before the set-up commands because send() refuses them otherwise. If that write fails,
    // lose() clears the flag again, so the flag is also the result.
    m_enabled = true;
    clearStates();
    send(BoardCommands::setUpAllPorts());
    return m_enabled;
}

void ValveBoard::disable()
{
    clearStates();
    if (m_enabled)
        send(BoardCommands::setUpAllPorts());
    if (m_link->isOpen())
        m_link->close();
    m_enabled = false;
    m_closedTold.succeed(ClosedKey);
}

void ValveBoard::writePort(BoardPort port, std::uint8_t mask)
{
    // Kept even when the send fails, so portState() gives the last mask asked for until enable()
    // or disable() clears it.
    m_states[std::size_t(port)] = mask;
    send(BoardCommands::portWrite(port, mask));
}

void ValveBoard::send(const QByteArray &bytes)
{
    if (!m_enabled) {
        failed(QStringLiteral("the valve controller is not connected"));
        m_closedTold.fail(ClosedKey,
                          QStringLiteral("Warning: port closed, valve commands not sent"));
        return;
    }
    if (!m_link->write(bytes)) {
        failed(QStringLiteral("serial port lost: ") + m_link->errorString());
        lose(m_link->errorString());
        return;
    }
    m_firstFailureAfter = -1;
}

void ValveBoard::failed(const QString &why)
{
    // Only the first failure of a run stores its cause and the count before it. With 4 earlier
    // failures, a run of three stores 4 and ends at 7, so firstFailureSince(4) gives the first
    // cause.
    if (m_firstFailureAfter < 0) {
        m_firstFailureAfter = m_failedSends;
        m_firstFailure = why;
    }
    ++m_failedSends;
    m_lastFailure = why;
}

void ValveBoard::lose(const QString &reason)
{
    // Cleared before closing, so a failure reported by the close does not enter here again.
    m_enabled = false;
    m_closedTold.succeed(ClosedKey);
    if (m_link->isOpen())
        m_link->close();
    m_log(QStringLiteral("Error: serial port lost: %1").arg(reason));
    if (m_onLost)
        m_onLost();
}
