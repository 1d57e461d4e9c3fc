#pragma once

#include "watch/StatusPage.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

// The status page on a socket of its own: listens only on the address it is given,
// takes one request a connection, at most StatusPage::MostHeadBytes of it, answers and
// closes. A connection that has not sent its request within a few seconds is dropped,
// and only so many are open at once.
class StatusServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MostConnections = 32;
    static constexpr std::chrono::milliseconds RequestTime = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds CloseAfter = std::chrono::milliseconds(300);
    // What is read and dropped of a request after its answer, at most.
    static constexpr qint64 MostDroppedBytes = 4 * 1024 * 1024;

    explicit StatusServer(StatusPage &page, std::chrono::milliseconds requestTime = RequestTime,
                          QObject *parent = nullptr);

    // False with the reason in *error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    QHostAddress address() const { return m_server.serverAddress(); }

private:
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Http::Response &response);

    StatusPage &m_page;
    std::chrono::milliseconds m_requestTime;
    QTcpServer m_server;
    int m_open = 0;
};
