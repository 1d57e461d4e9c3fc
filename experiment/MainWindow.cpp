#include "experiment/MainWindow.h"

#include "camera/CameraWindow.h"
#include "common/LastResult.h"
#include "common/ProgramPaths.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/InstrumentWindows.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

template<typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLineEdit *lineEdit(const char *name, const QString &text)
{
    return named(new QLineEdit(text), name);
}

} // namespace

MainWindow::MainWindow(ExperimentState &state, InstrumentWindows &windows, TimeSource &time,
                       SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
                       QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_windows(windows)
    , m_time(time)
    , m_dialog(dialog)
    , m_paths(paths)
    , m_lastResult(lastResult)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Time-lapse imaging"));

    auto *heading = named(new QLabel(QStringLiteral("Time-lapse imaging")), "lblHeading");
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    // Info
    auto *info = named(new QGroupBox(QStringLiteral("Info")), "frameInfo");
    auto *infoLayout = new QGridLayout(info);
    infoLayout->addWidget(new QLabel(QStringLiteral("Experiment Name")), 0, 0);
    infoLayout->addWidget(lineEdit("tbExpName", QString()), 0, 1);
    infoLayout->addWidget(new QLabel(QStringLiteral("Remarks")), 1, 0, Qt::AlignTop);
    auto *remarks = named(new QPlainTextEdit, "tbRemarks");
    remarks->setMaximumHeight(80);
    infoLayout->addWidget(remarks, 1, 1);

    // Time-lapse
    auto *timeLapse = named(new QGroupBox(QStringLiteral("Time-lapse")), "frameTimeLapse");
    auto *tlLayout = new QGridLayout(timeLapse);
    m_cbDia = named(new QCheckBox(QStringLiteral("Dia [sec]")), "cbDia");
    m_cbEpi = named(new QCheckBox(QStringLiteral("Epi [sec]")), "cbEpi");
    tlLayout->addWidget(m_cbDia, 0, 0);
    tlLayout->addWidget(lineEdit("tbTLIntervalDia", QStringLiteral("60")), 0, 1);
    tlLayout->addWidget(m_cbEpi, 1, 0);
    tlLayout->addWidget(lineEdit("tbTLIntervalEpi", QStringLiteral("60")), 1, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("Iterations")), 2, 0);
    tlLayout->addWidget(lineEdit("tbIterations", QStringLiteral("1")), 2, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("Duration [h]")), 3, 0);
    tlLayout->addWidget(lineEdit("Text1", QStringLiteral("12")), 3, 1);
    tlLayout->addWidget(new QLabel(QStringLiteral("# subsets")), 4, 0);
    tlLayout->addWidget(lineEdit("tbSubset", QStringLiteral("1")), 4, 1);

    // Medium switch
    auto *medium = named(new QGroupBox(QStringLiteral("Medium Switch")), "frameMediumSwitch");
    auto *medLayout = new QGridLayout(medium);
    medLayout->addWidget(named(new QCheckBox(QStringLiteral("Check1")), "cbMedSwitch"), 0, 0);
    medLayout->addWidget(new QLabel(QStringLiteral("ON")), 0, 1);
    medLayout->addWidget(new QLabel(QStringLiteral("Name")), 1, 1);
    medLayout->addWidget(new QLabel(QStringLiteral("P [min]")), 1, 2);
    medLayout->addWidget(new QLabel(QStringLiteral("Initial")), 1, 3);
    m_obMed1 = named(new QRadioButton(QStringLiteral("Option1")), "obMed1");
    m_obMed2 = named(new QRadioButton(QStringLiteral("Option2")), "obMed2");
    medLayout->addWidget(new QLabel(QStringLiteral("Medium 1")), 2, 0);
    medLayout->addWidget(lineEdit("tbMed1Name", QStringLiteral("YPD")), 2, 1);
    medLayout->addWidget(lineEdit("tbMed1Period", QStringLiteral("240")), 2, 2);
    medLayout->addWidget(m_obMed1, 2, 3);
    medLayout->addWidget(new QLabel(QStringLiteral("Medium 2")), 3, 0);
    medLayout->addWidget(lineEdit("tbMed2Name", QStringLiteral("SD +Leu+Met+Ura")), 3, 1);
    medLayout->addWidget(lineEdit("tbMed2Period", QStringLiteral("240")), 3, 2);
    medLayout->addWidget(m_obMed2, 3, 3);
    auto *subsets = new QHBoxLayout;
    subsets->addWidget(named(new QCheckBox(QStringLiteral("Sub #1")), "cbSwitchSub1"));
    subsets->addWidget(named(new QCheckBox(QStringLiteral("Sub #2")), "cbSwitchSub2"));
    subsets->addWidget(named(new QCheckBox(QStringLiteral("Sub#3")), "cbSwitchSub3"));
    medLayout->addLayout(subsets, 4, 0, 1, 4);

    // Buttons
    auto *btnStart = named(new QPushButton(QStringLiteral("Start")), "btnStartExp");
    auto *btnStop = named(new QPushButton(QStringLiteral("Stop")), "btnStopExp");
    auto *btnMicroscope = named(new QPushButton(QStringLiteral("Microscope")), "btnMicroscope");
    auto *btnCamera = named(new QPushButton(QStringLiteral("Camera")), "btnCamera");
    auto *btnValves = named(new QPushButton(QStringLiteral("Valve #1")), "btnValveController1");
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {btnStart, btnStop, btnMicroscope, btnCamera, btnValves})
        buttons->addWidget(b);
    buttons->addStretch();

    m_lstInfo = named(new QListWidget, "lstInfo");

    auto *settings = new QVBoxLayout;
    settings->addWidget(info);
    settings->addWidget(timeLapse);
    settings->addWidget(medium);
    auto *body = new QHBoxLayout;
    body->addLayout(settings, 2);
    body->addLayout(buttons);
    body->addWidget(m_lstInfo, 2);

    auto *root = new QVBoxLayout(this);
    root->addWidget(heading);
    root->addLayout(body);

    connect(btnStop, &QPushButton::clicked, this, &MainWindow::btnStopExp_Click);
    connect(btnMicroscope, &QPushButton::clicked, this, &MainWindow::btnMicroscope_Click);
    connect(btnCamera, &QPushButton::clicked, this, &MainWindow::btnCamera_Click);
    connect(btnValves, &QPushButton::clicked, this, &MainWindow::btnValveController1_Click);
    connect(m_obMed1, &QRadioButton::clicked, this, &MainWindow::obMed1_Click);
    connect(m_obMed2, &QRadioButton::clicked, this, &MainWindow::obMed2_Click);

    Form_Load();
}

