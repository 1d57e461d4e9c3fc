#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The file-save dialog, behind a seam that tests answer. As on the
// operator's workstation, a chosen file leaves the process's current folder at the
// folder of that file.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;

    // The chosen full file name, or nullopt when the operator cancelled.
    virtual std::optional<QString> getSaveFileName(QWidget *parent, const QString &startFolder)
        = 0;
};

// What a dialog gives for the name chosen in it: the absolute name, the current folder
// moved to its folder; nullopt for an empty name (cancelled).
std::optional<QString> chosenFile(const QString &fileName);

// Answers with the names queued, in order; cancels when none is left.
class ScriptedSaveDialog final : public SaveDialog
{
public:
    void answer(const QString &fileName) { m_answers.append(fileName); }
    void cancelNext() { m_answers.append(QString()); }
    int timesShown() const { return m_shown; }
    const QString &lastStartFolder() const { return m_lastStart; }

    std::optional<QString> getSaveFileName(QWidget *parent, const QString &startFolder) override;

private:
    QStringList m_answers;
    int m_shown = 0;
    QString m_lastStart;
};
