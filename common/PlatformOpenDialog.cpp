#include "common/PlatformOpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>

std::optional<QString> PlatformOpenDialog::getOpenFileName(QWidget *parent,
                                                           const QString &startFolder,
                                                           const QString &filter)
{
    // Without a filter of the caller's, a list saved under any name can be chosen.
    const QString name = QFileDialog::getOpenFileName(parent, QString(), startFolder, filter);
    if (name.isEmpty())
        return std::nullopt;
    return QFileInfo(name).absoluteFilePath();
}
