/*
 * Answers each open-file request from a queue of prepared names and records what was asked.
 */
#include "common/OpenDialog.h"

#include <QFileInfo>

std::optional<QString> ScriptedOpenDialog::getOpenFileName(QWidget *, const QString &startFolder,
                                                           const QString &filter)
{
    ++m_shown;
    m_lastStart = startFolder;
    m_lastFilter = filter;
    if (m_answers.isEmpty())
        return std::nullopt;
    const QString name = m_answers.takeFirst();
    // An empty name is used up too, and answers like an exhausted queue.
    if (name.isEmpty())
        return std::nullopt;
    // A relative name is resolved against the current directory, not startFolder.
    return QFileInfo(name).absoluteFilePath();
}
