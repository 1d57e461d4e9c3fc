#pragma once

#include "valves/BoardCommands.h"
#include "valves/SerialLink.h"
#include "valves/ValveBoard.h"
#include "valves/ValveController.h"
#include "valves/ValveSettings.h"
#include "valves/ValveStation.h"
#include "valves/ValveTest.h"

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QLineEdit;
class MessageListView;
class QPushButton;
class QTimer;
class TimeSource;

// The valve controller window "Valve controller": the serial connection to the I/O
// board, one box per board line, the valve map with the medium switches, and the
// valve test. It starts with the connection closed and every line box cleared.
class ValveWindow : public QWidget, private ValvePanel
{
    Q_OBJECT

public:
    // A view of the valve station, which outlives it: closed and opened again, the window
    // finds the board and the lines as they are.
    explicit ValveWindow(ValveStation &station, QWidget *parent = nullptr);
    ~ValveWindow() override;

    // Each returns when the whole sequence, purge wait included, is done. Called while
    // another switch purges, the switch is held back (ten at most) and runs right after
    // that one.
    void valveSwitch2To1(int case1, int case2);
    void valveSwitch1To2(int case1, int case2);
    void checkValve(const QString &str, int val);
    void SleepFor(double seconds);
    void vbPortA();
    void vbPortB();
    void vbPortC();

    std::uint8_t portState(BoardPort port) const { return m_board.portState(port); }
    bool isSwitching() const { return m_controller.isSwitching(); }
    bool isTestRunning() const { return m_test.isRunning(); }
    // The serial connection is enabled: commands reach the board.
    bool isConnected() const { return m_board.isEnabled(); }
    ValveStation &station() { return m_station; }

public Q_SLOTS:
    void enableChk_Click();
    void lineBox_Click(BoardPort port, int line);
    void Check_IOAall_Click();
    void Check_IOBall_Click();
    void Check_IOCall_Click();
    void btnSwitch1To2_Click();
    void btnSwitch2To1_Click();
    void IntensiveTestOn_Click();
    void IntensiveTestOff_Click();
    void Timer1_Timer();

private:
    bool lineTicked(BoardPort port, int line) const override;
    void setLineTicked(BoardPort port, int line, bool ticked) override;
    SubsetValves subsetValves(int subset) const override;
    QString purgeTimeText() const override;

    std::function<void(const QString &)> logToList();
    void appendMessage(const QString &line);
    void allBoxClicked(BoardPort port);
    void switchFromButtons(int medium);
    QWidget *makePortControl();
    // The port box and the connection as the station holds them.
    void showPort();
    QWidget *makePortFrame(BoardPort port);
    QWidget *makeMediumControls();
    QWidget *makeTestFrame();

    MessageListView *m_lstText = nullptr;
    QCheckBox *m_enableChk = nullptr;
    QLineEdit *m_portNum = nullptr;
    std::array<std::array<QCheckBox *, linesPerPort>, 3> m_lineBoxes{};
    std::array<QCheckBox *, 3> m_allBoxes{};
    std::array<QCheckBox *, 3> m_subsetBoxes{};
    // [subset - 1][role]: Input 1, Input 2, Purge, Main.
    std::array<std::array<QLineEdit *, 4>, 3> m_valveMap{};
    QLineEdit *m_tbPurgeTime = nullptr;
    QLineEdit *m_tbFrequency = nullptr;
    QLineEdit *m_nbIterations = nullptr;
    QTimer *m_timer1 = nullptr;

    ValveStation &m_station;
    ValveBoard &m_board;
    ValveController &m_controller;
    ValveTest &m_test;
};
