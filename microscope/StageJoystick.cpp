#include "microscope/StageJoystick.h"

#include "common/MessageList.h"
#include "common/Named.h"
#include "common/WindowPlacement.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using Device = Scope::Device;

namespace {

const QString XYStep = QStringLiteral("XY step");
const QString FocusStep = QStringLiteral("Focus step");

// Moves are told one line each; a few hundred is a long session of stepping.
constexpr int KeptLines = 500;

QPushButton *button(const char *name, const QString &text, const QString &tip)
{
    auto *b = named(new QPushButton(text), name);
    b->setToolTip(tip);
    // Holding the button steps on, as holding the key does.
    b->setAutoRepeat(true);
    return b;
}

} // namespace

StageJoystick::StageJoystick(Microscope &scope, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_jog(scope)
{
    setObjectName(QStringLiteral("StageJoystick"));
    setWindowTitle(QStringLiteral("Stage joystick"));
    // A helper beside the program's windows: closing those ends the program, whether
    // this one is still open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    buildControls();
}

void StageJoystick::buildControls()
{
    // The arrows come first, so the focus lands on one when the window opens and the
    // keys work at once.
    auto *btnJoyUp = button("btnJoyUp", QStringLiteral("Up"),
                            QStringLiteral("Y + XY step (Up arrow key)"));
    auto *btnJoyLeft = button("btnJoyLeft", QStringLiteral("Left"),
                              QStringLiteral("X - XY step (Left arrow key)"));
    auto *btnJoyRight = button("btnJoyRight", QStringLiteral("Right"),
                               QStringLiteral("X + XY step (Right arrow key)"));
    auto *btnJoyDown = button("btnJoyDown", QStringLiteral("Down"),
                              QStringLiteral("Y - XY step (Down arrow key)"));
    auto *btnFocusUp = button("btnFocusUp", QStringLiteral("Focus up"),
                              QStringLiteral("Z + focus step (Page Up key)"));
    auto *btnFocusDown = button("btnFocusDown", QStringLiteral("Focus down"),
                                QStringLiteral("Z - focus step (Page Down key)"));
    m_tbJoyStep = named(new QLineEdit(QStringLiteral("100")), "tbJoyStep");
    m_tbFocusStep = named(new QLineEdit(QStringLiteral("10")), "tbFocusStep");

    auto *stage = new QGroupBox(QStringLiteral("Stage X, Y"));
    auto *stageLayout = new QGridLayout(stage);
    stageLayout->addWidget(btnJoyUp, 0, 1);
    stageLayout->addWidget(btnJoyLeft, 1, 0);
    stageLayout->addWidget(btnJoyRight, 1, 2);
    stageLayout->addWidget(btnJoyDown, 2, 1);
    auto *xyStepLabel = new QLabel(XYStep);
    xyStepLabel->setBuddy(m_tbJoyStep);
    stageLayout->addWidget(xyStepLabel, 3, 0);
    stageLayout->addWidget(m_tbJoyStep, 3, 1, 1, 2);

    auto *focus = new QGroupBox(QStringLiteral("Focus Z"));
    auto *focusLayout = new QGridLayout(focus);
    focusLayout->addWidget(btnFocusUp, 0, 0, 1, 2);
    focusLayout->addWidget(btnFocusDown, 1, 0, 1, 2);
    auto *focusStepLabel = new QLabel(FocusStep);
    focusStepLabel->setBuddy(m_tbFocusStep);
    focusLayout->addWidget(focusStepLabel, 2, 0);
    focusLayout->addWidget(m_tbFocusStep, 2, 1);
    focusLayout->setRowStretch(3, 1);

    m_tbTargetX = named(new QLineEdit, "tbTargetX");
    m_tbTargetY = named(new QLineEdit, "tbTargetY");
    m_tbTargetZ = named(new QLineEdit, "tbTargetZ");
    auto *btnGoToTarget = named(new QPushButton(QStringLiteral("Go to target")),
                                "btnGoToTarget");
    btnGoToTarget->setToolTip(QStringLiteral("Send the drives to the typed X, Y and Z; "
                                             "an empty box leaves its axis where it is"));
    auto *target = new QGroupBox(QStringLiteral("Target"));
    auto *targetLayout = new QHBoxLayout(target);
    for (auto [caption, box] : {std::pair{"X", m_tbTargetX}, std::pair{"Y", m_tbTargetY},
                                std::pair{"Z", m_tbTargetZ}}) {
        auto *label = new QLabel(QString::fromLatin1(caption));
        label->setBuddy(box);
        targetLayout->addWidget(label);
        targetLayout->addWidget(box);
    }
    targetLayout->addWidget(btnGoToTarget);

    m_lstJoystick = MessageList::create(QStringLiteral("lstJoystick"), KeptLines);
    m_lstJoystick->setMaximumHeight(m_lstJoystick->fontMetrics().height() * 6);

    auto *drives = new QHBoxLayout;
    drives->addWidget(stage, 2);
    drives->addWidget(focus, 1);
    auto *layout = new QVBoxLayout(WindowPlacement::scrollingContent(*this));
    layout->addLayout(drives);
    layout->addWidget(target);
    layout->addWidget(m_lstJoystick);
    WindowPlacement::placeOnFirstShow(*this);

    connect(btnJoyLeft, &QPushButton::clicked, this, &StageJoystick::btnJoyLeft_Click);
    connect(btnJoyRight, &QPushButton::clicked, this, &StageJoystick::btnJoyRight_Click);
    connect(btnJoyUp, &QPushButton::clicked, this, &StageJoystick::btnJoyUp_Click);
    connect(btnJoyDown, &QPushButton::clicked, this, &StageJoystick::btnJoyDown_Click);
    connect(btnFocusUp, &QPushButton::clicked, this, &StageJoystick::btnFocusUp_Click);
    connect(btnFocusDown, &QPushButton::clicked, this, &StageJoystick::btnFocusDown_Click);
    connect(btnGoToTarget, &QPushButton::clicked, this, &StageJoystick::btnGoToTarget_Click);
    for (QLineEdit *box : {m_tbTargetX, m_tbTargetY, m_tbTargetZ})
        connect(box, &QLineEdit::returnPressed, this, &StageJoystick::btnGoToTarget_Click);

    // Buttons and the list would take the arrow keys to move the focus or the list's
    // selection; here they move the stage, wherever the focus is.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
}

void StageJoystick::btnJoyLeft_Click()
{
    stepXY(Device::XDrive, -1);
}

void StageJoystick::btnJoyRight_Click()
{
    stepXY(Device::XDrive, 1);
}

void StageJoystick::btnJoyUp_Click()
{
    stepXY(Device::YDrive, 1);
}

void StageJoystick::btnJoyDown_Click()
{
    stepXY(Device::YDrive, -1);
}

void StageJoystick::btnFocusUp_Click()
{
    stepFocus(1);
}

void StageJoystick::btnFocusDown_Click()
{
    stepFocus(-1);
}

void StageJoystick::btnGoToTarget_Click()
{
    tell(m_jog.goTo({m_tbTargetX->text(), m_tbTargetY->text(), m_tbTargetZ->text()}));
}

void StageJoystick::stepXY(Device drive, int sign)
{
    tell(m_jog.step(drive, sign, m_tbJoyStep->text(), XYStep));
}

void StageJoystick::stepFocus(int sign)
{
    tell(m_jog.step(Device::ZDrive, sign, m_tbFocusStep->text(), FocusStep));
}

void StageJoystick::tell(const QStringList &lines)
{
    for (const QString &line : lines)
        MessageList::append(m_lstJoystick, line);
}

bool StageJoystick::stepForKey(const QKeyEvent *event)
{
    // Arrow keys of the number pad come with the keypad modifier; any other modifier
    // makes the key mean something else.
    if (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Left:
        btnJoyLeft_Click();
        return true;
    case Qt::Key_Right:
        btnJoyRight_Click();
        return true;
    case Qt::Key_Up:
        btnJoyUp_Click();
        return true;
    case Qt::Key_Down:
        btnJoyDown_Click();
        return true;
    case Qt::Key_PageUp:
        btnFocusUp_Click();
        return true;
    case Qt::Key_PageDown:
        btnFocusDown_Click();
        return true;
    default:
        return false;
    }
}

bool StageJoystick::isStageKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

void StageJoystick::keyPressEvent(QKeyEvent *event)
{
    if (stepForKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool StageJoystick::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<const QKeyEvent *>(event);
    // In a text box the keys belong to what is being typed: a stage that moved while the
    // operator typed a step or a target would go where nobody sent it. Left and Right
    // move the cursor; the others the box has no use for are kept from reaching the
    // window, which would step on them.
    if (qobject_cast<QLineEdit *>(watched))
        return key->key() != Qt::Key_Left && key->key() != Qt::Key_Right && isStageKey(key);
    return stepForKey(key) || QWidget::eventFilter(watched, event);
}
