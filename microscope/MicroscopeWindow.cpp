/*
 * Builds the microscope window, shows in it what the controller holds, and hands clicks and typed
 * texts to the controller, which does all the device and list work. The constructor first builds
 * the widgets and then loads them: kept lines, settings and names go in before the controller's
 * signals are connected. From then on a click goes to the controller, and its result comes back as
 * a signal or as a returned text. Two flags break the loops this makes: m_showing stops a setting
 * being shown from being written back, and m_listChanging stops a list change from moving the
 * stage. Three timers read the shutters, the lamp and the stage position. Focusing, the joystick
 * and the pass over the positions are functions set from outside.
 */
#include "microscope/MicroscopeWindow.h"

#include "common/CurrentFolder.h"
#include "common/MessageList.h"
#include "common/Named.h"
#include "common/PlatformOpenDialog.h"
#include "common/PlatformSaveDialog.h"
#include "common/ProgramPaths.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "common/WindowPlacement.h"
#include "microscope/PositionListModel.h"
#include "microscope/TextBox.h"
#include "microscope/TurretEntries.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using Device = Scope::Device;
using namespace std::chrono_literals;

namespace {

// Shared by the shutter, lamp and position timers, so each of them reads its device up to ten
// times a second.
constexpr auto TickInterval = 100ms;

// The window's lists keep as many lines as the controller does, so a window made late
// shows all the controller kept.
static_assert(MicroscopeController::KeptLines == MessageList::keptLines);

// The order matters: the chosen index plus 1 is the slot given to the controller, so "subset 1" at
// index 0 is slot 1.
const QStringList Subsets = {QStringLiteral("subset 1"), QStringLiteral("subset 2"),
                             QStringLiteral("subset 3")};

// The box is made without a parent; it gets one, and with it an owner, from the layout it is put
// in.
QLineEdit *lineBox(const char *name, const QString &text = {})
{
    return named(new QLineEdit(text), name);
}

// Goes through TextNumber, so that the four count boxes are all read by the same rules. No range
// is applied here: the converted number goes to the controller as it is.
int countIn(const QLineEdit *box)
{
    return TextNumber::toInt32(TextNumber::numericValue(box->text()));
}

// The platform's dialogs keep nothing between uses, so every window can share them.
SaveDialog &platformSaveDialog()
{
    // Made at the first call, not at program start, and kept until the program ends, so the
    // reference returned stays good for a window that holds it.
    static PlatformSaveDialog dialog;
    return dialog;
}

OpenDialog &platformOpenDialog()
{
    // One object for the whole program, made when the first window needs it, as with the save
    // dialog.
    static PlatformOpenDialog dialog;
    return dialog;
}

} // namespace

// The controller is not owned and has to outlive the window, as slots and timer ticks use it for
// as long as the window exists. The start folder is the one both file dialogs are opened with.
MicroscopeWindow::MicroscopeWindow(MicroscopeController &controller, TimeSource &time,
                                   SaveDialog &saveDialog, OpenDialog &openDialog,
                                   QString startFolder, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_time(time)
    , m_saveDialog(saveDialog)
    , m_openDialog(openDialog)
    , m_startFolder(std::move(startFolder))
    , m_controller(controller)
{
    setObjectName(QStringLiteral("min"));
    setWindowTitle(QStringLiteral("Microscope"));
    // Has to come before load(), which fills the widgets made here and reads the captions back
    // from the selectors.
    buildControls();
    load();
}

// For ordinary use: the platform's shared dialogs, opened at the program's default home. The
// longer constructor takes other dialogs and another folder.
MicroscopeWindow::MicroscopeWindow(MicroscopeController &controller, TimeSource &time,
                                   QWidget *parent)
    : MicroscopeWindow(controller, time, platformSaveDialog(), platformOpenDialog(),
                       ProgramPaths::defaultHome(), parent)
{}

namespace {

// A wheel turned over a selector would choose the next entry and turn the turret, as
// when the operator only meant to scroll: a nosepiece turned that way can drag an oil
// objective through the sample. Selectors here change only by choosing from the list.
class WheelGuard final : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, so the watched box never sees the wheel; every other
    // event gets false and goes on as usual. The list a box drops down is a widget of its own, so
    // it can still be scrolled.
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::Wheel;
    }
};

} // namespace

