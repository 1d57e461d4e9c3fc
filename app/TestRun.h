#pragma once

#include "common/Question.h"
#include "common/SaveDialog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QCommandLineParser;
class Workbench;

// The program run without a hand on it, for the tests that kill it in the middle of a
// run and start it again: it starts an experiment of its own (two positions, Dia every
// second) or resumes the last one without asking, prints each pass done, and ends the
// program when the experiment ends. Its dialog and question answer for the operator.
class TestRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int MostPasses = 1000;

    struct Options
    {
        // Start with this base path; otherwise resume.
        std::optional<QString> startBase;
        int passes = 6;
    };

    // The options that run the program so (--test-start BASE, --test-passes N,
    // --test-resume), for the program's --help.
    static void addOptions(QCommandLineParser &parser);
    // The run the parsed options ask for; nullopt when none. A pass count beyond its
    // bounds is taken at the bound, with a line on standard error.
    static std::optional<Options> fromOptions(const QCommandLineParser &parser);

    explicit TestRun(Options options, QObject *parent = nullptr);

    SaveDialog &dialog() { return m_dialog; }
    Question &question() { return m_question; }

    // Starts or resumes on the workbench, then watches it.
    void begin(Workbench &workbench);

private:
    void watch();

    // Every question (the resume, the disk guard, the valves, an earlier run) is yes.
    class AlwaysYes final : public Question
    {
    public:
        bool ask(QWidget *, const QString &, const QString &) override { return true; }
    };

    Options m_options;
    ScriptedSaveDialog m_dialog;
    AlwaysYes m_question;
    Workbench *m_workbench = nullptr;
    QTimer m_timer;
    int m_told = -1;
};
