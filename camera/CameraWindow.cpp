#include "camera/CameraWindow.h"

#include "camera/CameraSdk.h"
#include "common/LastResult.h"
#include "common/MessageList.h"
#include "common/Named.h"
#include "common/NumberText.h"
#include "common/SaveDialog.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr auto InitialLiveInterval = std::chrono::milliseconds(200);
constexpr auto CoolerInterval = std::chrono::milliseconds(500);
constexpr int LongestLiveRate = 65535;
constexpr std::int32_t LongestDelay = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t LongestShutterDelayMs = ChannelSetup::LongestShutterDelayMs;
// The side of a shown image without a screen to measure.
constexpr int LargestImageSide = 4096;
// Lines the status box is behind the log from which rebuilding it whole (some 8 ms
// when full) is cheaper than appending them (some 8 us a line).
constexpr std::uint64_t RebuildFromLines = StatusLog::MaximumLines / 5;
const QString Unread = QStringLiteral("???");

QLineEdit *textBox(const QString &name, const QString &text)
{
    auto *box = named(new QLineEdit(text), name);
    box->setMaximumWidth(90);
    return box;
}

QPushButton *button(const QString &name, const QString &caption)
{
    return named(new QPushButton(caption), name);
}

QComboBox *editableCombo(const QString &name)
{
    auto *combo = named(new QComboBox, name);
    combo->setEditable(true);
    return combo;
}

// The newest count lines of the log, one a block of the box. The box would start a
// block of its own at a bare carriage return or a paragraph separator in a line.
QString tail(const StatusLog &log, std::size_t count)
{
    const std::deque<QString> &lines = log.lines();
    const std::size_t first = lines.size() - std::min(count, lines.size());
    qsizetype size = 0;
    for (std::size_t i = first; i < lines.size(); ++i)
        size += lines[i].size() + 1;
    QString out;
    out.reserve(size);
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            out += u'\n';
        const QString &line = lines[i];
        if (line.contains(u'\r') || line.contains(QChar::ParagraphSeparator)) {
            QString shown = line;
            shown.replace(u'\r', u' ').replace(QChar::ParagraphSeparator, u' ');
            out += shown;
        } else {
            out += line;
        }
    }
    return out;
}

QString valueOr(bool read, const QString &value)
{
    return read ? value : Unread;
}

} // namespace

CameraWindow::CameraWindow(CameraSdk &sdk, const MicroscopeFactory &microscopes,
                           TimeSource &time, SaveDialog &dialog, const ProgramPaths &paths,
                           LastResult &lastResult, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_sdk(sdk)
    , m_microscopes(microscopes)
    , m_time(time)
    , m_dialog(dialog)
    , m_paths(paths)
    , m_driver(sdk, lastResult, m_log)
    , m_setup(m_driver, m_log)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Camera"));
    m_dia.name = QStringLiteral("Dia");
    m_dia.shutterDevice = Scope::Device::DiaShutter;
    m_dia.bitmap = QStringLiteral("diatest.bmp");
    m_dia.tiff = QStringLiteral("diatestTiff.tif");
    m_dia.tiffEx = QStringLiteral("diatestTiffEx.tif");
    m_epi.name = QStringLiteral("Epi");
    m_epi.shutterDevice = Scope::Device::EpiShutter;
    m_epi.bitmap = QStringLiteral("epitest.bmp");
    m_epi.tiff = QStringLiteral("epitestTiff.tif");
    m_epi.tiffEx = QStringLiteral("epitestTiffEx.tif");
    buildControls();
    load();
}

CameraWindow::~CameraWindow() = default;

