/*
 * Shows a bounded list of one-line messages that drops its oldest line when full. The model keeps
 * the lines in a ring; the view draws them as rows of one height, so a row's place is a
 * multiplication and only rows in the painted area are visited. Lines must come in through the
 * view's append, which counts them and posts a single catchUp; that call adjusts the scroll bar
 * and repaints for the whole batch. Scroll positions are in pixels, and a box at its newest line
 * stays there as lines arrive.
 */
#include "common/MessageList.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <utility>

// At least one line is kept, because m_kept is the divisor wherever a row is turned into a slot.
MessageLines::MessageLines(int kept, QObject *parent)
    : QAbstractListModel(parent)
    , m_kept(std::max(1, kept))
{}

int MessageLines::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant MessageLines::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_count || index.column() != 0)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return line(index.row());
    return {};
}

const QString &MessageLines::line(int row) const
{
    // Row 0 is the oldest line, in slot m_first. With m_kept 3 and m_first 1, row 2 is in slot (1
    // + 2) % 3 = 0. The row is not checked here: it must be below m_count.
    return m_ring[std::size_t((m_first + row) % m_kept)];
}

void MessageLines::append(const QString &line)
{
    // The oldest row leaves in a step of its own before the new one is announced, so the count
    // never exceeds m_kept. With A, B, C in a ring of 3, appending D moves m_first to 1 and the
    // count to 2; D then takes slot (1 + 2) % 3 = 0, over A, and the rows read B, C, D.
    if (m_count == m_kept) {
        beginRemoveRows({}, 0, 0);
        m_first = (m_first + 1) % m_kept;
        --m_count;
        endRemoveRows();
    }
    beginInsertRows({}, m_count, m_count);
    if (int(m_ring.size()) < m_kept)
        m_ring.push_back(line);
    else
        m_ring[std::size_t((m_first + m_count) % m_kept)] = line;
    ++m_count;
    endInsertRows();
}

void MessageLines::clear()
{
    beginResetModel();
    m_ring.clear();
    // The emptied ring fills from slot 0 again, so m_first has to return there or rows would point
    // past its end.
    m_first = 0;
    m_count = 0;
    endResetModel();
}

MessageListView::MessageListView(int kept, QWidget *parent)
    : QAbstractItemView(parent)
    , m_lines(new MessageLines(kept, this))
{
    setModel(m_lines);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerPixel);
    // A line longer than the box is wide ends in an ellipsis; its tooltip shows it whole.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
}

void MessageListView::append(const QString &line)
{
    // Read before the append: a list of 3 holding 2 lines is also at its bound afterwards, though
    // nothing was dropped.
    const bool full = m_lines->count() == m_lines->bound();
    m_lines->append(line);
    // A hidden box is brought up to date when it is shown; a shown one once a turn of the
    // event loop, however many lines came meanwhile (a pass adds hundreds without one).
    if (!isVisible())
        return;
    ++m_added;
    if (full)
        ++m_dropped;
    if (!m_catchUpPosted) {
        m_catchUpPosted = true;
        QMetaObject::invokeMethod(this, &MessageListView::catchUp, Qt::QueuedConnection);
    }
}

void MessageListView::catchUp()
{
    // Reset ahead of the early return below, or no later append would post another call.
    m_catchUpPosted = false;
    const int added = std::exchange(m_added, 0);
    const int dropped = std::exchange(m_dropped, 0);
    if (!isVisible() || added == 0)
        return;
    const int h = rowHeight();
    QScrollBar *bar = verticalScrollBar();
    // Taken before updateGeometries moves the range. With rows 20 high in a viewport of 200, 3
    // dropped rows shift the picture up by 60; 10 dropped rows make 200, nothing on screen
    // remains, and all of it is repainted.
    const bool atNewest = bar->value() == bar->maximum();
    if (dropped > 0) {
        // The rows moved up by those dropped under the same scroll position: what is on
        // screen moves with them, unless that is all of it.
        if (atNewest && qint64(dropped) * h < viewport()->height())
            viewport()->scroll(0, -dropped * h);
        else
            viewport()->update();
    }
    // A box showing its newest line scrolls on by the rows added beyond those dropped.
    updateGeometries();
    const int count = m_lines->count();
    // More lines may have come than are kept, which would make the first new row negative. The
    // count is at least 1 here, since clear also zeroes m_added.
    const int first = std::max(0, count - added);
    viewport()->update(rowRect(first).united(rowRect(count - 1)).intersected(viewport()->rect()));
}

void MessageListView::clear()
{
    m_lines->clear();
    // With the counts at zero, a catchUp already posted finds nothing to do.
    m_added = 0;
    m_dropped = 0;
    updateGeometries();
    viewport()->update();
}

int MessageListView::rowHeight() const
{
    // Zero means not measured yet; changeEvent sets it back to that. The result is at least 1
    // because other methods divide by it.
    if (m_rowHeight <= 0) {
        // Every row is one line of text, as high as the style draws one.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.text = QStringLiteral("Xy");
        option.features |= QStyleOptionViewItem::HasDisplay;
        m_rowHeight = std::max(1, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option,
                                                            QSize(), this)
                                      .height());
    }
    return m_rowHeight;
}

QRect MessageListView::rowRect(int row) const
{
    // In viewport coordinates, so a row scrolled out lies outside the viewport: row 10 at height
    // 20 and offset 150 starts at 50.
    return QRect(0, row * rowHeight() - verticalOffset(), viewport()->width(), rowHeight());
}

