#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// The board simulator run beside the program, so the valve controller can be used
// with no board attached: its pseudo-terminal stands in for the serial port, and what
// the board would do is printed on the program's standard output.
class SimulatedBoard final : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedBoard(QObject *parent = nullptr);
    ~SimulatedBoard() override;

    // The simulator next to the program, or the one of this build.
    static QString defaultProgram();

    // Starts the simulator and waits (briefly) for its device path.
    bool start(const QString &program, QString *error);
    // Ends the simulator; also done on destruction.
    void stop();

    QString devicePath() const { return m_devicePath; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    void forwardOutput();

    QProcess m_process;
    QString m_devicePath;
};