void CameraWindow::buildControls()
{
    auto *panel = new QWidget(this);
    auto *column = new QVBoxLayout(panel);

    auto *title = named(new QLabel(QStringLiteral("Camera")), QStringLiteral("lblTitle"));
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);

    // Per-channel settings, Dia left, Epi right.
    auto *settings = named(new QGroupBox(QStringLiteral("Settings")),
                           QStringLiteral("frameSettings"));
    auto *grid = new QGridLayout(settings);
    grid->addWidget(new QLabel(QStringLiteral("Dia")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Epi")), 0, 2);
    const QStringList rows = {QStringLiteral("Exposure Time"), QStringLiteral("Shutter Times"),
                              QStringLiteral("H-Binning"),     QStringLiteral("V-Binning"),
                              QStringLiteral("EM gain ON"),    QStringLiteral("EM Gain"),
                              QStringLiteral("EM type")};
    for (int r = 0; r < rows.size(); ++r)
        grid->addWidget(new QLabel(rows[r]), r + 1, 0);
    auto fillChannel = [&](Channel &ch, int col, const QString &exposure, bool emOn,
                           const QString &gain) {
        const QString n = ch.name;
        ch.exposure = textBox(QStringLiteral("tb%1Exposure").arg(n), exposure);
        ch.shutter = textBox(QStringLiteral("tbShutter%1").arg(n), QStringLiteral("50"));
        ch.hbin = textBox(QStringLiteral("tbHbin%1").arg(n), QStringLiteral("1"));
        ch.vbin = textBox(QStringLiteral("tbVbin%1").arg(n), QStringLiteral("1"));
        ch.emGainOn = named(new QCheckBox, QStringLiteral("cbEMGain%1").arg(n));
        ch.emGainOn->setChecked(emOn);
        ch.emGain = textBox(QStringLiteral("tbEMGainLevel%1").arg(n), gain);
        ch.emMode = editableCombo(QStringLiteral("cbEMMode%1").arg(n));
        QWidget *cells[] = {ch.exposure, ch.shutter, ch.hbin,  ch.vbin,
                            ch.emGainOn, ch.emGain,  ch.emMode};
        for (int r = 0; r < 7; ++r)
            grid->addWidget(cells[r], r + 1, col);
    };
    fillChannel(m_dia, 1, QStringLiteral("50"), false, QStringLiteral("2"));
    fillChannel(m_epi, 2, QStringLiteral("200"), true, QStringLiteral("100"));
    column->addWidget(settings);

    auto *buttons = new QGridLayout;
    auto *acquireDia = button(QStringLiteral("btnAcquireDia"), QStringLiteral("Acquire Dia"));
    auto *acquireEpi = button(QStringLiteral("btnAcquireEpi"), QStringLiteral("Acquire Epi"));
    auto *saveDia = button(QStringLiteral("btnSaveDia"), QStringLiteral("Save Dia"));
    auto *saveEpi = button(QStringLiteral("btnSaveEpi"), QStringLiteral("Save Epi"));
    auto *getInfo = button(QStringLiteral("btnGetInfo"), QStringLiteral("Get Info"));
    auto *preAmp = button(QStringLiteral("btnPreAmpGain"), QStringLiteral("PreAmp gain"));
    auto *close = button(QStringLiteral("btnClose"), QStringLiteral("Close"));
    m_preAmpGain = textBox(QStringLiteral("txtPreAmpGain"), QString());
    buttons->addWidget(acquireDia, 0, 0);
    buttons->addWidget(acquireEpi, 0, 1);
    buttons->addWidget(saveDia, 1, 0);
    buttons->addWidget(saveEpi, 1, 1);
    buttons->addWidget(getInfo, 2, 0);
    buttons->addWidget(preAmp, 3, 0);
    buttons->addWidget(m_preAmpGain, 3, 1);
    buttons->addWidget(close, 4, 0);
    column->addLayout(buttons);

    auto *cooling = named(new QGroupBox(QStringLiteral("Cooling")),
                          QStringLiteral("frameCooling"));
    auto *coolingGrid = new QGridLayout(cooling);
    m_setTemp = textBox(QStringLiteral("tbSetTemp"), QStringLiteral("-20"));
    m_actualTemp = textBox(QStringLiteral("tbActualTemp"), QStringLiteral("???"));
    m_cooler = named(new QCheckBox(QStringLiteral("Cooler ON")), QStringLiteral("cbCooler"));
    coolingGrid->addWidget(new QLabel(QStringLiteral("Target T°")), 0, 0);
    coolingGrid->addWidget(m_setTemp, 0, 1);
    coolingGrid->addWidget(new QLabel(QStringLiteral("Actual T°")), 1, 0);
    coolingGrid->addWidget(m_actualTemp, 1, 1);
    coolingGrid->addWidget(m_cooler, 2, 0, 1, 2);
    column->addWidget(cooling);

    auto *live = named(new QGroupBox(QStringLiteral("Live acquisition")),
                       QStringLiteral("frameLive"));
    auto *liveGrid = new QGridLayout(live);
    m_dia.live = named(new QCheckBox(QStringLiteral("Live Dia ON")), QStringLiteral("cbDiaLive"));
    m_epi.live = named(new QCheckBox(QStringLiteral("Live Epi ON")), QStringLiteral("cbEpiLive"));
    m_liveRefresh = textBox(QStringLiteral("tbLiveRefresh"), QStringLiteral("10"));
    liveGrid->addWidget(m_dia.live, 0, 0);
    liveGrid->addWidget(m_epi.live, 1, 0);
    liveGrid->addWidget(new QLabel(QStringLiteral("Rate")), 2, 0);
    liveGrid->addWidget(m_liveRefresh, 2, 1);
    column->addWidget(live);

    auto *options = named(new QGroupBox(QStringLiteral("Options")),
                          QStringLiteral("frameOptions"));
    auto *optionsGrid = new QGridLayout(options);
    m_imageSize = textBox(QStringLiteral("tbImageSize"), QStringLiteral(".68"));
    m_displaySelect = named(new QCheckBox(QStringLiteral("Toggle Display")),
                            QStringLiteral("cbDisplaySelect"));
    m_trigger = editableCombo(QStringLiteral("cbTrigger"));
    m_shutterTtl = editableCombo(QStringLiteral("cbShutterTTL"));
    m_shutterTime = textBox(QStringLiteral("ebShutterTime"), QStringLiteral("50"));
    optionsGrid->addWidget(new QLabel(QStringLiteral("Image Size Factor")), 0, 0);
    optionsGrid->addWidget(m_imageSize, 0, 1);
    optionsGrid->addWidget(m_displaySelect, 1, 0, 1, 2);
    optionsGrid->addWidget(new QLabel(QStringLiteral("Trigger")), 2, 0);
    optionsGrid->addWidget(m_trigger, 2, 1);
    optionsGrid->addWidget(new QLabel(QStringLiteral("TTL")), 3, 0);
    optionsGrid->addWidget(m_shutterTtl, 3, 1);
    optionsGrid->addWidget(new QLabel(QStringLiteral("Shutter time")), 4, 0);
    optionsGrid->addWidget(m_shutterTime, 4, 1);
    column->addWidget(options);

    m_statusBox = named(new QPlainTextEdit, QStringLiteral("ebStatusBox"));
    m_statusBox->setReadOnly(true);
    m_statusBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_statusBox->setMaximumBlockCount(StatusLog::MaximumLines);
    m_statusBox->setMinimumHeight(120);
    column->addWidget(m_statusBox);
    m_info = MessageList::create(QStringLiteral("lstInfo"));
    m_info->setMinimumHeight(80);
    column->addWidget(m_info);
    column->addStretch();

    // The image boxes are placed by DisplayImage itself, not by a layout: both share
    // one place right of the controls.
    const QSize panelSize = panel->sizeHint();
    panel->setGeometry(0, 0, panelSize.width(), panelSize.height());
    const int side = 420;
    resize(panelSize.width() + side + 24, std::max(panelSize.height(), side + 24));
    m_image2 = named(new QLabel(this), QStringLiteral("ibCurrent2"));
    m_image = named(new QLabel(this), QStringLiteral("ibCurrent"));
    for (QLabel *box : {m_image2, m_image}) {
        box->setGeometry(panelSize.width() + 12, 12, side, side);
        box->setFrameShape(QFrame::Box);
        box->setScaledContents(true);
    }

    m_coolerTimer = named(new QTimer(this), QStringLiteral("timerCooler"));
    m_coolerTimer->setInterval(CoolerInterval);
    m_dia.liveTimer = named(new QTimer(this), QStringLiteral("timerDiaLive"));
    m_epi.liveTimer = named(new QTimer(this), QStringLiteral("timerEpiLive"));
    for (QTimer *t : {m_dia.liveTimer, m_epi.liveTimer})
        t->setInterval(InitialLiveInterval);

    connect(acquireDia, &QPushButton::clicked, this, &CameraWindow::btnAcquireDia_Click);
    connect(acquireEpi, &QPushButton::clicked, this, &CameraWindow::btnAcquireEpi_Click);
    connect(saveDia, &QPushButton::clicked, this, &CameraWindow::btnSaveDia_Click);
    connect(saveEpi, &QPushButton::clicked, this, &CameraWindow::btnSaveEpi_Click);
    connect(getInfo, &QPushButton::clicked, this, &CameraWindow::btnGetInfo_Click);
    connect(preAmp, &QPushButton::clicked, this, &CameraWindow::btnPreAmpGain_Click);
    connect(close, &QPushButton::clicked, this, &CameraWindow::btnClose_Click);
    connect(m_dia.emGainOn, &QCheckBox::clicked, this, &CameraWindow::cbEMGainDia_Click);
    connect(m_epi.emGainOn, &QCheckBox::clicked, this, &CameraWindow::cbEMGainEpi_Click);
    connect(m_displaySelect, &QCheckBox::clicked, this, &CameraWindow::cbDisplaySelect_Click);
    connect(m_cooler, &QCheckBox::clicked, this, &CameraWindow::cbCooler_Click);
    connect(m_dia.live, &QCheckBox::clicked, this, &CameraWindow::cbDiaLive_Click);
    connect(m_epi.live, &QCheckBox::clicked, this, &CameraWindow::cbEpiLive_Click);
    connect(m_coolerTimer, &QTimer::timeout, this, &CameraWindow::timerCooler_Timer);
    connect(m_dia.liveTimer, &QTimer::timeout, this, &CameraWindow::timerDiaLive_Timer);
    connect(m_epi.liveTimer, &QTimer::timeout, this, &CameraWindow::timerEpiLive_Timer);

    // A message costs the box tens of microseconds whatever its length: the box
    // catches up once per turn of the event loop instead, before it is next painted.
    m_statusBox->document()->setUndoRedoEnabled(false);
    connect(&m_log, &StatusLog::appended, this, &CameraWindow::statusBoxBehind);
    connect(&m_log, &StatusLog::replaced, this, [this] {
        m_statusBoxRebuild = true;
        statusBoxBehind();
    });
}

void CameraWindow::statusBoxBehind()
{
    if (m_statusBoxPosted)
        return;
    m_statusBoxPosted = true;
    QMetaObject::invokeMethod(this, [this] { updateStatusBox(); }, Qt::QueuedConnection);
}

void CameraWindow::updateStatusBox()
{
    m_statusBoxPosted = false;
    const std::uint64_t behind = m_log.linesAdded() - m_statusBoxShown;
    m_statusBoxShown = m_log.linesAdded();
    // The log drops lines only at its front: the newest behind ones are the new ones,
    // unless the log was replaced or dropped some of them before the box saw them.
    if (m_statusBoxRebuild || behind >= RebuildFromLines || behind >= m_log.lines().size()) {
        m_statusBoxRebuild = false;
        m_statusBox->setPlainText(tail(m_log, StatusLog::MaximumLines));
    } else if (behind > 0) {
        QTextCursor cursor(m_statusBox->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(u'\n' + tail(m_log, std::size_t(behind)));
        // The box holds no line the log has dropped, so it is bounded in bytes too.
        const int kept = int(m_log.lines().size()) - (m_log.keepsEveryLine() ? 0 : 1);
        const int excess = m_statusBox->document()->blockCount() - kept;
        if (excess > 0) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
    }
    m_statusBox->verticalScrollBar()->setValue(m_statusBox->verticalScrollBar()->maximum());
}

void CameraWindow::load()
{
    if (!QDir::setCurrent(m_paths.home)) {
        PrintStatusMsg(QStringLiteral("Error: cannot make ")
                       + QDir::toNativeSeparators(m_paths.home)
                       + QStringLiteral(" the current folder; images go to ")
                       + QDir::toNativeSeparators(QDir::currentPath()));
    }
    m_trigger->addItems({QStringLiteral("Internal"), QStringLiteral("External")});
    m_trigger->setCurrentIndex(0);
    for (QComboBox *mode : {m_epi.emMode, m_dia.emMode}) {
        mode->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                        QStringLiteral("3")});
        mode->setCurrentIndex(0);
    }
    m_shutterTtl->addItems({QStringLiteral("TTL Low"), QStringLiteral("TTL High")});
    m_shutterTtl->setCurrentIndex(1);
    PrintStatusMsg(QStringLiteral("* SINGLE SCAN * IMAGE MODE * AUTO SHUTTER *"));
    m_driver.InitializeCamera();
    QString error;
    m_scope = m_microscopes ? m_microscopes(&error) : nullptr;
    if (!m_scope)
        PrintStatusMsg(QStringLiteral("Error: no microscope object for the shutters: ") + error);
    m_coolerTimer->start();
    m_dia.liveTimer->start();
    m_epi.liveTimer->start();
}

