#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QCommandLineParser;

// What timelapse-watch is told on its command line.
struct WatchOptions
{
    QString basePath;
    // The program's home folder: its record of the last experiment, and watch/ with the
    // watcher's log, its locks and the page's token.
    QString home;
    std::optional<QUrl> notify;
    std::optional<quint16> pagePort;
    QHostAddress pageBind = QHostAddress(QHostAddress::LocalHost);
    std::chrono::milliseconds lookEvery = std::chrono::seconds(2);
    std::chrono::milliseconds stallMargin = std::chrono::minutes(2);
    // How long the page stays once the run's end has been told.
    std::chrono::milliseconds linger{0};

    bool bindsElsewhere() const { return !pageBind.isLoopback(); }

    static void addOptions(QCommandLineParser &parser);
    // nullopt with the reason in *error for options that cannot be used.
    static std::optional<WatchOptions> fromParser(const QCommandLineParser &parser,
                                                  QString *error);
};
