#include "valves/SimulatedBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 5s;
constexpr auto stopTimeout = 2s;
// Far more than any device path; a longer first line is not one.
constexpr qsizetype maxPathLine = 4096;

const char simulatorName[] = "timelapse-boardsim";
const char linePrefix[] = "board: ";

int ms(std::chrono::milliseconds duration)
{
    return int(duration.count());
}

// One end of a pipe, closed when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_descriptor; }
    void reset()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
};

// The first line that arrives on the descriptor, without its end; empty when the other
// end closes, the time runs out or the line grows past any device path first.
QByteArray readFirstLine(int descriptor, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray bytes;
    while (bytes.size() <= maxPathLine) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return {};
        pollfd ready{descriptor, POLLIN, 0};
        const int count = ::poll(&ready, 1, ms(left) + 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return {};
        char buffer[256];
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        bytes.append(buffer, qsizetype(got));
        const qsizetype end = bytes.indexOf('\n');
        if (end >= 0)
            return bytes.left(end);
    }
    return {};
}

} // namespace

SimulatedBoard::SimulatedBoard(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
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
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        if (error)
            *error = QStringLiteral("cannot make a pipe for the device path: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Above the standard three, which the child's start replaces (a program started with
    // them closed gets its pipe there), and closed on exec, so neither end leaks into
    // other children; only the simulator is given the writing end.
    Descriptor pathReader(::fcntl(ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    Descriptor pathWriter(::fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    ::close(ends[0]);
    ::close(ends[1]);
    if (pathReader.get() < 0 || pathWriter.get() < 0) {
        if (error)
            *error = QStringLiteral("cannot make a pipe for the device path: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int childEnd = pathWriter.get();
    m_process.setChildProcessModifier([childEnd] { ::fcntl(childEnd, F_SETFD, 0); });

    // The simulator ends by itself when this program goes away and its input closes.
    m_process.start(program, {QStringLiteral("--until-stdin-closes"),
                              QStringLiteral("--path-fd"), QString::number(childEnd),
                              QStringLiteral("--line-prefix"), QLatin1String(linePrefix)});
    const bool started = m_process.waitForStarted(ms(startTimeout));
    m_process.setChildProcessModifier({});
    // Only the simulator holds the writing end now, so the pipe closes if it ends early.
    pathWriter.reset();
    if (!started) {
        if (error)
            *error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    const QString path = QString::fromLocal8Bit(readFirstLine(pathReader.get(), startTimeout))
                             .trimmed();
    if (!path.startsWith(QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("%1 gave no device path").arg(program);
        stop();
        return false;
    }
    m_devicePath = path;
    return true;
}

void SimulatedBoard::stop()
{
    m_devicePath.clear();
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
}