void CameraWindow::PrintStatusMsg(const QString &buffer)
{
    m_log.PrintStatusMsg(buffer);
}

QString CameraWindow::shutterDiaText() const
{
    return m_dia.shutter->text();
}

QString CameraWindow::diaExposureText() const
{
    return m_dia.exposure->text();
}

QString CameraWindow::shutterEpiText() const
{
    return m_epi.shutter->text();
}

QString CameraWindow::epiExposureText() const
{
    return m_epi.exposure->text();
}

QByteArray CameraWindow::palette() const
{
    return QFile::encodeName(m_paths.palette());
}

void CameraWindow::setUpChannel(Channel &ch)
{
    const bool emOn = ch.emGainOn->checkState() != Qt::Unchecked;
    ch.emGain->setEnabled(emOn);
    ch.emGain->setReadOnly(!emOn);
    ChannelSettings settings;
    settings.exposure = ch.exposure->text();
    settings.hbin = ch.hbin->text();
    settings.vbin = ch.vbin->text();
    settings.emGainOn = emOn;
    settings.emGain = ch.emGain->text();
    settings.emType = ch.emMode->currentText();
    settings.channel = ch.name;
    m_setup.apply(settings);
}

void CameraWindow::SetCameraDia()
{
    setUpChannel(m_dia);
}

