#pragma once

#include "microscope/StageJog.h"

#include <QWidget>

class QKeyEvent;
class QLineEdit;
class MessageListView;

// The window "Stage joystick": the joystick and focus knob of a microscope that has
// none in hand, the simulated one. Arrow buttons and keys step X and Y by the XY step
// (Left/Right for X, Up/Down for Y), Focus up/down and PageUp/PageDown step Z by the
// focus step, and a typed target is gone to with its button or Enter. In a text box
// Left and Right move the cursor; the other keys step the stage wherever the focus is.
// Moves are the drives' own: they travel at the drive speed, and every window that
// reads the stage sees them. Its own list tells each move, or why none was made.
class StageJoystick : public QWidget
{
    Q_OBJECT

public:
    explicit StageJoystick(Microscope &scope, QWidget *parent = nullptr);

public Q_SLOTS:
    void btnJoyLeft_Click();
    void btnJoyRight_Click();
    void btnJoyUp_Click();
    void btnJoyDown_Click();
    void btnFocusUp_Click();
    void btnFocusDown_Click();
    void btnGoToTarget_Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    // The step or move the key stands for; false for any other key.
    static bool isStageKey(const QKeyEvent *event);
    bool stepForKey(const QKeyEvent *event);
    void stepXY(Scope::Device drive, int sign);
    void stepFocus(int sign);
    void tell(const QStringList &lines);

    StageJog m_jog;
    QLineEdit *m_tbJoyStep = nullptr;
    QLineEdit *m_tbFocusStep = nullptr;
    QLineEdit *m_tbTargetX = nullptr;
    QLineEdit *m_tbTargetY = nullptr;
    QLineEdit *m_tbTargetZ = nullptr;
    MessageListView *m_lstJoystick = nullptr;
};
