#include "app/Workbench.h"

#include "camera/CameraSdk.h"
#include "camera/CameraWindow.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/QtSerialLink.h"
#include "valves/ValveWindow.h"

#include <QCoreApplication>

namespace {

// The camera window's set-up and boxes, and the camera library's acquisition calls,
// as the pass reaches them. The window is created at the first call.
class CameraOfWindow final : public CameraPort
{
public:
    CameraOfWindow(std::function<CameraWindow &()> window, CameraSdk &sdk)
        : m_window(std::move(window))
        , m_sdk(sdk)
    {}

    void setUpChannel(Channel channel) override
    {
        if (channel == Channel::Dia)
            m_window().SetCameraDia();
        else
            m_window().SetCameraEpi();
    }
    QString shutterDelayText(Channel channel) const override
    {
        return channel == Channel::Dia ? m_window().shutterDiaText() : m_window().shutterEpiText();
    }
    QString exposureText(Channel channel) const override
    {
        return channel == Channel::Dia ? m_window().diaExposureText()
                                       : m_window().epiExposureText();
    }
    std::int32_t startAcquisition() override { return m_sdk.StartAcquisition(); }
    std::int32_t waitForAcquisition() override { return m_sdk.WaitForAcquisition(); }
    std::int32_t saveTiff(const QByteArray &path, const QByteArray &palette) override
    {
        return m_sdk.SaveAsTiffEx(path, palette, 1, 1, 1);
    }

private:
    std::function<CameraWindow &()> m_window;
    CameraSdk &m_sdk;
};

} // namespace

Workbench::Workbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options,
                     Instruments instruments)
    : m_time(time)
    , m_dialog(dialog)
    , m_options(std::move(options))
    , m_instruments(std::move(instruments))
{
    Q_ASSERT(m_instruments.createMicroscope && m_instruments.camera);
}

Workbench::~Workbench()
{
    m_valveWindow.reset();
    m_cameraWindow.reset();
    m_microscopeWindow.reset();
    m_mainWindow.reset();
}

MainWindow &Workbench::mainWindow()
{
    if (!m_mainWindow) {
        auto show = [this](MainWindow::Instrument which) {
            QWidget *w = nullptr;
            switch (which) {
            case MainWindow::Instrument::Microscope:
                w = &microscopeWindow();
                break;
            case MainWindow::Instrument::Camera:
                w = &cameraWindow();
                break;
            case MainWindow::Instrument::Valves:
                w = &valveWindow();
                break;
            }
            w->show();
            w->raise();
        };
        m_mainWindow = std::make_unique<MainWindow>(m_state, *this, show, m_time, m_dialog,
                                                    m_options.paths, m_lastResult);
    }
    return *m_mainWindow;
}

MicroscopeWindow &Workbench::microscopeWindow()
{
    if (!m_microscopeWindow) {
        m_microscopeWindow = std::make_unique<MicroscopeWindow>(
            m_instruments.createMicroscope, m_time);
        // The pass reports into the main window's message list.
        m_microscopeWindow->setGoToPositionsHandler(
            [this] { mainWindow().experiment().runPass(); });
    }
    return *m_microscopeWindow;
}

CameraWindow &Workbench::cameraWindow()
{
    if (!m_cameraWindow) {
        m_cameraWindow = std::make_unique<CameraWindow>(
            *m_instruments.camera, m_instruments.createMicroscope, m_time,
            m_dialog, m_options.paths, m_lastResult);
        // A camera shut down from its window ends the whole program at once: exit, not
        // quit, which would first let the events already queued run.
        QObject::connect(m_cameraWindow.get(), &CameraWindow::programEndRequested,
                         QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
    return *m_cameraWindow;
}

ValveWindow &Workbench::valveWindow()
{
    if (!m_valveWindow) {
        std::unique_ptr<SerialLink> link =
            m_instruments.serialLinks ? m_instruments.serialLinks() : nullptr;
        if (!link)
            link = std::make_unique<QtSerialLink>();
        m_valveWindow = std::make_unique<ValveWindow>(std::move(link),
                                                      m_time, m_options.defaultPort);
    }
    return *m_valveWindow;
}

StagePort &Workbench::stagePort()
{
    return microscopeWindow();
}

CameraPort &Workbench::cameraPort()
{
    if (!m_cameraPort) {
        m_cameraPort = std::make_unique<CameraOfWindow>(
            [this]() -> CameraWindow & { return cameraWindow(); }, *m_instruments.camera);
    }
    return *m_cameraPort;
}

MediumValves &Workbench::mediumValves()
{
    return valveWindow();
}
