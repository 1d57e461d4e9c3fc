#include "valves/ValveWindow.h"

ValveWindow::ValveWindow(std::unique_ptr<SerialLink> link, TimeSource &, const QString &,
                         QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_link(std::move(link))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Valve controller"));
}

ValveWindow::~ValveWindow() = default;

void ValveWindow::valveSwitch2To1(int, int) {}
void ValveWindow::valveSwitch1To2(int, int) {}