void CameraWindow::SetCameraEpi()
{
    setUpChannel(m_epi);
}

void CameraWindow::operateShutter(Scope::Device shutter, bool open)
{
    const QString member = Scope::deviceName(shutter)
                           + (open ? QStringLiteral(".Open") : QStringLiteral(".Close"));
    if (!m_scope) {
        PrintStatusMsg(QStringLiteral("Error: ") + member
                       + QStringLiteral(" not done: no microscope object"));
        return;
    }
    const bool ok = open ? m_scope->open(shutter) : m_scope->close(shutter);
    if (!ok)
        PrintStatusMsg(QStringLiteral("Error: ") + member + QStringLiteral(": ")
                       + m_scope->lastError());
}

void CameraWindow::acquire(Channel &ch, int shutter)
{
    if (shutter == 1) {
        const std::int32_t delay = shutterDelay(ch);
        operateShutter(ch.shutterDevice, true);
        m_time.sleep(std::chrono::milliseconds(delay));
    }
    m_driver.keep(m_sdk.StartAcquisition());
    m_driver.keep(m_sdk.WaitForAcquisition());
    if (shutter == 1)
        operateShutter(ch.shutterDevice, false);
}

std::int32_t CameraWindow::shutterDelay(const Channel &ch)
{
    const QString text = ch.shutter->text();
    const QString what = ch.name + QStringLiteral(" shutter delay");
    if (TextNumber::roundHalfEven(TextNumber::numericValue(text)) > LongestShutterDelayMs) {
        PrintStatusMsg(QStringLiteral("Warning: %1 \"%2\" is over %3 ms; %3 ms used")
                           .arg(what, text.trimmed(), QString::number(LongestShutterDelayMs)));
        return LongestShutterDelayMs;
    }
    return BoxValues::bounded(text, what, 0, LongestDelay, m_log);
}

