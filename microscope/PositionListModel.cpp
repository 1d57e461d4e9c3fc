/*
 * Presents the list to Qt views and makes each row's text on request. The caller changes the list
 * first and then calls the matching method here, which brings m_rows up to date and signals the
 * views. The list is held by reference and must outlive the model.
 */
#include "microscope/PositionListModel.h"

#include "microscope/PositionList.h"

PositionListModel::PositionListModel(const PositionList &list, QObject *parent)
    : QAbstractListModel(parent)
    , m_list(list)
    , m_rows(list.count())
{}

int PositionListModel::rowCount(const QModelIndex &parent) const
{
    // The rows have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_rows;
}

QVariant PositionListModel::data(const QModelIndex &index, int role) const
{
    // A row the list no longer has (changed by a caller that did not tell) shows empty.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_list.count())
        return {};
    return PositionList::listLine(m_list.at(index.row() + 1));
}

void PositionListModel::appended()
{
    const int rows = m_list.count();
    // No growth means the two counts had drifted apart, so everything is reloaded. Otherwise, with
    // 5 known rows and 8 records, rows 5 to 7 are announced.
    if (rows <= m_rows) {
        reset();
        return;
    }
    beginInsertRows({}, m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
}

void PositionListModel::replaced(int row)
{
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
}

void PositionListModel::removed(int row)
{
    // A single-row removal is announced only if the list is now exactly one shorter than the views
    // were told.
    if (row < 0 || row >= m_rows || m_list.count() != m_rows - 1) {
        reset();
        return;
    }
    beginRemoveRows({}, row, row);
    m_rows = m_list.count();
    endRemoveRows();
}

void PositionListModel::reset()
{
    beginResetModel();
    m_rows = m_list.count();
    endResetModel();
}
