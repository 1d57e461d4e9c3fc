#include "camera/CameraWindow.h"

CameraWindow::CameraWindow(CameraSdk &sdk, const MicroscopeFactory &, TimeSource &, SaveDialog &,
                           const ProgramPaths &, LastResult &, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_sdk(sdk)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Camera"));
}