void CameraWindow::AcquireDia(int shutter)
{
    acquire(m_dia, shutter);
}

void CameraWindow::AcquireEpi(int shutter)
{
    acquire(m_epi, shutter);
}

void CameraWindow::reportSave(const QString &filename, std::int32_t code)
{
    // The library's save calls report nothing; an image the operator asked for that
    // is not written must not pass unseen.
    if (code != CameraSdk::Success) {
        PrintStatusMsg(QStringLiteral("Error: image not saved: ") + filename
                       + QStringLiteral(" (code ") + QString::number(code)
                       + QStringLiteral(")"));
    }
}

void CameraWindow::SaveImageAsBmp(const QString &filename)
{
    reportSave(filename,
               m_driver.keep(m_sdk.SaveAsBmp(QFile::encodeName(filename), palette(), 0, 0)));
}

void CameraWindow::SaveImageAsTiff(const QString &filename)
{
    reportSave(filename,
               m_driver.keep(m_sdk.SaveAsTiff(QFile::encodeName(filename), palette(), 1, 1)));
}

void CameraWindow::saveTiffEx(const QString &filename)
{
    reportSave(filename, m_driver.keep(m_sdk.SaveAsTiffEx(QFile::encodeName(filename),
                                                          palette(), 1, 1, 1)));
}

