#pragma once

#include "microscope/Microscope.h"

#include <QWidget>

class TimeSource;

// The microscope window "Microscope" (placeholder until its controls land).
class MicroscopeWindow : public QWidget
{
    Q_OBJECT

public:
    MicroscopeWindow(const MicroscopeFactory &factory, TimeSource &time, QWidget *parent = nullptr);

private:
    std::shared_ptr<Microscope> m_scope;
    TimeSource &m_time;
};
