#include "common/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

// A frame and title bar where no shown window has one to measure: before its first show
// a window has none, and some platforms draw none.
constexpr QSize GuessedFrame(2 * 4, 4 + 32);

// Shrunk smaller than this into a free place, a window shows too little of its scrolling
// content to be worked in: it is better shown larger over another window.
constexpr QSize LeastShrunk(300, 200);

constexpr const char *KeptUncoveredProperty = "windowPlacementKeptUncovered";
constexpr const char *GivenRoom = "windowPlacementGivenRoom";

bool isProgramWindow(const QWidget *w)
{
    // Dialogs and popups come and go over the windows; they claim no place of their own.
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && (type == Qt::Window || type == Qt::Widget);
}

QSize frameAllowance()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (!w->isVisible() || !isProgramWindow(w))
            continue;
        const QSize frame = w->frameGeometry().size() - w->size();
        if (frame.width() > 0 && frame.height() > 0)
            return frame;
    }
    return GuessedFrame;
}

// The room, inside its frame, a window shrunk at its first show was given; empty for a
// window that opened at its own size.
QSize givenRoom(const QWidget &window)
{
    return window.property(GivenRoom).toSize();
}

// Asks for the content's own size while the screen has room for it, and for no more
// than the room: the window then shows its controls whole where it can, and scrolls
// them where it cannot, instead of sticking out of the screen.
class ScreenScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        return widget() ? fitted(widget()->sizeHint()) : QScrollArea::sizeHint();
    }

    QSize minimumSizeHint() const override
    {
        return widget() ? fitted(widget()->minimumSizeHint()) : QScrollArea::minimumSizeHint();
    }

private:
    QSize fitted(QSize content) const
    {
        // Asked before the first show too, when the window is not yet on its screen.
        const QWidget *shown = window();
        QSize bounds = WindowPlacement::room(
            shown->isVisible() ? shown->screen() : WindowPlacement::openingScreen(*shown));
        const QSize given = givenRoom(*shown);
        if (!given.isEmpty())
            bounds = bounds.boundedTo(given);
        if (bounds.isEmpty() || !content.isValid())
            return content;
        // A scroll bar takes room from the content beside it: counted in, the content
        // needs no second bar across.
        if (content.height() > bounds.height())
            content.rwidth() += verticalScrollBar()->sizeHint().width();
        if (content.width() > bounds.width())
            content.rheight() += horizontalScrollBar()->sizeHint().height();
        return content.boundedTo(bounds);
    }
};

enum class Which { All, KeptUncovered };

// The frames of the program's other shown windows. A window shown a moment ago may not
// have its frame yet (the window manager adds it later): it is counted with one.
QList<QRect> takenBesides(const QWidget &window, Which which = Which::All)
{
    QList<QRect> taken;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (w == &window || !w->isVisible() || !isProgramWindow(w))
            continue;
        if (which == Which::KeptUncovered && !w->property(KeptUncoveredProperty).toBool())
            continue;
        const QRect frame = w->frameGeometry();
        taken << (frame == w->geometry() ? QRect(frame.topLeft(), frame.size() + GuessedFrame)
                                         : frame);
    }
    return taken;
}

QScreen *screenOfTheProgram(const QWidget &window)
{
    QHash<QScreen *, int> shown;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (w == &window || !w->isVisible() || !isProgramWindow(w))
            continue;
        if (QScreen *s = w->screen())
            ++shown[s];
    }
    QScreen *most = window.screen();
    int count = 0;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        if (it.value() > count || (it.value() == count && it.key() == window.screen())) {
            most = it.key();
            count = it.value();
        }
    }
    return most;
}

struct Place
{
    QPoint at;
    qint64 covered = -1;
};

// The place nearest p where a frame of that size lies inside the area: pushed back from
// its right and bottom edges first, so a frame larger than the area shows its top left.
QPoint inside(QPoint p, QSize frameSize, const QRect &area)
{
    return {std::max(std::min(p.x(), area.right() + 1 - frameSize.width()), area.left()),
            std::max(std::min(p.y(), area.bottom() + 1 - frameSize.height()), area.top())};
}

qint64 overlap(const QRect &a, const QList<QRect> &taken)
{
    qint64 covered = 0;
    for (const QRect &r : taken) {
        const QRect both = a.intersected(r);
        if (!both.isEmpty())
            covered += qint64(both.width()) * both.height();
    }
    return covered;
}

Place bestPlace(QSize frameSize, const QRect &area, const QList<QRect> &taken)
{
    // A free place, pushed left and then up until it meets an edge, stays free: its left
    // is the area's or a taken frame's right edge, its top likewise. Those are all to try.
    QList<int> lefts{area.left()};
    QList<int> tops{area.top()};
    for (const QRect &r : taken) {
        lefts << r.right() + 1;
        tops << r.bottom() + 1;
    }
    Place best{area.topLeft()};
    for (int left : lefts) {
        for (int top : tops) {
            const QPoint p = inside(QPoint(left, top), frameSize, area);
            const qint64 covered = overlap(QRect(p, frameSize), taken);
            const bool before =
                p.y() < best.at.y() || (p.y() == best.at.y() && p.x() < best.at.x());
            if (best.covered < 0 || covered < best.covered
                || (covered == best.covered && before))
                best = {p, covered};
        }
    }
    return best;
}