// Makes every widget, lays them out in three columns and connects the operator's actions. The
// speed and autofocus texts given here stand only until load() shows the controller's settings;
// the calculator's counts and the subset ranges belong to this window alone and start with these
// values.
void MicroscopeWindow::buildControls()
{
    // --- device controls ---
    m_lstStatus = MessageList::create(QStringLiteral("lstStatus"));
    m_lstAcquTiming = MessageList::create(QStringLiteral("lstAcquTiming"));

    // One guard serves the four turret selectors and the plate box. As a child of the window it
    // lives as long as they do.
    auto *wheelGuard = new WheelGuard(this);
    auto selector = [wheelGuard](const char *name, const QString &text) {
        auto *box = named(new QComboBox, name);
        box->installEventFilter(wheelGuard);
        // Has to come first: the box has no line edit until it is editable, and both the completer
        // and the disconnect below work on that line edit.
        box->setEditable(true);
        // A typed text is a note for the notes file; only an entry chosen from the list
        // moves a device, so typing must neither complete to an entry nor choose one.
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        // When the field is left, the box itself looks the typed text up and activates an entry
        // that reads the same. Without this line, typing the exact text of an entry and tabbing
        // away would turn the turret.
        QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
        // load() reads this text back from the box before it adds the entries, and shows it again
        // afterwards.
        box->setEditText(text);
        return box;
    };
    m_cbFBC = selector("cbFBC", TurretEntries::filterBlockCaption());
    m_cbNosepiece = selector("cbNosepiece", TurretEntries::nosepieceCaption());
    m_cbLightPath = selector("cbLightPath", TurretEntries::lightPathCaption());
    m_cbLens = selector("cbLens", TurretEntries::lensCaption());
    auto *controls = new QGroupBox(QStringLiteral("Controls"));
    auto *controlsLayout = new QFormLayout(controls);
    // A selector shows the chosen entry ("GFP", "20x"), not what it selects: the
    // caption beside it says which device it turns.
    auto caption = [](const QString &text, QComboBox *box) {
        auto *label = new QLabel(text);
        label->setBuddy(box);
        return label;
    };
    controlsLayout->addRow(caption(QStringLiteral("Filter block"), m_cbFBC), m_cbFBC);
    controlsLayout->addRow(caption(QStringLiteral("Nosepiece"), m_cbNosepiece), m_cbNosepiece);
    controlsLayout->addRow(caption(QStringLiteral("Light path"), m_cbLightPath), m_cbLightPath);
    controlsLayout->addRow(caption(QStringLiteral("Intermediate lens"), m_cbLens), m_cbLens);

    // Radio buttons with the same parent exclude each other. Each shutter therefore needs a frame
    // of its own: in one common frame, opening the Dia shutter would unmark the Epi buttons.
    auto shutterFrame = [](const QString &title, QRadioButton *open, QRadioButton *close) {
        auto *frame = new QGroupBox(title);
        auto *layout = new QHBoxLayout(frame);
        layout->addWidget(open);
        layout->addWidget(close);
        return frame;
    };
    m_cbDiaOpen = named(new QRadioButton(QStringLiteral("Open")), "cbDiaOpen");
    m_cbDiaClose = named(new QRadioButton(QStringLiteral("Close")), "cbDiaClose");
    m_cbEpiOpen = named(new QRadioButton(QStringLiteral("Open")), "cbEpiOpen");
    m_cbEpiClose = named(new QRadioButton(QStringLiteral("Close")), "cbEpiClose");
    auto *diaShutter = shutterFrame(QStringLiteral("Dia shutter"), m_cbDiaOpen, m_cbDiaClose);
    auto *epiShutter = shutterFrame(QStringLiteral("Epi shutter"), m_cbEpiOpen, m_cbEpiClose);

    // The 2 stands until the first lamp read succeeds. The box shows the lamp and does not set it:
    // a text typed here is not sent, and the next successful read that differs replaces it.
    m_tbDiaLampVolts = lineBox("tbDiaLampVolts", QStringLiteral("2"));
    auto *lamp = new QGroupBox(QStringLiteral("Dia lamp"));
    auto *lampLayout = new QHBoxLayout(lamp);
    lampLayout->addWidget(m_tbDiaLampVolts);
    lampLayout->addWidget(new QLabel(QStringLiteral("Volts")));

    m_tbXspeed = lineBox("tbXspeed", QStringLiteral("1"));
    m_tbYspeed = lineBox("tbYspeed", QStringLiteral("1"));
    m_tbShowXspeed = lineBox("tbShowXspeed", QStringLiteral("X drive speed :"));
    m_tbShowYspeed = lineBox("tbShowYspeed", QStringLiteral("Y drive speed :"));
    for (QLineEdit *shown : {m_tbShowXspeed, m_tbShowYspeed}) {
        shown->setReadOnly(true);
        // Measured in the box's own font, so the minimum width follows the font in use. The X text
        // serves for both boxes.
        const QString widest = QStringLiteral("X drive speed :-1.5");
        shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(widest) + 12);
    }
    auto *tbnSetXspeed = named(new QPushButton(QStringLiteral("Set X drive speed   [-1:9]")),
                               "tbnSetXspeed");
    auto *tbnSetYspeed = named(new QPushButton(QStringLiteral("Set Y drive speed   [-1:9]")),
                               "tbnSetYspeed");
    auto *speeds = new QGroupBox(QStringLiteral("Stage speed"));
    auto *speedLayout = new QGridLayout(speeds);
    speedLayout->addWidget(m_tbXspeed, 0, 0);
    speedLayout->addWidget(tbnSetXspeed, 0, 1);
    speedLayout->addWidget(m_tbShowXspeed, 0, 2);
    speedLayout->addWidget(m_tbYspeed, 1, 0);
    speedLayout->addWidget(tbnSetYspeed, 1, 1);
    speedLayout->addWidget(m_tbShowYspeed, 1, 2);

    // Makes the timer without starting it; load() starts all three once the window shows the
    // controller's state.
    auto timer = [this](const char *name) {
        auto *t = named(new QTimer(this), name);
        t->setInterval(TickInterval);
        return t;
    };
    m_shutterTimer = timer("shutterTimer");
    m_timerDiaLamp = timer("TimerDiaLamp");
    m_timerPosition = timer("timerPosition");

    // --- position list ---
    m_lstPositions = named(new QListView, "lstPositions");
    // The controller changes its list first and tells afterwards, so the model has to be told of
    // each change as well. positionAppended(), positionReplaced(), positionRemoved() and
    // positionsReplaced() do that.
    m_positionModel = new PositionListModel(m_controller.positions(), this);
    // The view gets its selection model here, so the connection to selectionChanged further down
    // has to come after this line.
    m_lstPositions->setModel(m_positionModel);
    m_lstPositions->setSelectionMode(QAbstractItemView::SingleSelection);
    // Thousands of lines of one height: let the view skip measuring each.
    m_lstPositions->setUniformItemSizes(true);
    auto *btnAddPosition = named(new QPushButton(QStringLiteral("Add Position")),
                                 "btnAddPosition");
    auto *btnUpdatePosition = named(new QPushButton(QStringLiteral("Update Position")),
                                    "btnUpdatePosition");
    auto *btnRemovePosition = named(new QPushButton(QStringLiteral("Remove Position")),
                                    "btnRemovePosition");
    auto *btnPrintPositions = named(new QPushButton(QStringLiteral("Show Positions")),
                                    "btnPrintPositions");
    auto *btnClearArray = named(new QPushButton(QStringLiteral("Clear All")), "btnClearArray");
    auto *btnGoToPositions = named(new QPushButton(QStringLiteral("Go To Positions")),
                                   "btnGoToPositions");
    auto *btnSavePositions = named(new QPushButton(QStringLiteral("Save positions…")),
                                   "btnSavePositions");
    auto *btnLoadPositions = named(new QPushButton(QStringLiteral("Load positions…")),
                                   "btnLoadPositions");
    m_tbPositionName = lineBox("tbPositionName");
    m_tbXYZPosition = named(new TextBox, "tbXYZPosition");
    m_tbCurrentXYZ = named(new TextBox, "tbCurrentXYZ");
    m_obZdriveON = named(new QRadioButton(QStringLiteral("ON")), "obZdriveON");
    m_obZdriveOFF = named(new QRadioButton(QStringLiteral("OFF")), "obZdriveOFF");
    // The frame also makes ON and OFF a pair of their own. Both start unmarked; showSettings()
    // decides when one of them is marked.
    auto *zDrive = new QGroupBox(QStringLiteral("Z drive"));
    auto *zLayout = new QHBoxLayout(zDrive);
    zLayout->addWidget(m_obZdriveON);
    zLayout->addWidget(m_obZdriveOFF);

    auto *positionColumn = new QVBoxLayout;
    positionColumn->addWidget(new QLabel(QStringLiteral("Positions list")));
    positionColumn->addWidget(m_lstPositions, 1);
    auto *nameRow = new QHBoxLayout;
    auto *nameLabel = new QLabel(QStringLiteral("Name"));
    nameLabel->setBuddy(m_tbPositionName);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_tbPositionName, 1);
    positionColumn->addLayout(nameRow);
    for (QPushButton *b : {btnAddPosition, btnUpdatePosition, btnRemovePosition,
                           btnPrintPositions, btnClearArray, btnGoToPositions})
        positionColumn->addWidget(b);
    // Side by side: the window has to fit a common screen.
    auto *fileButtons = new QHBoxLayout;
    fileButtons->addWidget(btnSavePositions);
    fileButtons->addWidget(btnLoadPositions);
    positionColumn->addLayout(fileButtons);
    positionColumn->addWidget(new QLabel(QStringLiteral("Added position")));
    positionColumn->addWidget(m_tbXYZPosition);
    positionColumn->addWidget(new QLabel(QStringLiteral("Current position")));
    positionColumn->addWidget(m_tbCurrentXYZ);
    positionColumn->addWidget(zDrive);

    // Focus found from Dia images before each position's images, and on request here.
    m_cbAutofocus = named(new QCheckBox(QStringLiteral("Autofocus before each position")),
                          "cbAutofocus");
    m_tbAFRange = lineBox("tbAFRange", QStringLiteral("20"));
    m_tbAFImages = lineBox("tbAFImages", QStringLiteral("7"));
    m_tbAFMaxDrift = lineBox("tbAFMaxDrift", QStringLiteral("50"));
    auto *btnFocusNow = named(new QPushButton(QStringLiteral("Focus now")), "btnFocusNow");
    auto *autofocus = new QGroupBox(QStringLiteral("Autofocus"));
    auto *afLayout = new QGridLayout(autofocus);
    afLayout->addWidget(m_cbAutofocus, 0, 0, 1, 2);
    afLayout->addWidget(new QLabel(QStringLiteral("Range [µm] either side")), 1, 0);
    afLayout->addWidget(m_tbAFRange, 1, 1);
    afLayout->addWidget(new QLabel(QStringLiteral("Most images")), 2, 0);
    afLayout->addWidget(m_tbAFImages, 2, 1);
    afLayout->addWidget(new QLabel(QStringLiteral("Most drift [µm] from stored Z")), 3, 0);
    afLayout->addWidget(m_tbAFMaxDrift, 3, 1);
    afLayout->addWidget(btnFocusNow, 4, 0, 1, 2);
    positionColumn->addWidget(autofocus);
    connect(btnFocusNow, &QPushButton::clicked, this, &MicroscopeWindow::btnFocusNow_Click);

    // --- position calculator ---
    static constexpr const char *PointNames[9] = {"A1", "A2", "A3", "B1", "B2",
                                                  "B3", "C1", "C2", "C3"};
    auto *calculator = new QGroupBox(QStringLiteral("Position calculator"));
    auto *calcLayout = new QGridLayout(calculator);
    // The loop number is at once the layout row, the index into m_tbPoints and the GridPoint, so
    // PointNames has to keep the order of GridPoint. For i = 4 this makes the button btnGetB2, the
    // box tbB2 and a click that captures GridPoint(4).
    for (int i = 0; i < 9; ++i) {
        const QString name = QString::fromLatin1(PointNames[i]);
        auto *button = new QPushButton(name);
        button->setObjectName(QStringLiteral("btnGet") + name);
        auto *box = new QLineEdit;
        box->setObjectName(QStringLiteral("tb") + name);
        m_tbPoints[std::size_t(i)] = box;
        calcLayout->addWidget(button, i, 0);
        calcLayout->addWidget(box, i, 1, 1, 3);
        // Captured by value: the click comes long after the loop has ended, and each button needs
        // its own point.
        const auto point = GridPoint(i);
        connect(button, &QPushButton::clicked, this, [this, point] { GetReferencePoint(point); });
    }
    // Rows from A to B and from B to C, then columns from 1 to 2 and from 2 to 3. The zeros leave
    // the second band of each out, so the start is a grid of 2 by 2 that needs no C or 3 points.
    m_tbrAB = lineBox("tbrAB", QStringLiteral("2"));
    m_tbrBC = lineBox("tbrBC", QStringLiteral("0"));
    m_tbc12 = lineBox("tbc12", QStringLiteral("2"));
    m_tbc23 = lineBox("tbc23", QStringLiteral("0"));
    calcLayout->addWidget(new QLabel(QStringLiteral("# rows")), 9, 0);
    calcLayout->addWidget(m_tbrAB, 9, 1);
    calcLayout->addWidget(new QLabel(QStringLiteral("# rows")), 9, 2);
    calcLayout->addWidget(m_tbrBC, 9, 3);
    calcLayout->addWidget(new QLabel(QStringLiteral("# columns")), 10, 0);
    calcLayout->addWidget(m_tbc12, 10, 1);
    calcLayout->addWidget(new QLabel(QStringLiteral("# columns")), 10, 2);
    calcLayout->addWidget(m_tbc23, 10, 3);
    m_cbNameWells = named(new QCheckBox(QStringLiteral("Name positions as wells")),
                          "cbNameWells");
    m_cbPlateSize = named(new QComboBox, "cbPlateSize");
    // A wheel turned here would choose another plate and so overwrite the four counts above.
    m_cbPlateSize->installEventFilter(wheelGuard);
    m_cbPlateSize->setPlaceholderText(QStringLiteral("Plate"));
    // Added in the order of Plates, because cbPlateSize_Click() uses the chosen index to look the
    // plate up again. A plate of 96 wells in 8 rows and 12 columns would read "96 wells (8 x 12)".
    for (const PlateSize &plate : GridCalculator::Plates) {
        m_cbPlateSize->addItem(QStringLiteral("%1 wells (%2 x %3)")
                                   .arg(plate.wells)
                                   .arg(plate.rows)
                                   .arg(plate.columns));
    }
    // No plate is chosen to begin with, so the box shows its placeholder and does not claim a size
    // the counts do not have.
    m_cbPlateSize->setCurrentIndex(-1);
    calcLayout->addWidget(m_cbNameWells, 11, 0, 1, 2);
    calcLayout->addWidget(m_cbPlateSize, 11, 2, 1, 2);
    auto *tbnGetArrayPositions = named(new QPushButton(QStringLiteral("Calculate positions")),
                                       "tbnGetArrayPositions");
    calcLayout->addWidget(tbnGetArrayPositions, 12, 0, 1, 4);

    // --- subsets ---
    m_cbSubset = named(new QComboBox, "cbSubset");
    m_cbSubset->setPlaceholderText(QStringLiteral("choose"));
    auto *btnSaveSubset = named(new QPushButton(QStringLiteral("Save subset")), "btnSaveSubset");
    auto *btnCallSubset = named(new QPushButton(QStringLiteral("Call subset")), "btnCallSubset");
    m_tbRowFrom = lineBox("tbRowFrom", QStringLiteral("1"));
    m_tbRowTo = lineBox("tbRowTo", QStringLiteral("8"));
    m_tbColumnFrom = lineBox("tbColumnFrom", QStringLiteral("1"));
    m_tbColumnTo = lineBox("tbColumnTo", QStringLiteral("48"));
    auto *subsets = new QGroupBox(QStringLiteral("Subsets"));
    auto *subsetLayout = new QGridLayout(subsets);
    subsetLayout->addWidget(m_cbSubset, 0, 0, 1, 2);
    subsetLayout->addWidget(btnSaveSubset, 0, 2);
    subsetLayout->addWidget(btnCallSubset, 0, 3);
    subsetLayout->addWidget(new QLabel(QStringLiteral("Rows")), 1, 0);
    subsetLayout->addWidget(m_tbRowFrom, 1, 1);
    subsetLayout->addWidget(new QLabel(QStringLiteral("To")), 1, 2);
    subsetLayout->addWidget(m_tbRowTo, 1, 3);
    subsetLayout->addWidget(new QLabel(QStringLiteral("Columns")), 2, 0);
    subsetLayout->addWidget(m_tbColumnFrom, 2, 1);
    subsetLayout->addWidget(new QLabel(QStringLiteral("To")), 2, 2);
    subsetLayout->addWidget(m_tbColumnTo, 2, 3);

    // --- the window ---
    auto *deviceColumn = new QVBoxLayout;
    deviceColumn->addWidget(m_lstStatus, 1);
    for (QWidget *w : {static_cast<QWidget *>(controls), static_cast<QWidget *>(diaShutter),
                       static_cast<QWidget *>(epiShutter), static_cast<QWidget *>(lamp),
                       static_cast<QWidget *>(speeds)})
        deviceColumn->addWidget(w);
    // The simulated stage's hand control, opened again from here once closed.
    m_btnJoystick = named(new QPushButton(QStringLiteral("Stage joystick")), "btnJoystick");
    // Hidden until setJoystickHandler() gives something to open.
    m_btnJoystick->setVisible(false);
    connect(m_btnJoystick, &QPushButton::clicked, this, [this] {
        // The member is looked up at each click, so a handler set after the window was built is
        // the one called. The test is needed because calling an empty std::function throws.
        if (m_showJoystick)
            m_showJoystick();
    });
    deviceColumn->addWidget(m_btnJoystick);
    auto *rightColumn = new QVBoxLayout;
    rightColumn->addWidget(calculator);
    rightColumn->addWidget(subsets);
    rightColumn->addWidget(new QLabel(QStringLiteral("Acquisition timing")));
    rightColumn->addWidget(m_lstAcquTiming, 1);
    auto *layout = new QHBoxLayout(WindowPlacement::scrollingContent(*this));
    // The outer layout already sits on a widget, so adding the columns to it gives everything in
    // them a parent.
    layout->addLayout(deviceColumn, 1);
    layout->addLayout(positionColumn, 1);
    layout->addLayout(rightColumn, 1);
    WindowPlacement::placeOnFirstShow(*this);

    // activated comes when the operator chooses an entry, also the one already shown, and not when
    // code sets the index. That lets showSelector() show a turret's entry without turning the
    // turret.
    connect(m_cbFBC, &QComboBox::activated, this, &MicroscopeWindow::cbFBC_Click);
    connect(m_cbNosepiece, &QComboBox::activated, this, &MicroscopeWindow::cbNosepiece_Click);
    connect(m_cbLightPath, &QComboBox::activated, this, &MicroscopeWindow::cbLightPath_Click);
    connect(m_cbLens, &QComboBox::activated, this, &MicroscopeWindow::cbLens_Click);
    // clicked and not toggled: shutterTimer_Timer() marks these buttons from what the shutters
    // report, and toggled would send that state straight back as a command.
    connect(m_cbDiaOpen, &QRadioButton::clicked, this, &MicroscopeWindow::cbDiaOpen_Click);
    connect(m_cbDiaClose, &QRadioButton::clicked, this, &MicroscopeWindow::cbDiaClose_Click);
    connect(m_cbEpiOpen, &QRadioButton::clicked, this, &MicroscopeWindow::cbEpiOpen_Click);
    connect(m_cbEpiClose, &QRadioButton::clicked, this, &MicroscopeWindow::cbEpiClose_Click);
    connect(tbnSetXspeed, &QPushButton::clicked, this, &MicroscopeWindow::setXspeed);
    connect(tbnSetYspeed, &QPushButton::clicked, this, &MicroscopeWindow::setYspeed);
    connect(m_shutterTimer, &QTimer::timeout, this, &MicroscopeWindow::shutterTimer_Timer);
    connect(m_timerDiaLamp, &QTimer::timeout, this, &MicroscopeWindow::TimerDiaLamp_Timer);
    connect(m_timerPosition, &QTimer::timeout, this, &MicroscopeWindow::timerPosition_Timer);

    connect(btnAddPosition, &QPushButton::clicked, this, &MicroscopeWindow::btnAddPosition_Click);
    connect(btnUpdatePosition, &QPushButton::clicked, this, &MicroscopeWindow::Updateposition);
    connect(btnRemovePosition, &QPushButton::clicked, this, &MicroscopeWindow::RemovePosition);
    connect(btnClearArray, &QPushButton::clicked, this, &MicroscopeWindow::btnClearArray_Click);
    connect(btnPrintPositions, &QPushButton::clicked, this,
            &MicroscopeWindow::btnPrintPositions_Click);
    connect(btnGoToPositions, &QPushButton::clicked, this, &MicroscopeWindow::GoToPositions);
    connect(btnSavePositions, &QPushButton::clicked, this,
            &MicroscopeWindow::btnSavePositions_Click);
    connect(btnLoadPositions, &QPushButton::clicked, this,
            &MicroscopeWindow::btnLoadPositions_Click);
    // Selection, not the current row: focusing the list makes a row current without
    // selecting it, and that must not move the stage.
    connect(m_lstPositions->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MicroscopeWindow::lstPositions_Click);
    connect(tbnGetArrayPositions, &QPushButton::clicked, this,
            &MicroscopeWindow::GetArrayPositions);
    connect(m_cbPlateSize, &QComboBox::activated, this, &MicroscopeWindow::cbPlateSize_Click);
    // editingFinished comes on Return and also when the box loses the focus, so the slot has to
    // tell a typed name from one merely passed through.
    connect(m_tbPositionName, &QLineEdit::editingFinished, this,
            &MicroscopeWindow::tbPositionName_Edited);
    connect(btnSaveSubset, &QPushButton::clicked, this, &MicroscopeWindow::btnSaveSubset_Click);
    connect(btnCallSubset, &QPushButton::clicked, this, &MicroscopeWindow::btnCallSubset_Click);
}

