#pragma once

#include "app/SimulatedInstruments.h"
#include "common/OpenDialog.h"
#include "common/Question.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveWindow.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <optional>

// The whole program on its simulated instruments, a manual clock and scripted save and
// open dialogs, with a fresh home folder.
struct WorkbenchFixture
{
    // What the experiment is told its folder has free: plenty, whatever the disk under
    // the test holds, or whether its free space can be read at all.
    static constexpr std::int64_t PlentyOfFreeSpace = std::int64_t(1) << 50;

    QTemporaryDir home;
    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    ScriptedOpenDialog openDialog;
    ScriptedQuestion question;
    SimulatedWorkbench bench{time, dialog, options(home.path(), &question, &openDialog), true};

    WorkbenchFixture() { feedFreeSpace(bench, PlentyOfFreeSpace); }

    // nullopt: a folder whose free space cannot be told.
    static void feedFreeSpace(Workbench &workbench, std::optional<std::int64_t> free)
    {
        workbench.experiment().setFreeSpace(
            [free](const QString &) { return free; });
    }

    static WorkbenchOptions options(const QString &homePath, Question *question = nullptr,
                                    OpenDialog *openDialog = nullptr)
    {
        WorkbenchOptions o;
        o.paths.home = homePath;
        o.question = question;
        o.openDialog = openDialog;
        return o;
    }

    template<typename T = QWidget>
    static T *child(QWidget &window, const QString &name)
    {
        T *w = window.findChild<T *>(name);
        if (!w)
            qWarning("no control named %s in %s", qPrintable(name),
                     qPrintable(window.objectName()));
        return w;
    }

    static void setText(QWidget &window, const QString &name, const QString &text)
    {
        if (auto *edit = window.findChild<QLineEdit *>(name))
            edit->setText(text);
        else if (auto *plain = window.findChild<QPlainTextEdit *>(name))
            plain->setPlainText(text);
        else
            qWarning("no text box named %s", qPrintable(name));
    }

    static void click(QWidget &window, const QString &name)
    {
        if (auto *b = child<QAbstractButton>(window, name))
            b->click();
    }

    // The valve controller on a recording line, enabled: medium switches reach it.
    RecordingSerialLink *connectValves() { return connectValves(bench); }
    static RecordingSerialLink *connectValves(SimulatedWorkbench &bench)
    {
        RecordingSerialLink *link = recordingValves(bench);
        click(bench.valveWindow(), QStringLiteral("enableChk"));
        return link;
    }
    // The valve controller made on a recording line, its port not enabled.
    RecordingSerialLink *recordingValves() { return recordingValves(bench); }
    static RecordingSerialLink *recordingValves(SimulatedWorkbench &bench)
    {
        RecordingSerialLink *link = nullptr;
        bench.setSerialLinkFactory([&link] {
            auto owned = std::make_unique<RecordingSerialLink>();
            link = owned.get();
            return owned;
        });
        bench.valveWindow();
        return link;
    }

    // Any list box, a list widget or a view over a model, read through its model.
    static QStringList lines(QWidget &window, const QString &listName)
    {
        QStringList out;
        if (auto *list = child<QAbstractItemView>(window, listName)) {
            const QAbstractItemModel *model = list->model();
            for (int i = 0; i < model->rowCount(); ++i)
                out << model->index(i, 0).data().toString();
        }
        return out;
    }
};
