#pragma once

#include "watch/Outbox.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

// Posts a message's JSON to the operator's incoming webhook, HTTPS through Qt Network's
// TLS. Never waits: the answer comes through the event loop. Nothing it logs names the
// URL, whose path often holds the hook's secret.
class Webhook : public QObject
{
    Q_OBJECT

public:
    // A receiver that has not answered by then counts as not reached.
    static constexpr std::chrono::milliseconds Timeout = std::chrono::seconds(60);

    explicit Webhook(QUrl url, QObject *parent = nullptr);

    void send(const QByteArray &body, Outbox::Done done);

    // Why a URL cannot take messages (not http or https, no host); empty when it can.
    static QString fault(const QUrl &url);
    // Whether the messages cross the network unencrypted.
    static bool isPlainOverNetwork(const QUrl &url);

private:
    QUrl m_url;
    QNetworkAccessManager m_network;
};
