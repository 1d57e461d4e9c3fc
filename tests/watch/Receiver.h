#pragma once

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

// A webhook receiver on loopback (receiver.py, Python's http.server): it answers 200,
// 500, or 200 after 30 s, and counts the messages it got. Gone with the object.
class Receiver
{
public:
    // port 0: one the system picks. False when Python or the script is missing.
    bool start(const QString &mode, int port = 0)
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            return false;
        m_process.setProgram(python);
        m_process.setArguments({QStringLiteral(TIMELAPSE_RECEIVER), mode, QString::number(port)});
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (m_port == 0 && t.elapsed() < 10000) {
            m_process.waitForReadyRead(100);
            take();
        }
        return m_port != 0;
    }
    ~Receiver()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    int port() const { return m_port; }
    // The texts of the messages got so far.
    QStringList texts()
    {
        take();
        return m_texts;
    }
    // Waits, with the event loop running, until n messages came or the time is up.
    bool waitFor(int n, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (texts().size() < n && t.elapsed() < ms)
            QTest::qWait(20);
        return texts().size() >= n;
    }

private:
    void take()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0)
                break;
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.startsWith("port "))
                m_port = line.mid(5).toInt();
            else if (line.startsWith("got "))
                m_texts << QJsonDocument::fromJson(line.mid(4)).object().value("text").toString();
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    int m_port = 0;
    QStringList m_texts;
};