// --- load ---

void MicroscopeWindow::load()
{
    // The kept lines go in before the live ones are connected below, so older lines stand above
    // newer ones.
    for (const QString &line : m_controller.statusLines())
        MessageList::append(m_lstStatus, line);
    for (const QString &line : m_controller.acquTimingLines())
        MessageList::append(m_lstAcquTiming, line);
    m_tbShowXspeed->setText(m_controller.shownXspeed());
    m_tbShowYspeed->setText(m_controller.shownYspeed());

    // Filling selects the first entry; each selector shows its caption until a text is
    // shown in it.
    const std::pair<QComboBox *, const QStringList *> selectors[] = {
        {m_cbFBC, &TurretEntries::filterBlocks()},
        {m_cbNosepiece, &TurretEntries::objectives()},
        {m_cbLens, &TurretEntries::lenses()},
        {m_cbLightPath, &TurretEntries::lightPaths()},
    };
    // Done before connectSettings(), so the texts that come and go while the boxes are filled are
    // not written into the controller's settings.
    for (const auto &[box, entries] : selectors) {
        // Has to be read before the entries are added, since filling changes the text, and setting
        // the index to -1 empties it.
        const QString caption = box->currentText();
        box->addItems(*entries);
        box->setCurrentIndex(-1);
        box->setEditText(caption);
    }
    const StageSettings settings = m_controller.settings();
    {
        const QScopedValueRollback showing(m_showing, true);
        // Given with the start-up slots, and before showSettings(), because the slot settles which
        // of several entries with the same text is shown. showSettings() then finds the text
        // already there and leaves the choice alone. The lens has no slot to report and is first
        // shown by showSettings().
        showSelector(m_cbFBC, settings.filterBlock,
                     m_controller.slotAtStartUp(Device::FilterBlockCassette1));
        showSelector(m_cbNosepiece, settings.nosepiece,
                     m_controller.slotAtStartUp(Device::Nosepiece));
        showSelector(m_cbLightPath, settings.lightPath,
                     m_controller.slotAtStartUp(Device::LightPathDrive));
    }
    // The window takes on the controller's settings before its own boxes are connected to write
    // them, so opening a window changes no setting.
    showSettings(false);
    m_cbSubset->addItems(Subsets);
    // With nothing chosen the index is -1, so Save subset and Call subset give slot 0, which
    // changes nothing.
    m_cbSubset->setCurrentIndex(-1);
    connectSettings();

    // The window is the context of these connections, so they end with it while the controller
    // goes on; a window made later connects anew.
    connect(&m_controller, &MicroscopeController::statusAdded, this,
            [this](const QString &line) { MessageList::append(m_lstStatus, line); });
    connect(&m_controller, &MicroscopeController::acquTimingAdded, this,
            [this](const QString &line) { MessageList::append(m_lstAcquTiming, line); });
    connect(&m_controller, &MicroscopeController::xSpeedShown, m_tbShowXspeed,
            &QLineEdit::setText);
    connect(&m_controller, &MicroscopeController::ySpeedShown, m_tbShowYspeed,
            &QLineEdit::setText);
    connect(&m_controller, &MicroscopeController::positionAppended, this,
            &MicroscopeWindow::positionAppended);
    connect(&m_controller, &MicroscopeController::positionReplaced, this,
            &MicroscopeWindow::positionReplaced);
    connect(&m_controller, &MicroscopeController::positionRemoved, this,
            &MicroscopeWindow::positionRemoved);
    connect(&m_controller, &MicroscopeController::positionsReplaced, this,
            &MicroscopeWindow::positionsReplaced);

    // Gives the name box its first placeholder: "pos1" for an empty list, "pos13" when the list
    // already holds 12 positions.
    showName(true);

    // Started last, so the first reads come into a window that is filled and connected.
    m_shutterTimer->start();
    m_timerDiaLamp->start();
    m_timerPosition->start();
}