void CameraWindow::DisplayImage(QLabel *imgTarget, const QString &strPictureFileName)
{
    double factor = TextNumber::numericValue(m_imageSize->text());
    if (factor < 0) {
        PrintStatusMsg(QStringLiteral("Warning: Image Size Factor \"%1\" is negative; 0 used")
                           .arg(m_imageSize->text().trimmed()));
        factor = 0;
    }
    // Read without the pixmap cache: live frames rewrite the same file within a second.
    QImage picture;
    if (!picture.load(strPictureFileName)) {
        PrintStatusMsg(QStringLiteral("Error: cannot display ") + strPictureFileName);
        return;
    }
    imgTarget->setPixmap(QPixmap::fromImage(picture));
    const int left = imgTarget->x();
    const int top = imgTarget->y();
    PrintStatusMsg(QString::number(left));
    // The box stretches the picture to its size at every repaint: a side beyond what
    // the screen can show only costs memory and time, and far beyond it the scaling
    // fails altogether. Factors up to 1 always fit the window itself.
    const QScreen *shownOn = screen();
    const QSize room = shownOn ? shownOn->availableGeometry().size() : QSize();
    const int onScreen = room.isEmpty() ? LargestImageSide : std::max(room.width(), room.height());
    const int largest = std::max(onScreen, height());
    const double wanted = factor * height();
    std::int32_t side = TextNumber::toInt32(wanted);
    if (!(wanted <= largest)) {
        PrintStatusMsg(QStringLiteral("Warning: Image Size Factor \"%1\" is too large; image "
                                      "bounded to %2 pixels")
                           .arg(m_imageSize->text().trimmed(), QString::number(largest)));
        side = largest;
    }
    imgTarget->setScaledContents(true);
    imgTarget->setGeometry(left, top, side, side);
    imgTarget->setVisible(true);
}

void CameraWindow::acquireButton(Channel &ch)
{
    setUpChannel(ch);
    acquire(ch, 1);
    SaveImageAsBmp(ch.bitmap);
    SaveImageAsTiff(ch.tiff);
    saveTiffEx(ch.tiffEx);
    DisplayImage(m_image, ch.bitmap);
}

void CameraWindow::btnAcquireDia_Click()
{
    acquireButton(m_dia);
}

void CameraWindow::btnAcquireEpi_Click()
{
    acquireButton(m_epi);
}

void CameraWindow::saveButton(Channel &ch)
{
    const std::optional<QString> chosen = m_dialog.getSaveFileName(this, m_paths.home);
    if (!chosen) {
        PrintStatusMsg(QStringLiteral("Save cancelled."));
        return;
    }
    const QString target = *chosen + QStringLiteral(".tif");
    setUpChannel(ch);
    acquire(ch, 1);
    SaveImageAsBmp(ch.bitmap);
    saveTiffEx(target);
    DisplayImage(m_image, ch.bitmap);
}

void CameraWindow::btnSaveDia_Click()
{
    saveButton(m_dia);
}

void CameraWindow::btnSaveEpi_Click()
{
    saveButton(m_epi);
}

