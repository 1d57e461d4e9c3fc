#include "common/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

// A frame and title bar where no shown window has one to measure: before its first show
// a window has none, and some platforms draw none.
constexpr QSize GuessedFrame(2 * 4, 4 + 32);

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
        const QSize bounds = WindowPlacement::room(
            shown->isVisible() ? shown->screen() : WindowPlacement::openingScreen(*shown));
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

// The frames of the program's other shown windows. A window shown a moment ago may not
// have its frame yet (the window manager adds it later): it is counted with one.
QList<QRect> takenBesides(const QWidget &window)
{
    QList<QRect> taken;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (w == &window || !w->isVisible() || !isProgramWindow(w))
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
    QList<QPoint> tried{area.topLeft()};
    for (const QRect &r : taken) {
        tried << QPoint(r.right() + 1, r.top()) << QPoint(r.left(), r.bottom() + 1)
              << QPoint(r.right() + 1, area.top()) << QPoint(area.left(), r.bottom() + 1);
    }
    Place best{area.topLeft()};
    for (QPoint p : tried) {
        p = inside(p, frameSize, area);
        const qint64 covered = overlap(QRect(p, frameSize), taken);
        const bool before = p.y() < best.at.y() || (p.y() == best.at.y() && p.x() < best.at.x());
        if (best.covered < 0 || covered < best.covered || (covered == best.covered && before))
            best = {p, covered};
    }
    return best;
}

void fitAndPlace(QWidget &window, WindowPlacement::Yield yield)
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
            window.move(place.at);
            return;
        }
    }
    window.move(bestPlace(asked + frame, area, taken).at);
}

class FirstShow final : public QObject
{
public:
    FirstShow(QWidget &window, WindowPlacement::Yield yield)
        : QObject(&window)
        , m_window(window)
        , m_yield(yield)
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
            fitAndPlace(m_window, m_yield);
            deleteLater();
        }
        return false;
    }

private:
    QWidget &m_window;
    WindowPlacement::Yield m_yield;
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

void placeOnFirstShow(QWidget &window, Yield yield)
{
    new FirstShow(window, yield);
}

QPoint placeBeside(QSize frameSize, const QRect &area, const QList<QRect> &taken)
{
    return bestPlace(frameSize, area, taken).at;
}

void keepOnScreen(QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window.isVisible() ? window.frameGeometry().size()
                                           : window.size() + frameAllowance();
    if (!area.contains(QRect(window.pos(), frame)))
        window.move(inside(window.pos(), frame, area));
}

} // namespace WindowPlacement
