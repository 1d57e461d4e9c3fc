/*
 * Puts the platform's file-open dialog behind the OpenDialog interface, so callers need not depend
 * on it directly.
 */
#pragma once

#include "common/OpenDialog.h"

// The platform's own file-open dialog.
class PlatformOpenDialog final : public OpenDialog
{
public:
    std::optional<QString> getOpenFileName(QWidget *parent, const QString &startFolder,
                                           const QString &filter = QString()) override;
};
