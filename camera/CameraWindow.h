#pragma once

#include "common/ProgramPaths.h"
#include "microscope/Microscope.h"

#include <QWidget>

class CameraSdk;
class SaveDialog;
class TimeSource;
struct LastResult;

// The camera window "Camera" (placeholder until its controls land).
class CameraWindow : public QWidget
{
    Q_OBJECT

public:
    CameraWindow(CameraSdk &sdk, const MicroscopeFactory &microscopes, TimeSource &time,
                 SaveDialog &dialog, const ProgramPaths &paths, LastResult &lastResult,
                 QWidget *parent = nullptr);

private:
    CameraSdk &m_sdk;
};
