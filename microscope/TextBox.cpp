#include "microscope/TextBox.h"

TextBox::TextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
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