// A window manager puts the frame, title bar and all, at the place asked for only when
// asked for the frame's place; a window not yet framed that asks for its inside's place
// gets its frame above and left of it, the title bar off a screen whose top it touches.
void moveFrame(QWidget &window, QPoint at)
{
    window.move(at);
    QWindow *handle = window.windowHandle();
    if (!handle || window.frameGeometry() != window.geometry())
        return;
    // The platform's window takes the size the widget has by now first: a size that
    // differs at the show would be set again as the inside's place.
    handle->resize(window.size());
    handle->setFramePosition(at);
}

// The size inside its frame the window takes in room: its own way, or the room's bounds
// on the size it asks for, its scrolling content scrolling the rest.
void shrinkTo(QWidget &window, QSize room, const WindowPlacement::Shrink &shrink)
{
    window.setProperty(GivenRoom, room);
    if (shrink) {
        shrink(room);
        return;
    }
    // The scroll areas ask for no more than the room now: the window's least follows.
    const QList<QScrollArea *> areas = window.findChildren<QScrollArea *>();
    for (QScrollArea *area : areas)
        area->updateGeometry();
    if (QLayout *layout = window.layout())
        layout->activate();
    window.resize(window.size().boundedTo(room));
}

// Among rooms, the one where the window, bounded to it, shows the most of the size it
// asks for, at least atLeast; covering the least of taken between rooms that show as much.
QRect roomShowingMost(const QList<QRect> &rooms, QSize asked, QSize atLeast,
                      const QList<QRect> &taken)
{
    const QSize frame = frameAllowance();
    QRect chosen;
    qint64 most = -1;
    qint64 leastCovered = -1;
    for (const QRect &r : rooms) {
        const QSize size = asked.boundedTo(r.size() - frame);
        if (size.width() < atLeast.width() || size.height() < atLeast.height())
            continue;
        const qint64 shown = qint64(size.width()) * size.height();
        const qint64 covered = bestPlace(size + frame, r, taken).covered;
        if (shown > most || (shown == most && covered < leastCovered)) {
            chosen = r;
            most = shown;
            leastCovered = covered;
        }
    }
    return chosen;
}

// No free place left at the least the window's layout takes: beside the windows kept
// uncovered, shrunk, its content scrolling. In a free place where it can still be worked
// in; otherwise in the room beside them where it shows the most, over the others there.
bool placeBesideKept(QWidget &window, const QRect &area, const QList<QRect> &taken,
                     const WindowPlacement::Shrink &shrink)
{
    QList<QRect> kept = takenBesides(window, Which::KeptUncovered);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&area](const QRect &r) { return !r.intersects(area); }),
               kept.end());
    if (kept.isEmpty())
        return false;
    const QSize asked = window.size();
    QRect chosen = roomShowingMost(WindowPlacement::roomsBeside(area, taken), asked,
                                   asked.boundedTo(LeastShrunk), taken);
    if (chosen.isEmpty())
        chosen = roomShowingMost(WindowPlacement::roomsBeside(area, kept), asked, QSize(1, 1),
                                 taken);
    if (chosen.isEmpty())
        return false;
    const QSize frame = frameAllowance();
    shrinkTo(window, chosen.size() - frame, shrink);
    moveFrame(window, bestPlace(window.size() + frame, chosen, taken).at);
    return true;
}

void fitAndPlace(QWidget &window, WindowPlacement::Yield yield,
                 const WindowPlacement::Shrink &shrink)
{
    QScreen *screen = WindowPlacement::openingScreen(window);
    if (!screen)
        return;
    const QSize bounds = WindowPlacement::room(screen);
    if (window.width() > bounds.width() || window.height() > bounds.height())
        window.resize(window.size().boundedTo(bounds));
    // A window its code has placed stays where it was put.
    if (window.testAttribute(Qt::WA_Moved))
        return;
    const QRect area = screen->availableGeometry();
    QList<QRect> taken = takenBesides(window);
    taken.erase(std::remove_if(taken.begin(), taken.end(),
                               [&area](const QRect &r) { return !r.intersects(area); }),
                taken.end());
    // Where the window covers another at the size it asks for, it may fit beside them
    // narrower or lower, down to the least its layout takes.
    const QSize frame = frameAllowance();
    const QSize asked = window.size();
    const QSize least = yield == WindowPlacement::Yield::Nothing
                            ? asked
                            : window.minimumSizeHint().expandedTo(window.minimumSize())
                                  .boundedTo(asked);
    const QSize sizes[] = {asked, QSize(least.width(), asked.height()),
                           QSize(asked.width(), least.height()), least};
    for (const QSize &size : sizes) {
        if (!size.isValid())
            continue;
        const Place place = bestPlace(size + frame, area, taken);
        if (place.covered == 0) {
            window.resize(size);
            moveFrame(window, place.at);
            return;
        }
    }
    if (!placeBesideKept(window, area, taken, shrink))
        moveFrame(window, bestPlace(asked + frame, area, taken).at);
}

