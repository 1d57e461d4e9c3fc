#pragma once

#include "common/FailureReport.h"
#include "valves/BoardCommands.h"
#include "valves/SerialLink.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

// The connection to the I/O board and the last mask written to each port. Every
// command of the window, the switch sequences and the valve test goes through here, so
// a closed or failed line is reported in one place and never stops the caller.
class ValveBoard
{
public:
    using Log = std::function<void(const QString &line)>;

    ValveBoard(std::unique_ptr<SerialLink> link, Log log);
    ~ValveBoard();

    // Opens the port the text names and sends the set-up commands. False, with the
    // reason in the log, when the port cannot be opened or fails at once.
    bool enable(const QString &portText);
    // Sends the set-up commands and closes the port.
    void disable();
    bool isEnabled() const { return m_enabled; }

    // Sets the port state and sends the port write command.
    void writePort(BoardPort port, std::uint8_t mask);
    std::uint8_t portState(BoardPort port) const { return m_states[std::size_t(port)]; }

    // Commands that did not reach the board, counted from the start, and why the
    // latest one did not.
    int failedSends() const { return m_failedSends; }
    const QString &lastFailure() const { return m_lastFailure; }
    // Why the first command after failedSends() had reached `before` did not reach the
    // board: the cause, where the later ones only say the connection is gone. Empty when
    // none failed since.
    QString firstFailureSince(int before) const
    {
        return m_failedSends > before && m_firstFailureAfter == before ? m_firstFailure
                                                                       : m_lastFailure;
    }

    // Called when the line fails while enabled; the connection is then disabled.
    void setOnLost(std::function<void()> handler) { m_onLost = std::move(handler); }

private:
    void send(const QByteArray &bytes);
    void lose(const QString &reason);
    void clearStates() { m_states.fill(0); }

    std::unique_ptr<SerialLink> m_link;
    Log m_log;
    std::function<void()> m_onLost;
    std::array<std::uint8_t, 3> m_states{};
    bool m_enabled = false;
    // One command did not reach the board, for the reason given.
    void failed(const QString &why);

    int m_failedSends = 0;
    QString m_lastFailure;
    // The words of each failure that follows a success, and the count before it.
    QString m_firstFailure;
    int m_firstFailureAfter = -1;
    // A closed port is told once, until it is enabled again or lost.
    FailureReport m_closedTold;
};