QModelIndex MessageListView::indexAt(const QPoint &point) const
{
    const int y = point.y() + verticalOffset();
    // Division rounds towards zero, so without this check a point just above the first row would
    // count as row 0.
    if (y < 0)
        return {};
    const int row = y / rowHeight();
    return row < m_lines->count() ? m_lines->index(row) : QModelIndex();
}

QRect MessageListView::visualRect(const QModelIndex &index) const
{
    return index.isValid() && index.row() < m_lines->count() ? rowRect(index.row()) : QRect();
}

void MessageListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int h = rowHeight();
    const int y = index.row() * h;
    const int shown = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
    case PositionAtTop: value = y; break;
    case PositionAtBottom: value = y + h - shown; break;
    case PositionAtCenter: value = y - (shown - h) / 2; break;
    // Moves only as far as needed. With height 20, 100 pixels shown and position 0, row 7 ends at
    // 160, so the position becomes 60. The scroll bar itself limits values outside its range.
    case EnsureVisible:
        if (y < value)
            value = y;
        else if (y + h > value + shown)
            value = y + h - shown;
        break;
    }
    bar->setValue(value);
}

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = m_lines->count();
    if (count == 0)
        return {};
    // Without a current row, -1 makes a step down land on row 0; the clamp at the end brings a
    // step up there too.
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const int page = std::max(1, viewport()->height() / rowHeight());
    int to = row;
    switch (action) {
    case MoveUp:
    case MovePrevious: to = row - 1; break;
    case MoveDown:
    case MoveNext: to = row + 1; break;
    case MovePageUp: to = row - page; break;
    case MovePageDown: to = row + page; break;
    case MoveHome: to = 0; break;
    case MoveEnd: to = count - 1; break;
    case MoveLeft:
    case MoveRight: break;
    }
    return m_lines->index(std::clamp(to, 0, count - 1));
}

int MessageListView::horizontalOffset() const
{
    return 0;
}

int MessageListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool MessageListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void MessageListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized();
    const int h = rowHeight();
    const int first = std::max(0, (area.top() + verticalOffset()) / h);
    const int last = std::min(m_lines->count() - 1, (area.bottom() + verticalOffset()) / h);
    QItemSelection chosen;
    // An area below the last line leaves the selection empty, yet it is still passed on, so a
    // command that clears takes effect.
    if (first <= last)
        chosen.select(m_lines->index(first), m_lines->index(last));
    selectionModel()->select(chosen, command);
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid())
            continue;
        const QRect rows = rowRect(range.top()).united(rowRect(range.bottom()));
        region += rows.intersected(shown);
    }
    return region;
}

void MessageListView::updateGeometries()
{
    const int h = rowHeight();
    const QSize shown = viewport()->size();
    QScrollBar *vertical = verticalScrollBar();
    // A box showing its newest line goes on showing it when it grows or is resized.
    const bool atNewest = vertical->value() == vertical->maximum();
    vertical->setSingleStep(h);
    vertical->setPageStep(std::max(1, shown.height()));
    vertical->setRange(0, std::max(0, m_lines->count() * h - shown.height()));
    if (atNewest)
        vertical->setValue(vertical->maximum());
    // The base's work is for editors, more rows to fetch and a size fitted to the
    // contents, none of which this box has.
}

void MessageListView::scrollContentsBy(int dx, int dy)
{
    // What is on screen moves, and only the rows it uncovers are painted.
    viewport()->scroll(dx, dy);
}

void MessageListView::paintEvent(QPaintEvent *event)
{
    const int count = m_lines->count();
    if (count == 0)
        return;
    QPainter painter(viewport());
    const int h = rowHeight();
    const QRect area = event->rect();
    // Only rows touching the area are drawn: an area from 0 to 39 at offset 50 and height 20
    // covers rows 2 to 4.
    const int first = std::max(0, (area.top() + verticalOffset()) / h);
    const int last = std::min(count - 1, (area.bottom() + verticalOffset()) / h);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    const QItemSelectionModel *selection = selectionModel();
    const bool focused = hasFocus() && current.isValid();
    const QStyle::State base = option.state;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_lines->index(row);
        option.rect = rowRect(row);
        // The option is reused for each row, so the state starts afresh or one row's selection
        // would carry over to the next.
        option.state = base;
        if (selection->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focused && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void MessageListView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Dropped first, so that updateGeometries measures with the new font or style.
        m_rowHeight = 0;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

// Does nothing on purpose: append counts the rows and catchUp handles them together. Lines added
// straight to the model would miss both.
void MessageListView::rowsInserted(const QModelIndex &, int, int)
{
}

void MessageListView::showEvent(QShowEvent *event)
{
    // The scroll range comes from the whole model, so counts left from before are no longer
    // needed. The box opens at its newest line even if it was scrolled up when hidden.
    m_added = 0;
    m_dropped = 0;
    updateGeometries();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    QAbstractItemView::showEvent(event);
}

namespace MessageList {

MessageListView *create(const QString &objectName, int kept)
{
    // Made without a parent, so it belongs to the caller until a parent takes it.
    auto *list = new MessageListView(kept);
    list->setObjectName(objectName);
    return list;
}

void append(MessageListView *list, const QString &line)
{
    list->append(line);
}

int bound(const MessageListView *list)
{
    return list->bound();
}

} // namespace MessageList
