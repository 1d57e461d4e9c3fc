#pragma once

#include "common/Question.h"

// The platform's question box, with Yes and No, No the default.
class PlatformQuestion final : public Question
{
public:
    bool ask(QWidget *parent, const QString &title, const QString &text) override;
};
