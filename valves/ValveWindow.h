#pragma once

#include "valves/SerialLink.h"

#include <QWidget>

class TimeSource;

// The valve controller window "Valve controller" (placeholder until its controls land).
class ValveWindow : public QWidget
{
    Q_OBJECT

public:
    ValveWindow(std::unique_ptr<SerialLink> link, TimeSource &time, const QString &defaultPort,
                QWidget *parent = nullptr);
    ~ValveWindow() override;

    void valveSwitch2To1(int case1, int case2);
    void valveSwitch1To2(int case1, int case2);

private:
    std::unique_ptr<SerialLink> m_link;
};