void CameraWindow::emGainClick(Channel &ch)
{
    if (ch.emGainOn->checkState() != Qt::Unchecked) {
        ch.emGain->setEnabled(true);
        ch.emGain->setReadOnly(false);
    } else {
        ch.emGain->setReadOnly(true);
    }
}

void CameraWindow::cbEMGainDia_Click()
{
    emGainClick(m_dia);
}

void CameraWindow::cbEMGainEpi_Click()
{
    emGainClick(m_epi);
}

void CameraWindow::cbDisplaySelect_Click()
{
    const bool first = m_displaySelect->isChecked();
    m_image->setVisible(first);
    m_image2->setVisible(!first);
}

std::int32_t CameraWindow::targetTemperature(bool report)
{
    const QString text = m_setTemp->text();
    // The timer reads the box twice a second: a bounded target is told once per text.
    const bool tell = report || text != m_targetTextReported;
    m_targetTextReported = text;
    if (!tell)
        return BoxValues::bounded(text, CameraSdk::CoolestTarget, CameraSdk::WarmestTarget);
    return BoxValues::bounded(text, QStringLiteral("Target T°"), CameraSdk::CoolestTarget,
                              CameraSdk::WarmestTarget, m_log);
}

void CameraWindow::cbCooler_Click()
{
    if (m_cooler->checkState() == Qt::Checked) {
        m_driver.keep(m_sdk.SetTemperature(targetTemperature(true)));
        m_driver.keep(m_sdk.CoolerON());
        m_coolingFlag = 1;
    } else {
        m_driver.keep(m_sdk.CoolerOFF());
        m_coolingFlag = 0;
    }
}

void CameraWindow::timerCooler_Timer()
{
    if (m_coolingFlag != 1)
        return;
    // A failed reading shows no number, and is told once until a reading works again.
    const std::optional<QString> failure =
        m_driver.failure(QStringLiteral("GetTemperature"), m_sdk.GetTemperature(&m_measured));
    if (failure) {
        if (!m_temperatureFailing)
            PrintStatusMsg(*failure);
        m_temperatureFailing = true;
        m_actualTemp->setText(Unread);
    } else {
        m_temperatureFailing = false;
        m_actualTemp->setText(QString::number(m_measured));
    }
    m_driver.keep(m_sdk.SetTemperature(targetTemperature(false)));
}

void CameraWindow::setLiveInterval(Channel &ch)
{
    const std::int32_t rate = BoxValues::bounded(m_liveRefresh->text(), QStringLiteral("Rate"), 0,
                                                 LongestLiveRate, m_log);
    // An interval of 0 stops the timer, as it does on the operator's workstation.
    if (rate == 0)
        ch.liveTimer->stop();
    else
        ch.liveTimer->start(rate);
}

void CameraWindow::liveClick(Channel &ch, Channel &other)
{
    if (ch.live->isChecked()) {
        setLiveInterval(ch);
        operateShutter(ch.shutterDevice, true);
        operateShutter(other.shutterDevice, false);
        ch.liveFlag = 1;
        if (other.live->isChecked()) {
            other.live->setChecked(false);
            liveClick(other, ch);
        }
    } else {
        operateShutter(ch.shutterDevice, false);
        ch.liveFlag = 0;
    }
}

void CameraWindow::cbDiaLive_Click()
{
    liveClick(m_dia, m_epi);
}

void CameraWindow::cbEpiLive_Click()
{
    liveClick(m_epi, m_dia);
}

void CameraWindow::liveTick(Channel &ch)
{
    if (ch.liveFlag != 1)
        return;
    setUpChannel(ch);
    acquire(ch, 0);
    SaveImageAsBmp(ch.bitmap);
    DisplayImage(m_image, ch.bitmap);
    setLiveInterval(ch);
}

void CameraWindow::timerDiaLive_Timer()
{
    liveTick(m_dia);
}

void CameraWindow::timerEpiLive_Timer()
{
    liveTick(m_epi);
}

