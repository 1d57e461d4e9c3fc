/*
 * Checks webhook URLs and posts message bodies to one as JSON. send() returns at once, and the
 * reply's finished signal later turns the outcome into one call of done: true for a 2xx status,
 * otherwise false with a short reason. The reasons are built from status codes and error kinds,
 * leaving the URL out.
 */
#include "watch/Webhook.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

Webhook::Webhook(QUrl url, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
{
    // No proxy from the environment: the message goes where the operator said.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

QString Webhook::fault(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("not a URL");
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return QStringLiteral("not an http or https URL");
    if (url.host().isEmpty())
        return QStringLiteral("no host in the URL");
    return {};
}

bool Webhook::isPlainOverNetwork(const QUrl &url)
{
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() != QLatin1String("localhost") && !address.isLoopback();
}

void Webhook::send(const QByteArray &body, Outbox::Done done)
{
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(int(Timeout.count()));
    // A hook that sends the message elsewhere is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.post(request, body);
    // With this as context, the callback is not run once the Webhook is gone. The reply is inside
    // its own signal here, so it is deleted later, not now.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The status is tested too, because an unfollowed redirect ends without an error: a 302
        // falls through and is told as "HTTP 302".
        if (reply->error() == QNetworkReply::NoError && code >= 200 && code < 300) {
            done(true, {});
            return;
        }
        // A status that did arrive says more than the error kind; 0 means none came.
        if (code != 0) {
            done(false, QStringLiteral("HTTP %1").arg(code));
            return;
        }
        // The error's own words may quote the URL: only its kind is told.
        QString kind;
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            kind = QStringLiteral("connection refused");
            break;
        case QNetworkReply::HostNotFoundError:
            kind = QStringLiteral("host not found");
            break;
        // A transfer timeout aborts the request, which can show up as a cancelled operation, so
        // both are told as silence.
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            kind = QStringLiteral("no answer in %1 s").arg(Timeout.count() / 1000);
            break;
        case QNetworkReply::SslHandshakeFailedError:
            kind = QStringLiteral("TLS handshake failed");
            break;
        case QNetworkReply::RemoteHostClosedError:
            kind = QStringLiteral("connection closed by the receiver");
            break;
        default:
            kind = QStringLiteral("network error %1").arg(int(reply->error()));
            break;
        }
        done(false, kind);
    });
}
