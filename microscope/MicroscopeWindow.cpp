#include "microscope/MicroscopeWindow.h"

MicroscopeWindow::MicroscopeWindow(const MicroscopeFactory &factory, TimeSource &time,
                                   QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_time(time)
{
    setObjectName(QStringLiteral("min"));
    setWindowTitle(QStringLiteral("Microscope"));
    QString error;
    m_scope = factory(&error);
}