void CameraWindow::btnGetInfo_Click()
{
    m_info->clear();
    // A value is shown only when the camera gave it; each failure is told after the
    // dump, which replaces the status log.
    QStringList failures;
    auto worked = [&](const char *call, std::int32_t code) {
        const std::optional<QString> failure = m_driver.failure(QLatin1String(call), code);
        if (failure)
            failures << *failure;
        return !failure;
    };
    auto whole = [](bool read, std::int32_t value) {
        return valueOr(read, QString::number(value));
    };
    auto real = [](bool read, float value) { return valueOr(read, NumberText::float7(value)); };

    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;
    const bool aRead = worked("GetNumberADChannels", m_sdk.GetNumberADChannels(&a));
    const bool bRead = worked("GetNumberAmp", m_sdk.GetNumberAmp(&b));
    const bool cRead = worked("GetNumberHSSpeeds", m_sdk.GetNumberHSSpeeds(0, 0, &c));
    const bool dRead = worked("GetNumberPreAmpGains", m_sdk.GetNumberPreAmpGains(&d));
    MessageList::append(m_info, QStringLiteral("N° AD channel: ") + whole(aRead, a)
                                    + QStringLiteral(" - N° Amp : ") + whole(bRead, b));
    MessageList::append(m_info, QStringLiteral("N° speed : ") + whole(cRead, c)
                                    + QStringLiteral(" - N° PreAmp : ") + whole(dRead, d));
    float speed = 0.0f;
    float gain = 0.0f;
    std::int32_t status = 0;
    const bool speedRead = worked("GetHSSpeed", m_sdk.GetHSSpeed(0, 0, 0, &speed));
    const bool gainRead = worked("GetPreAmpGain", m_sdk.GetPreAmpGain(2, &gain));
    // Without the gain there is nothing to ask about.
    const bool statusRead =
        gainRead
        && worked("IsPreAmpGainAvailable",
                  m_sdk.IsPreAmpGainAvailable(0, 0, 0, TextNumber::toInt32(gain), &status));
    MessageList::append(m_info, QStringLiteral("Speed : ") + real(speedRead, speed));
    MessageList::append(m_info, QStringLiteral("Gain: ") + real(gainRead, gain)
                                    + QStringLiteral(" - status : ") + whole(statusRead, status));
    std::int32_t flag = 0;
    float exposure = 0.0f;
    float accumulate = 0.0f;
    float kinetic = 0.0f;
    const bool flagRead = worked("IsInternalMechanicalShutter",
                                 m_sdk.IsInternalMechanicalShutter(&flag));
    const bool timed = worked("GetAcquisitionTimings",
                              m_sdk.GetAcquisitionTimings(&exposure, &accumulate, &kinetic));
    const QString sep = StatusLog::separator();
    m_log.replace(QStringLiteral("Shutter test: ") + whole(flagRead, flag) + sep
                  + QStringLiteral("Acquisition timings") + sep + QStringLiteral("Exposure: ")
                  + real(timed, exposure) + sep + QStringLiteral("Accumulate: ")
                  + real(timed, accumulate) + sep + QStringLiteral("Kinetic:")
                  + real(timed, kinetic) + sep);
    for (const QString &failure : failures)
        PrintStatusMsg(failure);
}

void CameraWindow::btnPreAmpGain_Click()
{
    const QString text = m_preAmpGain->text();
    const std::optional<std::int32_t> index = BoxValues::wholeNumberText(text);
    if (!index) {
        PrintStatusMsg(QStringLiteral("Error: PreAmp gain index \"%1\" is not a whole number; "
                                      "no gain set")
                           .arg(text));
        return;
    }
    float gain = 0.0f;
    const bool gainRead = m_driver.vbCall(QStringLiteral("GetPreAmpGain"),
                                          m_sdk.GetPreAmpGain(*index, &gain));
    if (!m_driver.vbCall(QStringLiteral("SetPreAmpGain"), m_sdk.SetPreAmpGain(*index)))
        return;
    MessageList::append(m_info, QStringLiteral("Gain set to: ")
                                    + valueOr(gainRead, NumberText::float7(gain)));
}

void CameraWindow::btnClose_Click()
{
    if (m_driver.keep(m_sdk.ShutDown()) == CameraSdk::Success) {
        Q_EMIT programEndRequested();
        return;
    }
    PrintStatusMsg(QStringLiteral("ERROR: Can't close camera system down properly"));
}
