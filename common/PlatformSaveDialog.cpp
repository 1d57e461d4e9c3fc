#include "common/PlatformSaveDialog.h"

#include <QFileDialog>

std::optional<QString> PlatformSaveDialog::getSaveFileName(QWidget *parent,
                                                           const QString &startFolder)
{
    // No filter, default suffix or title of our own: the name is taken as typed.
    return chosenFile(QFileDialog::getSaveFileName(parent, QString(), startFolder));
}
