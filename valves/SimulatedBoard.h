#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// The board simulator run beside the program, so the valve controller can be used
// with no board attached: its pseudo-terminal stands in for the serial port, and what
// the board would do is printed on the program's standard output. The simulator writes
// that output itself, on the standard output it inherits: a valve test cycle holds this
// program's thread for half a minute, and the board's lines must not wait for it.
class SimulatedBoard final : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedBoard(QObject *parent = nullptr);
    ~SimulatedBoard() override;

    // The simulator for the running program: see findProgram.
    static QString defaultProgram();
    // The simulator beside the program in programDir (as installed), else where the
    // build tree puts it relative to the program; else the bare name, for the search
    // path, so a failed start names the program that was looked for.
    static QString findProgram(const QString &programDir);

    // Starts the simulator and waits (briefly) for its device path, which comes over a
    // pipe of its own so that standard output carries only the board's lines.
    bool start(const QString &program, QString *error);
    // Ends the simulator; also done on destruction.
    void stop();

    QString devicePath() const { return m_devicePath; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QString m_devicePath;
};
