#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Keeps the program's windows on the screen they open on, a laptop's included: none
// larger than the screen's free area, each placed at its first show beside the windows
// already there rather than over their controls.
namespace WindowPlacement {

// The largest inside a window may have on the screen, its frame and title bar
// allowed for; empty without a screen.
QSize room(const QScreen *screen);

// Makes the window scroll its content where the screen is too small for it: returns
// the widget to lay the window's controls out in, inside a scroll area that fills the
// window. The window asks for its content's size where the screen has room for it.
QWidget *scrollingContent(QWidget &window);

// At the window's first show: bounds its size to the room of the screen the program's
// windows are on and places it beside them.
void placeOnFirstShow(QWidget &window);

// Where a window whose frame is frameSize goes in area: the top-most, then left-most
// place covering none of taken, tried beside and below each taken rectangle; where
// none is free, the one covering the least of them.
QPoint placeBeside(QSize frameSize, const QRect &area, const QList<QRect> &taken);

} // namespace WindowPlacement
