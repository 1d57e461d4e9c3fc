#pragma once

#include "valves/ValveBoard.h"
#include "valves/ValveController.h"
#include "valves/ValveTest.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SerialLink;
class TimeSource;

// The valve controller behind its window: the board on its serial line, the controller
// with the medium switches and the valve test, which live as long as the program; the
// window attaches as their panel and their message list, and can close and come back.
class ValveStation
{
public:
    using Log = std::function<void(const QString &line)>;

    ValveStation(std::unique_ptr<SerialLink> link, TimeSource &time);

    // The window's boxes and its list; null detaches.
    void attach(ValvePanel *panel, Log log);

    ValveBoard &board() { return m_board; }
    const ValveBoard &board() const { return m_board; }
    ValveController &controller() { return m_controller; }
    ValveTest &test() { return m_test; }

private:
    void log(const QString &line) const;

    Log m_log;
    ValveBoard m_board;
    ValveController m_controller;
    ValveTest m_test;
};
