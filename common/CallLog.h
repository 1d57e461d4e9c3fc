#pragma once

#include <QString>
#include <QStringList>

// What the simulated instruments were asked to do, in the order asked, shared by all
// of them so a test can check the order across instruments (shutter open, exposure,
// shutter close). Each entry reads like the call: "DiaShutter.Open",
// "XDrive.position=1520.5", "SetExposureTime(0.2)".
//
// Tests read it; the program itself reads nothing of it, so the program's call log
// records nothing (a week of passes would otherwise keep gigabytes of calls).
class CallLog
{
public:
    void record(const QString &entry)
    {
        if (m_recording)
            m_entries.append(entry);
    }
    // Simulators may skip composing an entry nobody keeps.
    bool recording() const { return m_recording; }
    void setRecording(bool on) { m_recording = on; }
    const QStringList &entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

    // Entries beginning with the prefix, in order.
    QStringList matching(const QString &prefix) const;
    // Index of the first entry equal to the text at or after from, -1 if none.
    int indexOf(const QString &entry, int from = 0) const { return int(m_entries.indexOf(entry, from)); }

private:
    QStringList m_entries;
    bool m_recording = true;
};
