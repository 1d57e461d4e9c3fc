#include "valves/SimulatedBoard.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 5s;
constexpr auto stopTimeout = 2s;

const char simulatorName[] = "timelapse-boardsim";

int ms(std::chrono::milliseconds duration)
{
    return int(duration.count());
}

} // namespace

SimulatedBoard::SimulatedBoard(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SimulatedBoard::~SimulatedBoard()
{
    stop();
}

QString SimulatedBoard::defaultProgram()
{
    const QString beside =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(simulatorName);
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef TIMELAPSE_BOARDSIM_BUILD_PATH
    return QStringLiteral(TIMELAPSE_BOARDSIM_BUILD_PATH);
#else
    return QLatin1String(simulatorName);
#endif
}

bool SimulatedBoard::start(const QString &program, QString *error)
{
    stop();
    // The simulator ends by itself when this program goes away and its input closes.
    m_process.start(program, {QStringLiteral("--until-stdin-closes")});
    if (!m_process.waitForStarted(ms(startTimeout))) {
        if (error)
            *error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    while (!m_process.canReadLine() && m_process.waitForReadyRead(ms(startTimeout))) {
    }
    const QString path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    if (!path.startsWith(QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("%1 gave no device path").arg(program);
        stop();
        return false;
    }
    m_devicePath = path;
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &SimulatedBoard::forwardOutput);
    forwardOutput();
    return true;
}

void SimulatedBoard::stop()
{
    disconnect(&m_process, &QProcess::readyReadStandardOutput, this,
               &SimulatedBoard::forwardOutput);
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(ms(stopTimeout))) {
        m_process.terminate();
        if (!m_process.waitForFinished(ms(stopTimeout))) {
            m_process.kill();
            m_process.waitForFinished(ms(stopTimeout));
        }
    }
    m_devicePath.clear();
}

void SimulatedBoard::forwardOutput()
{
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine();
        std::fprintf(stdout, "board: %s", line.constData());
    }
    std::fflush(stdout);
}
