#pragma once

#include "experiment/Experiment.h"
#include "experiment/ExperimentPanel.h"

#include <QWidget>

#include <functional>

class ElidedLabel;
class ExperimentInstruments;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTimer;
class Question;
class SaveDialog;
class TimeSource;
struct ExperimentState;
struct LastResult;
struct ProgramPaths;

// The main window, "Time-lapse imaging": every experiment setting, Start and Stop,
// the buttons that show the instrument windows, the message list lstInfo, and the
// scheduler's timer, armed for the instant the next pass falls due. The experiment
// itself runs in Experiment; the window reads its boxes for it and shows its lines.
class MainWindow : public QWidget, private ExperimentPanel
{
    Q_OBJECT

public:
    enum class Instrument { Microscope, Camera, Valves };
    // Shows an instrument's window, creating it on first use.
    using ShowInstrument = std::function<void(Instrument)>;

    MainWindow(ExperimentState &state, ExperimentInstruments &instruments,
               ShowInstrument showInstrument, TimeSource &time, SaveDialog &dialog,
               Question &question, const ProgramPaths &paths, LastResult &lastResult,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void addInfo(const QString &line) override;

    // One switch of the chosen subsets to medium 1 or 2 through the valve controller.
    void mediumSwitch(int med);

    Experiment &experiment() { return m_experiment; }
    // Shows the run monitor, creating it on first use.
    void setRunMonitorHandler(std::function<void()> show) { m_showRunMonitor = std::move(show); }
    // Told after every click of Start, whether it started an experiment or not.
    void setStartClickedHandler(std::function<void()> told) { m_startClicked = std::move(told); }
    // At program start: offers to resume the last experiment when it did not end.
    void offerResume();

public Q_SLOTS:
    void btnStartExp_Click();
    void btnStopExp_Click();
    void btnMicroscope_Click();
    void btnCamera_Click();
    void btnValveController1_Click();
    void btnRunMonitor_Click();
    void obMed1_Click();
    void obMed2_Click();
    void TimerPositionTimeLapse_Timer();

protected:
    // Closing the window while an experiment runs would leave it running unseen, with
    // no way to stop it: the operator is asked first.
    void closeEvent(QCloseEvent *event) override;

Q_SIGNALS:
    // The operator closed the window (after its question, when an experiment ran): the
    // program ends with it.
    void closed();

private:
    void Form_Load();
    // Arms the scheduler's timer for the instant the next pass falls due; idle while
    // no experiment runs.
    void armScheduler();
    void showProgress(bool afterPass = false);

    // The panel the experiment reads.
    bool diaTicked() const override;
    bool epiTicked() const override;
    QString diaPeriodText() const override;
    QString epiPeriodText() const override;
    QString iterationsText() const override;
    bool mediumSwitchOn() const override;
    QString mediumName(int med) const override;
    QString mediumPeriodText(int med) const override;
    bool switchSubsetTicked(int subset) const override;
    void setChannelBoxesEnabled(bool enabled) override;
    void restoreSettings(const ExperimentRecord::Settings &settings,
                         std::optional<int> initialMedium) override;

    ExperimentState &m_state;
    ShowInstrument m_showInstrument;
    std::function<void()> m_showRunMonitor;
    std::function<void()> m_startClicked;
    SaveDialog &m_dialog;
    Question &m_question;
    const ProgramPaths &m_paths;
    Experiment m_experiment;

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
    ElidedLabel *m_lblProgress = nullptr;
    QProgressBar *m_pbProgress = nullptr;
};
