#pragma once

#include "common/SaveDialog.h"

// The platform's own file-save dialog.
class PlatformSaveDialog final : public SaveDialog
{
public:
    std::optional<QString> getSaveFileName(QWidget *parent, const QString &startFolder) override;
};