// Ties each setting's box to the controller both ways. A change in the box is written at once, and
// the controller's settingsChanged then brings every setting back through showSettings(). The
// m_showing test in writes() keeps a text set by showSettings() from being written again.
void MicroscopeWindow::connectSettings()
{
    MicroscopeController *c = &m_controller;
    auto writes = [this](auto *box, auto signal, auto write) {
        connect(box, signal, this, [this, write](const auto &value) {
            if (!m_showing)
                write(value);
        });
    };
    // ON alone is enough: the two buttons exclude each other, so choosing OFF unmarks ON, and
    // toggled(false) arrives here.
    writes(m_obZdriveON, &QRadioButton::toggled, [c](bool on) { c->setZDrive(on); });
    // Each keystroke is written, so the settings are current when Set X drive speed is pressed,
    // which reads them and not the box.
    writes(m_tbXspeed, &QLineEdit::textChanged, [c](const QString &t) { c->setXSpeedText(t); });
    writes(m_tbYspeed, &QLineEdit::textChanged, [c](const QString &t) { c->setYSpeedText(t); });
    writes(m_cbAutofocus, &QCheckBox::toggled, [c](bool on) { c->setAutofocusOn(on); });
    writes(m_tbAFRange, &QLineEdit::textChanged,
           [c](const QString &t) { c->setAutofocusRange(t); });
    writes(m_tbAFImages, &QLineEdit::textChanged,
           [c](const QString &t) { c->setAutofocusImages(t); });
    writes(m_tbAFMaxDrift, &QLineEdit::textChanged,
           [c](const QString &t) { c->setAutofocusMaxDrift(t); });
    // This signal comes for a typed text as well as for a chosen entry. A typed note thus becomes
    // the setting without a turret being turned, which only activated does.
    writes(m_cbFBC, &QComboBox::currentTextChanged,
           [c](const QString &t) { c->setFilterBlockText(t); });
    writes(m_cbNosepiece, &QComboBox::currentTextChanged,
           [c](const QString &t) { c->setNosepieceText(t); });
    writes(m_cbLightPath, &QComboBox::currentTextChanged,
           [c](const QString &t) { c->setLightPathText(t); });
    writes(m_cbLens, &QComboBox::currentTextChanged,
           [c](const QString &t) { c->setLensText(t); });
    connect(c, &MicroscopeController::settingsChanged, this, [this] { showSettings(false); });
    connect(c, &MicroscopeController::settingsRestored, this, [this] { showSettings(true); });
}

