#include "common/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

std::optional<QString> chosen(const QString &fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    QDir::setCurrent(QFileInfo(absolute).absolutePath());
    return absolute;
}

} // namespace

std::optional<QString> PlatformSaveDialog::getSaveFileName(QWidget *parent,
                                                           const QString &startFolder)
{
    // No filter, default suffix or title of our own: the name is taken as typed.
    return chosen(QFileDialog::getSaveFileName(parent, QString(), startFolder));
}

std::optional<QString> ScriptedSaveDialog::getSaveFileName(QWidget *, const QString &startFolder)
{
    ++m_shown;
    m_lastStart = startFolder;
    if (m_answers.isEmpty())
        return std::nullopt;
    return chosen(m_answers.takeFirst());
}