MainWindow::~MainWindow() = default;

void MainWindow::Form_Load()
{
    addInfo(QStringLiteral("Welcome ..."));
    m_state.expRunning = 0;
}

void MainWindow::addInfo(const QString &line)
{
    m_lstInfo->addItem(line);
    m_lstInfo->scrollToBottom();
}

void MainWindow::btnMicroscope_Click()
{
    MicroscopeWindow &w = m_windows.microscopeWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Microscope initialized ..."));
}

void MainWindow::btnCamera_Click()
{
    CameraWindow &w = m_windows.cameraWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Camera initialized ..."));
}

void MainWindow::btnValveController1_Click()
{
    ValveWindow &w = m_windows.valveWindow();
    w.show();
    w.raise();
    addInfo(QStringLiteral("Valve controller initialized ..."));
}

void MainWindow::obMed1_Click()
{
    if (m_obMed1->isChecked()) {
        m_state.initialMedium = 1;
        m_obMed2->setChecked(false);
    } else {
        m_state.initialMedium = 2;
        m_obMed2->setChecked(true);
    }
}

void MainWindow::obMed2_Click()
{
    if (m_obMed2->isChecked()) {
        m_state.initialMedium = 2;
        m_obMed1->setChecked(false);
    } else {
        m_state.initialMedium = 1;
        m_obMed1->setChecked(true);
    }
}

void MainWindow::btnStopExp_Click()
{
    addInfo(QStringLiteral("Acquisition aborted!"));
    m_state.expRunning = 0;
    m_cbDia->setEnabled(true);
    m_cbEpi->setEnabled(true);
}