// Puts the controller's settings into the boxes. It runs for every change, those made in this
// window included, so it must not disturb a box being typed in. m_showing goes back to its former
// value on leaving, however the method ends.
void MicroscopeWindow::showSettings(bool restored)
{
    const QScopedValueRollback showing(m_showing, true);
    const StageSettings s = m_controller.settings();
    // At first neither button is marked. With the Z drive off, ON is unmarked and so already
    // agrees with the setting, and the pair stays blank; a restored setting is marked all the
    // same, so OFF then shows as chosen.
    if (restored || s.zDrive != m_obZdriveON->isChecked())
        (s.zDrive ? m_obZdriveON : m_obZdriveOFF)->setChecked(true);
    const std::pair<QLineEdit *, QString> boxes[] = {
        {m_tbXspeed, s.xSpeed},
        {m_tbYspeed, s.ySpeed},
        {m_tbAFRange, s.autofocus.range},
        {m_tbAFImages, s.autofocus.images},
        {m_tbAFMaxDrift, s.autofocus.maxDrift},
    };
    // Each keystroke comes back here through settingsChanged. Setting an equal text again would
    // move the cursor to the end, so a digit typed in the middle of a number would throw the
    // operator out of place.
    for (const auto &[box, text] : boxes) {
        if (box->text() != text)
            box->setText(text);
    }
    m_cbAutofocus->setChecked(s.autofocus.on);
    showSelector(m_cbFBC, s.filterBlock);
    showSelector(m_cbNosepiece, s.nosepiece);
    showSelector(m_cbLightPath, s.lightPath);
    showSelector(m_cbLens, s.lens);
}

