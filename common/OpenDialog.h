#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The file-open dialog, behind a seam that tests answer. Unlike the save dialog it
// leaves the process's current folder where it is: reading a file must not move where
// the images of a running experiment go.
class OpenDialog
{
public:
    virtual ~OpenDialog() = default;

    // The chosen file's absolute name, or nullopt when the operator cancelled. filter:
    // the names offered, in the platform dialog's form ("Z logs (*_Zdata.txt)"); empty
    // for any name.
    virtual std::optional<QString> getOpenFileName(QWidget *parent, const QString &startFolder,
                                                   const QString &filter = QString())
        = 0;
};

// Answers with the names queued, in order; cancels when none is left.
class ScriptedOpenDialog final : public OpenDialog
{
public:
    void answer(const QString &fileName) { m_answers.append(fileName); }
    void cancelNext() { m_answers.append(QString()); }
    int timesShown() const { return m_shown; }
    const QString &lastStartFolder() const { return m_lastStart; }
    const QString &lastFilter() const { return m_lastFilter; }

    std::optional<QString> getOpenFileName(QWidget *parent, const QString &startFolder,
                                           const QString &filter = QString()) override;

private:
    QStringList m_answers;
    int m_shown = 0;
    QString m_lastStart;
    QString m_lastFilter;
};
