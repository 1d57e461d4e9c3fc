#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// A yes-or-no question to the operator, behind a seam that tests answer.
class Question
{
public:
    virtual ~Question() = default;

    virtual bool ask(QWidget *parent, const QString &title, const QString &text) = 0;
};

// Answers with the answers queued, in order; no when none is left. Keeps what it
// was asked.
class ScriptedQuestion final : public Question
{
public:
    void answer(bool yes) { m_answers.append(yes); }
    const QStringList &asked() const { return m_asked; }

    bool ask(QWidget *, const QString &, const QString &text) override
    {
        m_asked.append(text);
        return m_answers.isEmpty() ? false : m_answers.takeFirst();
    }

private:
    QList<bool> m_answers;
    QStringList m_asked;
};
