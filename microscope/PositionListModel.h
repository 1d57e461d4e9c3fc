#pragma once

#include <QAbstractListModel>

class PositionList;

// The position list as lstPositions shows it: one row per record, its list line made
// only when a view asks for the row, so a list of 32 767 records costs no more to show
// than the rows on screen. The model is told after each change of the list and keeps
// its own row count, so its views always see a count that agrees with what they were
// told.
class PositionListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit PositionListModel(const PositionList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Records added at the end of the list.
    void appended();
    void replaced(int row);
    void removed(int row);
    // The list replaced as a whole.
    void reset();

private:
    const PositionList &m_list;
    int m_rows = 0;
};
