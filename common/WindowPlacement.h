#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;

// Keeps the program's windows on the screen they open on, a laptop's included: none
// larger than the screen's free area, each placed at its first show beside the windows
// already there rather than over their controls, and never over a window kept uncovered
// (the main window) where the screen has room beside it. Places are frames' places: the
// title bar of a window at the screen's top edge is on the screen.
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
    // scrolling controls, a grid of thumbnails). Kept clear of a window kept uncovered,
    // it still shrinks (its Shrink, or scrolling).
    Nothing,
};

// How a window takes a room, the size inside its frame, smaller than the least its layout
// takes: it resizes itself to fit the room. Without one, the window is resized to the
// room and its scrolling content scrolls.
using Shrink = std::function<void(QSize room)>;

// At the window's first show: bounds its size to the room of the screen the program's
// windows are on and places it beside them: where it covers none of them, at the size it
// asks for or as far as it may yield; where no such place is left, beside the windows kept
// uncovered, shrunk to the room they leave, covering as little of the others as it can.
void placeOnFirstShow(QWidget &window, Yield yield = Yield::DownToItsLeast, Shrink shrink = {});

// No window of the program opens over this one where the screen has room beside it.
void keepUncovered(QWidget &window);

// Where a window whose frame is frameSize goes in area: the top-most, then left-most
// place covering none of taken; where none is free, the one covering the least of them.
QPoint placeBeside(QSize frameSize, const QRect &area, const QList<QRect> &taken);

// The largest rectangles of area that cover none of kept: where a window may go that is
// to leave them uncovered.
QList<QRect> roomsBeside(const QRect &area, const QList<QRect> &kept);

// The largest inside a window may grow to, its frame allowed for, without leaving its
// room: the largest part of its screen's free area that holds its frame's top left corner
// and covers no window kept uncovered; the whole free area where none does.
QSize roomToGrow(const QWidget &window);

// Moves a window that has grown past an edge of its room back inside it.
void keepOnScreen(QWidget &window);

} // namespace WindowPlacement