// Shows a text in a selector without moving a device. The slot, counted from 1, is a hint for
// entries that read the same; it counts only when its entry has the text asked for, so the text
// always decides.
void MicroscopeWindow::showSelector(QComboBox *box, const QString &text, std::optional<int> slot)
{
    // Besides sparing the cursor, this keeps the chosen index: looking up "empty" again would jump
    // from the entry chosen to the first one of that name.
    if (box->currentText() == text)
        return;
    // Entries can share a text ("empty"): the turret's own slot is the one shown.
    int index = box->findText(text);
    // If entries 3 and 5 both read "empty", findText gives index 2; with slot 5 the entry at index
    // 4 has the text too, so index 4 is shown.
    if (slot && *slot >= 1 && *slot <= box->count() && box->itemText(*slot - 1) == text)
        index = *slot - 1;
    // Comes before the edit text, because an index of -1 empties the field. A text that is no
    // entry, such as a note or a caption, is then written into it.
    box->setCurrentIndex(index);
    if (index < 0)
        box->setEditText(text);
}

// --- messages ---

void MicroscopeWindow::addStatus(const QString &line)
{
    // Goes through the controller and not straight into the list box: the line is kept there for
    // windows made later, and returns here by statusAdded.
    m_controller.addStatus(line);
}

// --- selectors ---

void MicroscopeWindow::cbFBC_Click()
{
    // Told before the turret is moved, so a line about a failed move stands below the choice that
    // led to it.
    addStatus(QStringLiteral("Filter block: ") + m_cbFBC->currentText());
    // The box counts its entries from 0 and the turret its slots from 1: the first entry is slot
    // 1.
    FBCPosition(m_cbFBC->currentIndex() + 1);
}

void MicroscopeWindow::cbNosepiece_Click()
{
    addStatus(QStringLiteral("Nose piece:") + m_cbNosepiece->currentText());
    NosepiecePosition(m_cbNosepiece->currentIndex() + 1);
}

void MicroscopeWindow::cbLightPath_Click()
{
    addStatus(QStringLiteral("Light path: ") + m_cbLightPath->currentText());
    LightPathPosition(m_cbLightPath->currentIndex() + 1);
}

void MicroscopeWindow::cbLens_Click()
{
    // Only noted: no device is turned for the lens. Its text reaches the settings through
    // currentTextChanged.
    addStatus(QStringLiteral("Lens:") + m_cbLens->currentText());
}

// The index here is the slot counted from 1, not the selector's own index; the same holds for the
// two methods below.
void MicroscopeWindow::FBCPosition(int index)
{
    m_controller.setTurret(Device::FilterBlockCassette1, index);
}

void MicroscopeWindow::NosepiecePosition(int index)
{
    m_controller.setTurret(Device::Nosepiece, index);
}

