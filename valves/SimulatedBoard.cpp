#include "valves/SimulatedBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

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
    return findProgram(QCoreApplication::applicationDirPath());
}

QString SimulatedBoard::findProgram(const QString &programDir)
{
    const QDir dir(programDir);
    QStringList candidates{dir.filePath(QLatin1String(simulatorName))};
#ifdef TIMELAPSE_BOARDSIM_FROM_PROGRAM
    candidates.append(QDir::cleanPath(dir.filePath(
        QStringLiteral(TIMELAPSE_BOARDSIM_FROM_PROGRAM "/") + QLatin1String(simulatorName))));
#endif
    for (const QString &candidate : std::as_const(candidates)) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable())
            return candidate;
    }
    return QLatin1String(simulatorName);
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
