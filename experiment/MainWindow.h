#pragma once

#include <QWidget>

class InstrumentWindows;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class SaveDialog;
class TimeSource;
struct ExperimentState;
struct LastResult;
struct ProgramPaths;

// The main window, "Time-lapse imaging": every experiment setting, Start and Stop,
// the buttons that show the instrument windows, and the message list lstInfo.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(ExperimentState &state, InstrumentWindows &windows, TimeSource &time,
               SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void addInfo(const QString &line);

public Q_SLOTS:
    void btnMicroscope_Click();
    void btnCamera_Click();
    void btnValveController1_Click();
    void obMed1_Click();
    void obMed2_Click();
    void btnStopExp_Click();

private:
    void Form_Load();

    ExperimentState &m_state;
    InstrumentWindows &m_windows;
    TimeSource &m_time;
    SaveDialog &m_dialog;
    const ProgramPaths &m_paths;
    LastResult &m_lastResult;

    QListWidget *m_lstInfo = nullptr;
    QCheckBox *m_cbDia = nullptr;
    QCheckBox *m_cbEpi = nullptr;
    QRadioButton *m_obMed1 = nullptr;
    QRadioButton *m_obMed2 = nullptr;
};
