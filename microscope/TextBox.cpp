#include "microscope/TextBox.h"

TextBox::TextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // The lines are coordinates, one to a line, and none should break inside a number.
    // Wrapping would also search a long unbroken paste for word breaks: 100 000
    // characters cost seconds of layout.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_setting)
            m_exact = false;
    });
}

QString TextBox::text() const
{
    return m_exact ? m_text : toPlainText();
}

void TextBox::setText(const QString &text)
{
    // The current position is written ten times a second; rewriting the same text would
    // lay the box out and repaint it each time.
    if (m_exact && text == m_text)
        return;
    m_setting = true;
    setPlainText(text);
    m_setting = false;
    m_text = text;
    m_exact = true;
}
