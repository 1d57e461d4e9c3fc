/*
 * Turns a dialog's answer into an absolute file name and moves the current folder. The scripted
 * dialog goes through chosenFile too, so tests get the same side effect.
 */
#include "common/SaveDialog.h"

#include "common/CurrentFolder.h"

#include <QFileInfo>

std::optional<QString> chosenFile(const QString &fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    // The name is made absolute first: a relative one would resolve differently once the current
    // folder has moved.
    CurrentFolder::set(QFileInfo(absolute).absolutePath());
    return absolute;
}

std::optional<QString> ScriptedSaveDialog::getSaveFileName(QWidget *, const QString &startFolder)
{
    ++m_shown;
    m_lastStart = startFolder;
    if (m_answers.isEmpty())
        return std::nullopt;
    return chosenFile(m_answers.takeFirst());
}