void MicroscopeWindow::LightPathPosition(int index)
{
    m_controller.setTurret(Device::LightPathDrive, index);
}

// --- shutters and lamp ---

void MicroscopeWindow::cbDiaOpen_Click()
{
    // The click marks the button at once, whether or not the shutter obeys. shutterTimer_Timer()
    // then marks what the shutter reports.
    m_controller.shutter(Device::DiaShutter, true);
}

void MicroscopeWindow::cbDiaClose_Click()
{
    m_controller.shutter(Device::DiaShutter, false);
}

void MicroscopeWindow::cbEpiOpen_Click()
{
    m_controller.shutter(Device::EpiShutter, true);
}

void MicroscopeWindow::cbEpiClose_Click()
{
    m_controller.shutter(Device::EpiShutter, false);
}

// Marks the button for the state read from each shutter, so a shutter moved by hand or a command
// that failed shows at the next successful read. Marking one button of a pair unmarks the other.
void MicroscopeWindow::shutterTimer_Timer()
{
    const std::optional<bool> dia = m_controller.shutterOpen(Device::DiaShutter);
    const std::optional<bool> epi = m_controller.shutterOpen(Device::EpiShutter);
    // A state that could not be read is left as shown.
    if (dia)
        (*dia ? m_cbDiaOpen : m_cbDiaClose)->setChecked(true);
    if (epi)
        (*epi ? m_cbEpiOpen : m_cbEpiClose)->setChecked(true);
}

void MicroscopeWindow::TimerDiaLamp_Timer()
{
    const std::optional<QString> volts = m_controller.lampVolts();
    // An unchanged reading is not set again, and a failed one leaves the last volts standing.
    if (volts && m_tbDiaLampVolts->text() != *volts)
        m_tbDiaLampVolts->setText(*volts);
}

// --- stage speeds ---

void MicroscopeWindow::setXspeed()
{
    // No text is passed: the controller takes the speed from its settings, which hold what is in
    // the box. What the drive reads back arrives by xSpeedShown.
    m_controller.setXspeed();
}

void MicroscopeWindow::setYspeed()
{
    m_controller.setYspeed();
}

// --- position list ---