// The part of a window's screen it may take without covering a window kept uncovered:
// the largest room beside them that holds its frame's top left corner.
QRect roomAround(const QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    const QPoint corner = window.frameGeometry().topLeft();
    QRect around = area;
    qint64 largest = -1;
    const QList<QRect> kept = takenBesides(window, Which::KeptUncovered);
    for (const QRect &r : WindowPlacement::roomsBeside(area, kept)) {
        const qint64 size = qint64(r.width()) * r.height();
        if (r.contains(corner) && size > largest) {
            around = r;
            largest = size;
        }
    }
    return around;
}

class FirstShow final : public QObject
{
public:
    FirstShow(QWidget &window, WindowPlacement::Yield yield, WindowPlacement::Shrink shrink)
        : QObject(&window)
        , m_window(window)
        , m_yield(yield)
        , m_shrink(std::move(shrink))
    {
        window.installEventFilter(this);
    }

protected:
    // The show event comes after the window has its size and before the platform
    // shows it: moved now, it appears in its place at once.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show) {
            m_window.removeEventFilter(this);
            fitAndPlace(m_window, m_yield, m_shrink);
            deleteLater();
        }
        return false;
    }

private:
    QWidget &m_window;
    WindowPlacement::Yield m_yield;
    WindowPlacement::Shrink m_shrink;
};

} // namespace

namespace WindowPlacement {

QSize room(const QScreen *screen)
{
    if (!screen)
        return {};
    const QSize free = screen->availableGeometry().size() - frameAllowance();
    return free.expandedTo(QSize(0, 0));
}

QScreen *openingScreen(const QWidget &window)
{
    return window.testAttribute(Qt::WA_Moved) ? window.screen() : screenOfTheProgram(window);
}

QWidget *scrollingContent(QWidget &window)
{
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *area = new ScreenScrollArea;
    area->setObjectName(QStringLiteral("windowScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    area->setWidget(content);
    layout->addWidget(area);
    return content;
}

void placeOnFirstShow(QWidget &window, Yield yield, Shrink shrink)
{
    new FirstShow(window, yield, std::move(shrink));
}

void keepUncovered(QWidget &window)
{
    window.setProperty(KeptUncoveredProperty, true);
}

QPoint placeBeside(QSize frameSize, const QRect &area, const QList<QRect> &taken)
{
    return bestPlace(frameSize, area, taken).at;
}

QList<QRect> roomsBeside(const QRect &area, const QList<QRect> &kept)
{
    // Each kept rectangle cuts every room it meets into the parts left, right, above and
    // below it, each as large as the room allows; a part inside another is no room of
    // its own.
    QList<QRect> rooms{area};
    for (const QRect &k : kept) {
        QList<QRect> cut;
        for (const QRect &r : std::as_const(rooms)) {
            if (!r.intersects(k)) {
                cut << r;
                continue;
            }
            const QRect parts[] = {
                QRect(QPoint(r.left(), r.top()), QPoint(k.left() - 1, r.bottom())),
                QRect(QPoint(k.right() + 1, r.top()), QPoint(r.right(), r.bottom())),
                QRect(QPoint(r.left(), r.top()), QPoint(r.right(), k.top() - 1)),
                QRect(QPoint(r.left(), k.bottom() + 1), QPoint(r.right(), r.bottom())),
            };
            for (const QRect &part : parts) {
                if (part.isValid())
                    cut << part;
            }
        }
        rooms.clear();
        for (const QRect &r : std::as_const(cut)) {
            const bool within = std::any_of(cut.begin(), cut.end(), [&r](const QRect &o) {
                return o != r && o.contains(r);
            });
            if (!within && !rooms.contains(r))
                rooms << r;
        }
    }
    return rooms;
}

QSize roomToGrow(const QWidget &window)
{
    if (!window.screen())
        return {};
    const QSize frame = window.isVisible() ? window.frameGeometry().size() - window.size()
                                           : frameAllowance();
    return (roomAround(window).size() - frame).expandedTo(QSize(0, 0));
}

void keepOnScreen(QWidget &window)
{
    if (!window.screen())
        return;
    const QRect area = roomAround(window);
    const QSize frame = window.isVisible() ? window.frameGeometry().size()
                                           : window.size() + frameAllowance();
    if (!area.contains(QRect(window.pos(), frame)))
        window.move(inside(window.pos(), frame, area));
}

} // namespace WindowPlacement
