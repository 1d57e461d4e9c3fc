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

// The screen the window opens on: the one most of the program's shown windows are on,
// its own where none is shown or its code has placed it.
QScreen *openingScreen(const QWidget &window);

// Makes the window scroll its content where the screen is too small for it: returns
// the widget to lay the window's controls out in, inside a scroll area that fills the
// window. The window asks for its content's size where the screen has room for it.
QWidget *scrollingContent(QWidget &window);

// How much of the size it asks for a window may give up to open beside the others.
enum class Yield {
    // Narrower or lower, down to the least its layout takes: its controls still show.
    DownToItsLeast,
    // Nothing: the least its layout takes would hide what it is for (an image beside
    // scrolling controls, a grid of thumbnails).
    Nothing,
};

// At the window's first show: bounds its size to the room of the screen the program's
// windows are on and places it beside them.
void placeOnFirstShow(QWidget &window, Yield yield = Yield::DownToItsLeast);

// Where a window whose frame is frameSize goes in area: the top-most, then left-most
// place covering none of taken, tried beside and below each taken rectangle; where
// none is free, the one covering the least of them.
QPoint placeBeside(QSize frameSize, const QRect &area, const QList<QRect> &taken);

// Moves a window that has grown past an edge of its screen's free area back inside it.
void keepOnScreen(QWidget &window);

} // namespace WindowPlacement
