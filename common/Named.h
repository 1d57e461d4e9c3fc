#pragma once

#include <QString>

// Gives a control its object name, by which the program's windows are read and its tests
// find the controls.
template<typename W>
W *named(W *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

template<typename W>
W *named(W *widget, const char *name)
{
    return named(widget, QString::fromLatin1(name));
}