int MicroscopeWindow::selectedRow() const
{
    // The view allows a single selected row, so the first is the only one. Rows count from 0, and
    // -1 stands for none; Update and Remove pass that on as it is.
    const QModelIndexList selected = m_lstPositions->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// The box has two uses: with a row selected it holds that position's name, otherwise the name for
// the next position added. Pass true when the selection has changed or a name has been taken,
// which drops any text being typed; pass false when the list changed for another reason, which
// keeps it.
void MicroscopeWindow::showName(bool chosen)
{
    const int row = selectedRow();
    const PositionList &list = m_controller.positions();
    // The controller changes its list before it tells the window, so the view can for a moment
    // have a row selected that the list no longer holds.
    const bool selected = row >= 0 && row < list.count();
    // Rows count from 0 and positions from 1. Row 4 is position 5 and gives "pos5"; with nothing
    // selected in a list of 12, the next one gives "pos13".
    const int number = selected ? row + 1 : list.count() + 1;
    m_tbPositionName->setPlaceholderText(QStringLiteral("pos") + QString::number(number));
    // A name being typed stays until it is taken, or another row is chosen.
    if (!chosen && m_tbPositionName->isModified())
        return;
    m_tbPositionName->setText(selected ? list.at(number).name : QString());
    m_tbPositionName->setModified(false);
}

void MicroscopeWindow::positionAppended()
{
    // Held while the model tells the view, as a selection change caused by that would otherwise
    // reach lstPositions_Click() and send the stage off.
    const QScopedValueRollback changing(m_listChanging, true);
    m_positionModel->appended();
    // The placeholder moves on to the next number, while a name being typed stays.
    showName(false);
}

void MicroscopeWindow::positionReplaced(int row)
{
    m_positionModel->replaced(row);
    // The name box shows the selected position, so a change to another row does not concern it.
    if (row == selectedRow())
        showName(false);
}

void MicroscopeWindow::positionRemoved(int row)
{
    // Has to last beyond the clear() below: clearing the selection calls lstPositions_Click(),
    // which must update the name box but not treat this as a row chosen by the operator.
    const QScopedValueRollback changing(m_listChanging, true);
    m_positionModel->removed(row);
    // Nothing stays selected, so choosing the row that moved up goes to it.
    m_lstPositions->selectionModel()->clear();
    // Called even though clearing the selection may have done so already: when no row was selected
    // no signal comes, yet the next position's number has gone down by one.
    showName(true);
}

void MicroscopeWindow::positionsReplaced()
{
    // Covers a list that was cleared, calculated, loaded or recalled. A model reset drops the
    // view's selection without a selectionChanged signal, so the name box is brought up to date
    // here directly.
    const QScopedValueRollback changing(m_listChanging, true);
    m_positionModel->reset();
    showName(false);
}

void MicroscopeWindow::btnAddPosition_Click()
{
    // With a row selected the box holds that position's name, which must not be given to the new
    // one as well; it is then added without a name.
    const bool forNext = selectedRow() < 0;
    const QString name = forNext ? m_tbPositionName->text() : QString();
    if (const std::optional<QString> shown = m_controller.addPosition(name)) {
        m_tbXYZPosition->setText(*shown);
        // While the position is added, positionAppended() leaves the typed name in the box. It is
        // emptied here, once the name has been used; when nothing was added it stays for another
        // try.
        if (forNext)
            showName(true);
    }
}

void MicroscopeWindow::tbPositionName_Edited()
{
    // With no row selected the text is meant for the next position and waits for Add Position. An
    // unmodified text was only passed through, and needs no change to the list. Clicking another
    // row takes the focus from this box before the selection moves, so the name goes to the row it
    // was typed for.
    const int row = selectedRow();
    if (row < 0 || !m_tbPositionName->isModified())
        return;
    // Refused, the box shows the name the position kept.
    m_controller.setPositionName(row, m_tbPositionName->text());
    m_tbPositionName->setModified(false);
    // Reads the name back from the list, so the box shows what is stored whether the new name was
    // taken or refused.
    showName(true);
}

void MicroscopeWindow::Updateposition()
{
    // The new coordinates go into the added-position box; the list line itself is refreshed by
    // positionReplaced(). When nothing was stored the box keeps its text.
    if (const std::optional<QString> shown = m_controller.updatePosition(selectedRow()))
        m_tbXYZPosition->setText(*shown);
}

void MicroscopeWindow::RemovePosition()
{
    m_controller.removePosition(selectedRow());
}

void MicroscopeWindow::ClearCollection(PositionList &collection)
{
    collection.clear();
}

void MicroscopeWindow::btnClearArray_Click()
{
    // The view and the name box follow by positionsReplaced(), as they do after a calculation, a
    // load or a recalled subset.
    m_controller.clearPositions();
}

void MicroscopeWindow::btnPrintPositions_Click()
{
    m_tbXYZPosition->setText(m_controller.positionsText());
}

void MicroscopeWindow::btnSavePositions_Click()
{
    // Asked before the dialog opens, so the operator does not choose a file name for a list that
    // has nothing to save; the controller tells why.
    if (!m_controller.havePositionsToSave())
        return;
    // The save dialog leaves the current folder at the chosen file's, and the images of
    // a running experiment are written into the current folder: it goes back.
    const QString imageFolder = CurrentFolder::path();
    const std::optional<QString> chosen = m_saveDialog.getSaveFileName(this, m_startFolder);
    // Done after a cancelled dialog too, since looking through folders is enough to change the
    // current one. A failure is told, and the chosen file is still saved.
    if (!CurrentFolder::set(imageFolder))
        addStatus(QStringLiteral("Error: cannot return to the folder ")
                  + QDir::toNativeSeparators(imageFolder));
    if (chosen)
        m_controller.savePositions(*chosen);
}

void MicroscopeWindow::btnLoadPositions_Click()
{
    const std::optional<QString> chosen = m_openDialog.getOpenFileName(this, m_startFolder);
    // After a load the added-position box shows the whole new list. When the file is refused, both
    // the list and the box stay as they were.
    if (chosen && m_controller.loadPositions(*chosen))
        btnPrintPositions_Click();
}

// Runs on every change of the selection, by mouse, keyboard or code. The name box follows in each
// case, but the stage moves only when the change did not come from the list itself being altered.
void MicroscopeWindow::lstPositions_Click()
{
    showName(true);
    if (!m_listChanging)
        m_controller.selectRow(selectedRow());
}

void MicroscopeWindow::goToPosition(const Position &coordinates)
{
    m_controller.goToPosition(coordinates);
}

void MicroscopeWindow::timerPosition_Timer()
{
    // A failed read leaves the last position in the box.
    if (const std::optional<QString> shown = m_controller.currentPosition())
        m_tbCurrentXYZ->setText(*shown);
}

// --- position calculator ---

void MicroscopeWindow::GetReferencePoint(GridPoint point)
{
    // The box only shows the point: the controller keeps the captured coordinates, and a text
    // typed over them is not read by the calculation. A failed read leaves the box as it was.
    if (const std::optional<QString> line = m_controller.captureReference(point))
        m_tbPoints[std::size_t(point)]->setText(*line);
}

void MicroscopeWindow::GetArrayPositions()
{
    // Only the counts and the naming come from this window; the reference points are those the
    // controller captured. The new list arrives by positionsReplaced().
    GridCounts counts;
    counts.rowsAB = countIn(m_tbrAB);
    counts.rowsBC = countIn(m_tbrBC);
    counts.cols12 = countIn(m_tbc12);
    counts.cols23 = countIn(m_tbc23);
    m_controller.calculate(counts, m_cbNameWells->isChecked() ? GridNames::Wells
                                                              : GridNames::None);
}

void MicroscopeWindow::cbPlateSize_Click(int index)
{
    if (index < 0 || index >= int(GridCalculator::Plates.size()))
        return;
    // The reference points stay A1, A2 and B1: the plate is one band of rows and one
    // of columns.
    const PlateSize &plate = GridCalculator::Plates[std::size_t(index)];
    // Only fills in the counts: a plate of 8 rows and 12 columns gives 8, 0, 12 and 0. The list
    // stays as it is until Calculate positions is pressed.
    m_tbrAB->setText(QString::number(plate.rows));
    m_tbrBC->setText(QStringLiteral("0"));
    m_tbc12->setText(QString::number(plate.columns));
    m_tbc23->setText(QStringLiteral("0"));
}

// --- subsets ---

void MicroscopeWindow::btnSaveSubset_Click()
{
    // The four texts have to stand in the order of SubsetRangeTexts: row from, row to, column
    // from, column to. All are strings, so the compiler would accept them swapped. They go as
    // typed, without being read as numbers here.
    m_controller.saveSubset(m_cbSubset->currentIndex() + 1,
                            {m_tbRowFrom->text(), m_tbRowTo->text(), m_tbColumnFrom->text(),
                             m_tbColumnTo->text()});
}

void MicroscopeWindow::btnCallSubset_Click()
{
    CallSubset(m_cbSubset->currentIndex() + 1);
}

void MicroscopeWindow::CallSubset(int SubIndex)
{
    m_controller.callSubset(SubIndex);
}

// --- acquisition pass ---

void MicroscopeWindow::setFocusNowHandler(std::function<void()> handler)
{
    // Replaces any handler given before; an empty one brings back the error line of
    // btnFocusNow_Click().
    m_focusNow = std::move(handler);
}

void MicroscopeWindow::btnFocusNow_Click()
{
    // The window has no way of its own to take images, so without a handler it says so instead of
    // leaving the click unanswered.
    if (m_focusNow)
        m_focusNow();
    else
        addStatus(QStringLiteral("Error: no camera to focus with"));
}

void MicroscopeWindow::setJoystickHandler(std::function<void()> handler)
{
    m_showJoystick = std::move(handler);
    // The button shows exactly while there is a handler, so giving an empty one hides it again.
    m_btnJoystick->setVisible(bool(m_showJoystick));
}

void MicroscopeWindow::GoToPositions()
{
    // Without a handler the click does nothing, and unlike Focus now it adds no line to the status
    // list.
    if (m_goToPositions)
        m_goToPositions();
}

void MicroscopeWindow::setGoToPositionsHandler(std::function<void()> handler)
{
    m_goToPositions = std::move(handler);
}
