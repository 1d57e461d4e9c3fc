#include "common/MessageList.h"

#include <QListWidget>
#include <QScrollBar>

namespace {

constexpr const char *boundProperty = "messageListBound";

} // namespace

namespace MessageList {

QListWidget *create(const QString &objectName, int kept)
{
    auto *list = new QListWidget;
    list->setObjectName(objectName);
    list->setUniformItemSizes(true);
    list->setProperty(boundProperty, kept);
    return list;
}

int bound(const QListWidget *list)
{
    const QVariant kept = list->property(boundProperty);
    return kept.isValid() ? kept.toInt() : keptLines;
}

void append(QListWidget *list, const QString &line)
{
    auto *item = new QListWidgetItem(line);
    // A line longer than the box is wide can still be read whole.
    item->setToolTip(line);
    list->addItem(item);
    const int kept = bound(list);
    while (list->count() > kept)
        delete list->takeItem(0);
    // Only the scroll bar moves: scrollToBottom would ask the view to lay out the
    // rows first, and a hidden list needs no scrolling at all.
    if (list->isVisible())
        list->scrollToBottom();
}

} // namespace MessageList
