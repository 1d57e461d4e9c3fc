#include "watch/StatusServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

const char *const HeadProperty = "head";

} // namespace

StatusServer::StatusServer(StatusPage &page, std::chrono::milliseconds requestTime,
                           QObject *parent)
    : QObject(parent)
    , m_page(page)
    , m_requestTime(requestTime)
{
    m_server.setMaxPendingConnections(MostConnections);
    connect(&m_server, &QTcpServer::newConnection, this, &StatusServer::accept);
}

bool StatusServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void StatusServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_open >= MostConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        socket->setReadBufferSize(StatusPage::MostHeadBytes + 1);
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that sends nothing, or sends it slowly, holds no connection for long.
        QTimer::singleShot(m_requestTime, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        read(socket);
    }
}

void StatusServer::read(QTcpSocket *socket)
{
    if (socket->property(HeadProperty).toInt() < 0) {
        // Answered: the rest of a long request is read and dropped, so that closing
        // with it unread does not reset the connection before the client has the answer.
        qint64 dropped = socket->property("dropped").toLongLong() + socket->skip(1 << 20);
        socket->setProperty("dropped", dropped);
        if (dropped > MostDroppedBytes)
            socket->abort();
        return;
    }
    QByteArray head = socket->property("bytes").toByteArray();
    head += socket->read(StatusPage::MostHeadBytes + 1 - head.size());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end >= 0 && end + 4 <= StatusPage::MostHeadBytes) {
        answer(socket, m_page.respond(head.left(end + 4)));
        return;
    }
    if (head.size() > StatusPage::MostHeadBytes) {
        answer(socket, StatusPage::tooLarge(head.indexOf("\r\n") >= 0));
        return;
    }
    socket->setProperty("bytes", head);
}

void StatusServer::answer(QTcpSocket *socket, const Http::Response &response)
{
    socket->setProperty(HeadProperty, -1);
    socket->setProperty("bytes", QVariant());
    socket->write(response.bytes());
    // The client closes once it has the answer (it says "Connection: close"); one that
    // does not is closed shortly after.
    QTimer::singleShot(CloseAfter, socket, [socket] { socket->disconnectFromHost(); });
    read(socket);
}
