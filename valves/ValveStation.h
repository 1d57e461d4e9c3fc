#pragma once

#include "valves/ValveBoard.h"
#include "valves/ValveController.h"
#include "valves/ValveSettings.h"
#include "valves/ValveTest.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class SerialLink;
class TimeSource;

// The valve controller behind its window: the board on its serial line, the port number
// as typed, the controller with the medium switches and the valve test, which live as
// long as the program; the window attaches as their panel and their message list, and
// can close and come back. The line boxes the switches set are the window's, so a switch
// that reaches the board has the window made first (setPanelMaker).
class ValveStation
{
public:
    using Log = std::function<void(const QString &line)>;

    // The lines kept for a window made later; the oldest go first.
    static constexpr int KeptLines = 5000;

    ValveStation(std::unique_ptr<SerialLink> link, TimeSource &time,
                 QString defaultPort = QStringLiteral("3"));

    // The window's boxes and its list; null detaches.
    void attach(ValvePanel *panel, Log log);
    // Makes the window, which attaches itself, when a switch needs its line boxes.
    void setPanelMaker(std::function<void()> make) { m_makePanel = std::move(make); }
    // The line boxes are there for a switch (the window made when it was not).
    bool readyToSwitch();
    // Told when the port or the connection changed from here (a restore), so a window
    // shows them.
    void setOnChanged(std::function<void()> changed) { m_onChanged = std::move(changed); }

    // The port number box, as typed.
    const QString &portText() const { return m_portText; }
    void setPortText(const QString &text) { m_portText = text; }
    // The port box and the connection, for a resumed experiment's state file.
    ValveSettings settings() const { return {m_portText, m_board.isEnabled()}; }
    // Both as the state file kept them; false when the connection was enabled and
    // cannot be again.
    bool restore(const ValveSettings &settings);
    // The newest lines of the message list, oldest first.
    QStringList lines() const { return QStringList(m_lines.begin(), m_lines.end()); }

    ValveBoard &board() { return m_board; }
    const ValveBoard &board() const { return m_board; }
    ValveController &controller() { return m_controller; }
    ValveTest &test() { return m_test; }

private:
    void log(const QString &line);

    Log m_log;
    std::function<void()> m_makePanel;
    std::function<void()> m_onChanged;
    bool m_hasPanel = false;
    QString m_portText;
    std::deque<QString> m_lines;
    ValveBoard m_board;
    ValveController m_controller;
    ValveTest m_test;
};
