#pragma once

#include <QLabel>

// A one-line label that never widens its window, however long its text grows: a text
// wider than the label shows cut with an ellipsis, and whole in the label's tooltip.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // Sets the text and the tooltip with it (QLabel's own setText leaves the tooltip).
    void setText(const QString &text);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
