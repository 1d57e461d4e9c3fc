/*
 * Asks in a modal message box and waits for the answer; only Yes gives true, so closing the box
 * counts as no.
 */
#include "common/PlatformQuestion.h"

#include <QMessageBox>

bool PlatformQuestion::ask(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}
