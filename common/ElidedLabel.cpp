/*
 * Shows text cut with an ellipsis by shortening only what is painted, so text() and the tooltip
 * keep the whole string.
 */
#include "common/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    QLabel::setText(text);
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a few characters and the ellipsis, not for the whole text.
    const QSize whole = QLabel::minimumSizeHint();
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Wwww…"));
    // The smaller width wins, so a short text asks for no more room than it needs.
    return QSize(std::min(whole.width(), few + 2 * margin()), whole.height());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    // A text that fits comes back from elidedText unchanged, and QLabel then draws it in its usual
    // way.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}
