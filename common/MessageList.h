#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QString>

#include <vector>

// The lines of a message list, oldest first, at most a bound of them: a line appended
// beyond it drops the oldest. Both are constant in time, whatever the list holds (a ring
// of lines), and the model tells a view of the one row added and the one dropped only.
class MessageLines final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit MessageLines(int kept, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The line, for its display and for its tooltip: a line longer than the box is wide
    // can still be read whole.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void append(const QString &line);
    void clear();
    int count() const { return m_count; }
    const QString &line(int row) const;
    int bound() const { return m_kept; }

private:
    std::vector<QString> m_ring; // grows up to the bound, then is written round
    int m_first = 0;             // where the oldest line lies in the ring
    int m_count = 0;
    int m_kept = 1;
};

// A message list box (lstInfo, lstStatus, lstAcquTiming, lstText, ...): one line a row,
// all rows of one height, showing the newest line as lines come. An append costs the
// same at 10 lines as at the bound, and so does the event loop's turn after it: the box
// never lays out the rows it holds (it knows where each lies from its number), and it
// follows the lines once a turn of the event loop, moving what is on screen and painting
// only the rows that come into it. Rows can be selected one at a time, the current one
// copied; a line longer than the box is wide ends in an ellipsis, whole in its tooltip.
class MessageListView final : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit MessageListView(int kept, QWidget *parent = nullptr);

    // Appends the line, drops the oldest beyond the bound and shows the newest.
    void append(const QString &line);
    void clear();
    int count() const { return m_lines->count(); }
    QString line(int row) const { return m_lines->line(row); }
    int bound() const { return m_lines->bound(); }

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Nothing to fetch, nothing to lay out: a row inserted needs only the scroll bars.
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    int rowHeight() const;
    QRect rowRect(int row) const;
    // The scroll bars and the screen follow the lines appended since the last turn.
    void catchUp();

    MessageLines *m_lines = nullptr;
    mutable int m_rowHeight = 0; // 0 until asked, and after a change of font or style
    int m_added = 0;   // lines appended since the screen last followed
    int m_dropped = 0; // of them, those that dropped the oldest
    bool m_catchUpPosted = false;
};

namespace MessageList {

// Lines a message list keeps; the oldest go first.
inline constexpr int keptLines = 5000;

MessageListView *create(const QString &objectName, int kept = keptLines);

// Appends the line, drops the oldest beyond the list's bound and shows the newest.
void append(MessageListView *list, const QString &line);

int bound(const MessageListView *list);

} // namespace MessageList
