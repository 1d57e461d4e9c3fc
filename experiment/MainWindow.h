#pragma once

#include "experiment/ChannelSchedule.h"

#include <QWidget>

class InstrumentWindows;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTimer;
class SaveDialog;
class TimeSource;
struct ExperimentState;
struct LastResult;
struct ProgramPaths;

// The main window, "Time-lapse imaging": every experiment setting, Start and Stop,
// the buttons that show the instrument windows, the message list lstInfo, and the
// scheduler whose 10 ms tick runs every pass of an experiment.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(ExperimentState &state, InstrumentWindows &windows, TimeSource &time,
               SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void addInfo(const QString &line);

    // One switch of the chosen subsets to medium 1 or 2 through the valve controller.
    void mediumSwitch(int med);

public Q_SLOTS:
    void btnStartExp_Click();
    void btnStopExp_Click();
    void btnMicroscope_Click();
    void btnCamera_Click();
    void btnValveController1_Click();
    void obMed1_Click();
    void obMed2_Click();
    void TimerPositionTimeLapse_Timer();

private:
    void Form_Load();
    // One scheduler tick: the pass when one is due.
    void schedulerTick();
    // Arms the scheduler's timer for the instant the next pass falls due; idle while
    // no experiment runs.
    void armScheduler();
    void firstPassMediumStep();
    void scheduledMediumStep();
    void appendNotes(const QStringList &lines);
    void showProgress(const QString &warning = QString());
    double number(const QLineEdit *box) const;

    ExperimentState &m_state;
    InstrumentWindows &m_windows;
    TimeSource &m_time;
    SaveDialog &m_dialog;
    const ProgramPaths &m_paths;
    LastResult &m_lastResult;
    ChannelSchedule m_schedule;
    bool m_tickRunning = false;
    int m_passesDone = 0;

    QListWidget *m_lstInfo = nullptr;
    QLineEdit *m_tbExpName = nullptr;
    QPlainTextEdit *m_tbRemarks = nullptr;
    QCheckBox *m_cbDia = nullptr;
    QCheckBox *m_cbEpi = nullptr;
    QLineEdit *m_tbTLIntervalDia = nullptr;
    QLineEdit *m_tbTLIntervalEpi = nullptr;
    QLineEdit *m_tbIterations = nullptr;
    QLineEdit *m_tbSubset = nullptr;
    QCheckBox *m_cbMedSwitch = nullptr;
    QLineEdit *m_tbMed1Name = nullptr;
    QLineEdit *m_tbMed1Period = nullptr;
    QLineEdit *m_tbMed2Name = nullptr;
    QLineEdit *m_tbMed2Period = nullptr;
    QRadioButton *m_obMed1 = nullptr;
    QRadioButton *m_obMed2 = nullptr;
    QCheckBox *m_cbSwitchSub1 = nullptr;
    QCheckBox *m_cbSwitchSub2 = nullptr;
    QCheckBox *m_cbSwitchSub3 = nullptr;
    QTimer *m_timer = nullptr;
    QLabel *m_lblProgress = nullptr;
    QProgressBar *m_pbProgress = nullptr;
};
