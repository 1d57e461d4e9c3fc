#pragma once

#include <QPlainTextEdit>

// A multi-line text box that gives back exactly the text the program put in it, line
// ends included: the text document behind the box keeps no CR, but the lines the
// window writes end in CR LF and are read back that way. Once the operator edits the
// box, text() is what the box shows.
class TextBox : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit TextBox(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

private:
    QString m_text;
    bool m_exact = true;
    bool m_setting = false;
};
