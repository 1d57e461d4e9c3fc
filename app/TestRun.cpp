/*
 * Drives the main window as an operator would, then polls the workbench from a timer until the
 * experiment is over. begin() keeps a pointer to the workbench, which must live as long as the
 * timer runs.
 */
#include "app/TestRun.h"

#include "app/Workbench.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>

#include <cstdio>

TestRun::TestRun(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_timer, &QTimer::timeout, this, &TestRun::watch);
}

void TestRun::begin(Workbench &workbench)
{
    m_workbench = &workbench;
    MainWindow &main = workbench.mainWindow();
    if (m_options.startBase) {
        workbench.microscopeController().setPositions({{0, 0, 0}, {100, 50, 0}});
        main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
        main.findChild<QLineEdit *>(QStringLiteral("tbTLIntervalDia"))->setText(QStringLiteral("1"));
        main.findChild<QLineEdit *>(QStringLiteral("tbIterations"))
            ->setText(QString::number(m_options.passes));
        // The answer has to be in place before the click, which may ask for the base path.
        m_dialog.answer(*m_options.startBase);
        main.btnStartExp_Click();
    } else {
        main.offerResume();
    }
    m_timer.start(20);
}

void TestRun::watch()
{
    const int done = m_workbench->mainWindow().experiment().passesDone();
    if (done != m_told) {
        m_told = done;
        std::printf("pass %d done\n", done);
        // Flushed line by line, as a killed process loses what is still buffered.
        std::fflush(stdout);
    }
    // Tested after the pass count, so the last pass is told before the end. A run that never
    // started ends the program here too.
    if (m_workbench->state().expRunning != 1) {
        std::printf("experiment ended\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }
}
