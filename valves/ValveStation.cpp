#include "valves/ValveStation.h"

#include "valves/SerialLink.h"

ValveStation::ValveStation(std::unique_ptr<SerialLink> link, TimeSource &time)
    : m_board(std::move(link), [this](const QString &line) { log(line); })
    , m_controller(m_board, nullptr, time, [this](const QString &line) { log(line); })
    , m_test(m_board, time, [this](const QString &line) { log(line); })
{
    m_test.setHoldBack([this] { return m_controller.isSwitching(); });
}

void ValveStation::attach(ValvePanel *panel, Log log)
{
    m_controller.setPanel(panel);
    m_log = std::move(log);
}

void ValveStation::log(const QString &line) const
{
    // The window is attached whenever the valves can act: it is made before anything
    // reaches the board.
    Q_ASSERT(m_log);
    if (m_log)
        m_log(line);
}
