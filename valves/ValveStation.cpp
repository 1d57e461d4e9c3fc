/*
 * Keeps the board, switches and test alive while windows come and go. Their messages pass through
 * one log, which stores them and forwards them to an attached window. A resumed experiment calls
 * restore, and a switch first makes sure of a panel.
 */
#include "valves/ValveStation.h"

#include "valves/SerialLink.h"

ValveStation::ValveStation(std::unique_ptr<SerialLink> link, TimeSource &time,
                           QString defaultPort)
    : m_portText(std::move(defaultPort))
    , m_board(std::move(link), [this](const QString &line) { log(line); })
    , m_controller(m_board, nullptr, time, [this](const QString &line) { log(line); })
    , m_test(m_board, time, [this](const QString &line) { log(line); })
{
    m_test.setHoldBack([this] { return m_controller.isSwitching(); });
}

void ValveStation::attach(ValvePanel *panel, Log log)
{
    m_controller.setPanel(panel);
    m_hasPanel = panel != nullptr;
    m_log = std::move(log);
}

bool ValveStation::readyToSwitch()
{
    if (!m_hasPanel && m_makePanel)
        m_makePanel();
    return m_hasPanel;
}

bool ValveStation::restore(const ValveSettings &settings)
{
    // An open connection on the same port is left untouched, and m_onChanged is not called.
    if (m_board.isEnabled() && m_portText == settings.port)
        return true;
    if (m_board.isEnabled())
        m_board.disable();
    m_portText = settings.port;
    const bool ok = !settings.enabled || m_board.enable(m_portText);
    if (m_onChanged)
        m_onChanged();
    return ok;
}

void ValveStation::log(const QString &line)
{
    m_lines.push_back(line);
    if (m_lines.size() > std::size_t(KeptLines))
        m_lines.pop_front();
    if (m_log)
        m_log(line);
}
