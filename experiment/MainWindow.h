#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class Experiment;
class ExperimentClock;
class ExperimentSettings;
class QCheckBox;
class QLineEdit;
class MessageListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class Question;
class SaveDialog;
struct ExperimentState;
struct ProgramPaths;

// The main window, "Time-lapse imaging": a view of the experiment's settings, Start and
// Stop, the buttons that show the instrument windows, the message list lstInfo and the
// progress of the running experiment. The experiment and the scheduler's clock are the
// workbench's; the window writes its boxes into the settings as they change, and shows
// what the settings hold and what the experiment says.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Instrument { Microscope, Camera, Valves };
    // Shows an instrument's window, creating it on first use.
    using ShowInstrument = std::function<void(Instrument)>;

    MainWindow(ExperimentState &state, ExperimentSettings &settings, Experiment &experiment,
               ExperimentClock &clock, ShowInstrument showInstrument, SaveDialog &dialog,
               Question &question, const ProgramPaths &paths, QWidget *parent = nullptr);
    ~MainWindow() override;

    // A line in lstInfo, through the settings' message list.
    void addInfo(const QString &line);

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
    // "Pause", and while paused "Continue".
    void btnPause_Click();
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
    // The boxes write into the settings as they change.
    void followBoxes();
    // The boxes show what the settings hold.
    void showSettings(std::optional<int> initialMedium);
    // After Start, Stop or a resume: the clock follows the experiment, the progress shows.
    void experimentChanged();
    void showProgress(bool afterPass = false);

    ExperimentState &m_state;
    ExperimentSettings &m_settings;
    Experiment &m_experiment;
    ExperimentClock &m_clock;
    ShowInstrument m_showInstrument;
    std::function<void()> m_showRunMonitor;
    std::function<void()> m_startClicked;
    SaveDialog &m_dialog;
    Question &m_question;
    const ProgramPaths &m_paths;

    MessageListView *m_lstInfo = nullptr;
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
    QPushButton *m_btnPause = nullptr;
    QCheckBox *m_cbHoldMedium = nullptr;
    QLineEdit *m_tbNotifyUrl = nullptr;
    QCheckBox *m_cbStatusPage = nullptr;
    QLineEdit *m_tbStatusPort = nullptr;
    ElidedLabel *m_lblProgress = nullptr;
    QProgressBar *m_pbProgress = nullptr;
};
