#include "camera/GenICamCamera.h"
#include "OfflineNamespace.h"
#include "TiffReader.h"

#include <arv.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The GenICam camera over the network stack: the library's fake GigE Vision camera,
// started on the loopback interface by this test and stopped by it. The test runs in a
// network namespace of its own (the suite's wrapper makes it), so the library's discovery,
// which asks on every interface it finds, reaches nothing beyond this machine.
class GenICamNetworkTest : public QObject
{
    Q_OBJECT

private:
    QProcess m_fake;
    QString m_id;

    bool discovered()
    {
        arv_update_device_list();
        for (unsigned i = 0; i < arv_get_n_devices(); ++i) {
            if (QString::fromUtf8(arv_get_device_id(i)) == m_id)
                return true;
        }
        return false;
    }

    QString fakeOutput() { return QString::fromLocal8Bit(m_fake.readAll()).trimmed(); }

private Q_SLOTS:
    void initTestCase()
    {
        std::string why;
        QVERIFY2(OfflineNamespace::onlyLoopbackUp(&why),
                 qPrintable(QStringLiteral("not in a namespace of loopback alone: ")
                            + QString::fromStdString(why)));
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("arv-fake-gv-camera-0.8"));
        if (program.isEmpty())
            QSKIP("arv-fake-gv-camera-0.8 is not installed (package aravis-tools)");
        // A serial number of this run's own, so a fake left by another run is not taken.
        const QString serial = QStringLiteral("T%1").arg(QCoreApplication::applicationPid());
        m_id = QStringLiteral("Aravis-Fake-") + serial;
        m_fake.setProcessChannelMode(QProcess::MergedChannels);
        m_fake.start(program, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-s"), serial});
        if (!m_fake.waitForStarted(5000))
            QSKIP(qPrintable(QStringLiteral("the fake camera did not start: ")
                             + m_fake.errorString()));
    }

    void onlyLoopbackIsThere()
    {
        const std::vector<std::string> names = OfflineNamespace::interfaces();
        QCOMPARE(names, std::vector<std::string>{"lo"});
    }

    void cleanupTestCase()
    {
        if (m_fake.state() != QProcess::NotRunning) {
            m_fake.terminate(); // its own process id, nothing else
            if (!m_fake.waitForFinished(5000))
                m_fake.kill();
            m_fake.waitForFinished(5000);
        }
        arv_shutdown();
    }

    void discoveryAndOneAcquisition()
    {
        // Discovery answers within a second where the network stack carries it at all.
        QDeadlineTimer deadline(10000);
        bool found = discovered();
        while (!found && !deadline.hasExpired() && m_fake.state() == QProcess::Running) {
            m_fake.waitForReadyRead(200);
            found = discovered();
        }
        // A fake that started and cannot be found, or sends no frame, is a fault: only
        // a fake that cannot start at all skips.
        QVERIFY2(found, qPrintable(QStringLiteral("the fake camera was not discovered on the "
                                                  "loopback interface; it said: ")
                                   + fakeOutput()));
        GenICamCamera camera(m_id);
        QCOMPARE(camera.Initialize(""), CameraSdk::Success);
        std::int32_t width = 0;
        std::int32_t height = 0;
        QCOMPARE(camera.GetDetector(&width, &height), CameraSdk::Success);
        QVERIFY(width > 0 && height > 0);
        QCOMPARE(camera.SetExposureTime(0.01f), CameraSdk::Success);
        QCOMPARE(camera.SetImage(1, 1, 1, width, 1, height), CameraSdk::Success);
        QCOMPARE(camera.StartAcquisition(), CameraSdk::Success);
        const std::int32_t code = camera.WaitForAcquisition();
        QVERIFY2(code == CameraSdk::Success,
                 qPrintable(QStringLiteral("no frame: ") + camera.lastErrorText()
                            + QStringLiteral("; the fake camera said: ") + fakeOutput()));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("net.tif"));
        QCOMPARE(camera.SaveAsTiffEx(QFile::encodeName(file), "", 1, 0, 1), CameraSdk::Success);
        const TiffContents c = TiffContents::read(file);
        QCOMPARE(c.width, std::uint32_t(width));
        QCOMPARE(c.height, std::uint32_t(height));
        QCOMPARE(camera.ShutDown(), CameraSdk::Success);
    }
};

QTEST_GUILESS_MAIN(GenICamNetworkTest)
#include "tst_genicamnetwork.moc"
