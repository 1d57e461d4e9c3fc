#include "camera/CameraWindow.h"

#include "common/MessageList.h"
#include "common/Named.h"
#include "common/SaveDialog.h"
#include "common/TextNumber.h"
#include "common/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The side of a shown image without a screen to measure.
constexpr int LargestImageSide = 4096;
// The window's height at most without a screen to measure: a 1920 x 1080 screen less
// its task bar and the frame.
constexpr int TallestWindow = 960;
// The image box's default fraction of the window's height, and its margin.
constexpr double DefaultImageFactor = 0.68;
constexpr int ImageMargin = 12;
// Lines the status box is behind the log from which rebuilding it whole (some 8 ms
// when full) is cheaper than appending them (some 8 us a line).
constexpr std::uint64_t RebuildFromLines = StatusLog::MaximumLines / 5;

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

} // namespace

CameraWindow::CameraWindow(CameraControl &control, SaveDialog &dialog, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_dialog(dialog)
    , m_control(control)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Camera"));
    m_dia.channel = CameraChannel::Dia;
    m_epi.channel = CameraChannel::Epi;
    buildControls();
    load();
    showSettings();
    for (CameraChannel channel : {CameraChannel::Dia, CameraChannel::Epi}) {
        if (const std::optional<bool> on = m_control.emGainAsRead(channel))
            emGainFollows(channel, *on);
    }
    m_cooler->setChecked(m_control.coolingOn());
    m_actualTemp->setText(m_control.temperatureText());
    writeEdits();
    // The lines said before the window was made.
    m_statusBoxRebuild = true;
    statusBoxBehind();
}

CameraWindow::~CameraWindow()
{
    // Its thread ends before the frame it would hand over has nowhere to go.
    delete m_preview;
}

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
    // Their contents are the controller's (showSettings).
    auto fillChannel = [&](ChannelBoxes &ch, int col) {
        const QString n = CameraControl::channelName(ch.channel);
        ch.exposure = textBox(QStringLiteral("tb%1Exposure").arg(n), QString());
        ch.shutter = textBox(QStringLiteral("tbShutter%1").arg(n), QString());
        ch.hbin = textBox(QStringLiteral("tbHbin%1").arg(n), QString());
        ch.vbin = textBox(QStringLiteral("tbVbin%1").arg(n), QString());
        ch.emGainOn = named(new QCheckBox, QStringLiteral("cbEMGain%1").arg(n));
        ch.emGain = textBox(QStringLiteral("tbEMGainLevel%1").arg(n), QString());
        ch.emMode = editableCombo(QStringLiteral("cbEMMode%1").arg(n));
        QWidget *cells[] = {ch.exposure, ch.shutter, ch.hbin,  ch.vbin,
                            ch.emGainOn, ch.emGain,  ch.emMode};
        for (int r = 0; r < 7; ++r)
            grid->addWidget(cells[r], r + 1, col);
    };
    fillChannel(m_dia, 1);
    fillChannel(m_epi, 2);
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
    m_setTemp = textBox(QStringLiteral("tbSetTemp"), QString());
    m_actualTemp = textBox(QStringLiteral("tbActualTemp"), QString());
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
    m_liveRefresh = textBox(QStringLiteral("tbLiveRefresh"), QString());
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
    // one place right of the controls. The controls scroll, the full height of the
    // window, so the window fits the screen it opens on; the image box, a fraction of
    // the window's height, shows whole beside them (DisplayImage widens the window when
    // a larger fraction needs it, as far as the screen allows).
    const QSize panelSize = panel->sizeHint();
    auto *controls = new QScrollArea(this);
    controls->setObjectName(QStringLiteral("controlsArea"));
    controls->setFrameShape(QFrame::NoFrame);
    controls->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controls->setWidget(panel);
    controls->setWidgetResizable(true);
    const int controlsWidth = panelSize.width() + controls->verticalScrollBar()->sizeHint().width();
    controls->setFixedWidth(controlsWidth);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(controls);
    row->addStretch();
    // As tall as the controls where the screen has room, and no taller than lets an
    // image of a factor up to 1 show whole beside them on the screen.
    const QSize room = WindowPlacement::room(WindowPlacement::openingScreen(*this));
    int windowHeight = std::min(panelSize.height(), TallestWindow);
    if (!room.isEmpty()) {
        const int besideControls = room.width() - controlsWidth - 2 * ImageMargin;
        windowHeight = std::max(1, std::min({panelSize.height(), room.height(), besideControls}));
    }
    const int side = TextNumber::toInt32(DefaultImageFactor * windowHeight);
    resize(controlsWidth + side + 2 * ImageMargin, windowHeight);
    m_image2 = named(new QLabel(this), QStringLiteral("ibCurrent2"));
    m_image = named(new QLabel(this), QStringLiteral("ibCurrent"));
    for (QLabel *box : {m_image2, m_image}) {
        box->setGeometry(controlsWidth + ImageMargin, ImageMargin, side, side);
        box->setFrameShape(QFrame::Box);
        box->setScaledContents(true);
    }
    // Beside the main window on a small screen: only as tall as lets an image of the
    // default factor show whole in the width left beside the controls, which scroll.
    auto shrink = [this, controlsWidth, tallest = windowHeight](QSize given) {
        const int beside = given.width() - controlsWidth - 2 * ImageMargin;
        const int height = std::max(
            1, std::min({tallest, given.height(),
                         TextNumber::toInt32(std::floor(beside / DefaultImageFactor))}));
        const int shrunkSide = std::max(1, TextNumber::toInt32(DefaultImageFactor * height));
        resize(controlsWidth + shrunkSide + 2 * ImageMargin, height);
        for (QLabel *box : {m_image2, m_image})
            box->setGeometry(controlsWidth + ImageMargin, ImageMargin, shrunkSide, shrunkSide);
    };
    WindowPlacement::placeOnFirstShow(*this, WindowPlacement::Yield::Nothing, shrink);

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

    // A message costs the box tens of microseconds whatever its length: the box
    // catches up once per turn of the event loop instead, before it is next painted.
    m_statusBox->document()->setUndoRedoEnabled(false);
    connect(&m_control, &CameraControl::statusLine, this, &CameraWindow::statusBoxBehind);
    connect(&m_control, &CameraControl::statusReplaced, this, [this] {
        m_statusBoxRebuild = true;
        statusBoxBehind();
    });
    connect(&m_control, &CameraControl::frameSaved, this,
            [this](const QString &bitmap) { DisplayImage(m_image, bitmap); });
    connect(&m_control, &CameraControl::liveFrameSaved, this, [this](const QString &bitmap) {
        holdPaint();
        DisplayImage(m_image, bitmap);
    });
    connect(&m_control, &CameraControl::exposing, this, [this] { releasePaint(true); });
    m_preview = new FramePreview(this);
    connect(m_preview, &FramePreview::ready, this, &CameraWindow::liveFrameReady);
    connect(m_preview, &FramePreview::failed, this, [this](const QString &file) {
        PrintStatusMsg(QStringLiteral("Error: cannot display ") + file);
    });
    // Due after an overdue live tick (timers fire in the order they fell due), so that
    // tick's exposure paints the frame; without one the next turn of the event loop
    // paints it.
    m_releasePaint = new QTimer(this);
    m_releasePaint->setSingleShot(true);
    m_releasePaint->setInterval(std::chrono::milliseconds(0));
    connect(m_releasePaint, &QTimer::timeout, this, [this] { releasePaint(false); });
    connect(&m_control, &CameraControl::temperatureChanged, m_actualTemp, &QLineEdit::setText);
    connect(&m_control, &CameraControl::emGainRead, this, &CameraWindow::emGainFollows);
    connect(&m_control, &CameraControl::settingsChanged, this, &CameraWindow::showSettings);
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
    const StatusLog &log = m_control.statusLog();
    const std::uint64_t behind = log.linesAdded() - m_statusBoxShown;
    m_statusBoxShown = log.linesAdded();
    // The log drops lines only at its front: the newest behind ones are the new ones,
    // unless the log was replaced or dropped some of them before the box saw them.
    if (m_statusBoxRebuild || behind >= RebuildFromLines || behind >= log.lines().size()) {
        m_statusBoxRebuild = false;
        m_statusBox->setPlainText(tail(log, StatusLog::MaximumLines));
    } else if (behind > 0) {
        QTextCursor cursor(m_statusBox->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(u'\n' + tail(log, std::size_t(behind)));
        // The box holds no line the log has dropped, so it is bounded in bytes too.
        const int kept = int(log.lines().size()) - (log.keepsEveryLine() ? 0 : 1);
        const int excess = m_statusBox->document()->blockCount() - kept;
        if (excess > 0) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
    }
    m_statusBox->verticalScrollBar()->setValue(m_statusBox->verticalScrollBar()->maximum());
}

void CameraWindow::holdPaint()
{
    if (!m_paintHeld) {
        m_paintHeld = true;
        m_image->setUpdatesEnabled(false);
        m_statusBox->setUpdatesEnabled(false);
    }
    m_releasePaint->start();
}

bool CameraWindow::showPicture(QLabel *imgTarget, const QString &file)
{
    // Read without the pixmap cache: live frames rewrite the same file within a second.
    QImage picture;
    if (!picture.load(file)) {
        PrintStatusMsg(QStringLiteral("Error: cannot display ") + file);
        return false;
    }
    imgTarget->setPixmap(QPixmap::fromImage(picture));
    return true;
}

void CameraWindow::liveFrameReady()
{
    if (std::optional<FramePreview::Ready> ready = m_preview->take())
        m_readyFrame = std::move(ready);
    if (!m_paintHeld)
        showReadyFrame();
}

void CameraWindow::finishLiveFrame()
{
    if (std::optional<FramePreview::Ready> ready = m_preview->finish())
        m_readyFrame = std::move(ready);
}

void CameraWindow::showReadyFrame()
{
    if (!m_readyFrame)
        return;
    QImage picture = std::move(m_readyFrame->picture);
    m_readyFrame.reset();
    // Scaled to the box already, unless the box changed since: then it stretches it.
    const qreal ratio = m_image->devicePixelRatioF();
    m_image->setScaledContents(picture.size() != m_image->contentsRect().size() * ratio);
    QPixmap pixmap = QPixmap::fromImage(std::move(picture));
    pixmap.setDevicePixelRatio(ratio);
    m_image->setPixmap(pixmap);
}

void CameraWindow::releasePaint(bool now)
{
    if (!m_paintHeld)
        return;
    m_paintHeld = false;
    m_releasePaint->stop();
    if (std::optional<FramePreview::Ready> ready = m_preview->take())
        m_readyFrame = std::move(ready);
    showReadyFrame();
    // Enabling marks both boxes for painting; the event loop paints them, or now.
    m_image->setUpdatesEnabled(true);
    m_statusBox->setUpdatesEnabled(true);
    if (now && isVisible()) {
        if (m_statusBoxPosted)
            updateStatusBox();
        m_image->repaint();
    }
}

void CameraWindow::load()
{
    m_trigger->addItems({QStringLiteral("Internal"), QStringLiteral("External")});
    m_trigger->setCurrentIndex(0);
    for (QComboBox *mode : {m_epi.emMode, m_dia.emMode}) {
        mode->addItems(CameraControl::emTypes());
        mode->setCurrentIndex(0);
    }
    m_shutterTtl->addItems({QStringLiteral("TTL Low"), QStringLiteral("TTL High")});
    m_shutterTtl->setCurrentIndex(1);
    m_control.start();
}

void CameraWindow::PrintStatusMsg(const QString &buffer)
{
    m_control.PrintStatusMsg(buffer);
}

CameraWindow::ChannelBoxes &CameraWindow::boxes(CameraChannel channel)
{
    return channel == CameraChannel::Dia ? m_dia : m_epi;
}

void CameraWindow::showSettings()
{
    if (m_showing)
        return;
    const QScopedValueRollback<bool> showing(m_showing, true);
    // Only what differs: setting a box's text moves its cursor to the end.
    auto show = [](QLineEdit *box, const QString &text) {
        if (box->text() != text)
            box->setText(text);
    };
    for (ChannelBoxes *ch : {&m_dia, &m_epi}) {
        const CameraChannelBoxes &held = m_control.channelBoxes(ch->channel);
        show(ch->exposure, held.exposure);
        show(ch->shutter, held.shutterDelay);
        show(ch->hbin, held.hbin);
        show(ch->vbin, held.vbin);
        ch->emGainOn->setChecked(held.emGainOn);
        show(ch->emGain, held.emGain);
        if (ch->emMode->currentText() != held.emType) {
            const int mode = ch->emMode->findText(held.emType);
            if (mode >= 0)
                ch->emMode->setCurrentIndex(mode);
            else
                ch->emMode->setEditText(held.emType);
        }
        ch->live->setChecked(m_control.liveTicked(ch->channel));
    }
    show(m_liveRefresh, m_control.liveRateText());
    show(m_setTemp, m_control.targetTemperatureText());
}

void CameraWindow::writeEdits()
{
    for (ChannelBoxes *ch : {&m_dia, &m_epi}) {
        auto edited = [this, ch] { channelEdited(*ch); };
        for (QLineEdit *box : {ch->exposure, ch->shutter, ch->hbin, ch->vbin, ch->emGain})
            connect(box, &QLineEdit::textChanged, this, edited);
        connect(ch->emGainOn, &QCheckBox::toggled, this, edited);
        connect(ch->emMode, &QComboBox::currentTextChanged, this, edited);
        // Before the click handling, which reads the tick.
        connect(ch->live, &QCheckBox::toggled, this, [this, ch](bool ticked) {
            if (!m_showing)
                m_control.setLiveTicked(ch->channel, ticked);
        });
    }
    connect(m_liveRefresh, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_showing)
            m_control.setLiveRateText(text);
    });
    connect(m_setTemp, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_showing)
            m_control.setTargetTemperatureText(text);
    });
}

void CameraWindow::channelEdited(const ChannelBoxes &ch)
{
    if (m_showing)
        return;
    CameraChannelBoxes typed;
    typed.exposure = ch.exposure->text();
    typed.shutterDelay = ch.shutter->text();
    typed.hbin = ch.hbin->text();
    typed.vbin = ch.vbin->text();
    typed.emGainOn = ch.emGainOn->isChecked();
    typed.emGain = ch.emGain->text();
    typed.emType = ch.emMode->currentText();
    m_control.setChannelBoxes(ch.channel, typed);
}

void CameraWindow::emGainFollows(CameraChannel channel, bool on)
{
    QLineEdit *gain = boxes(channel).emGain;
    // Read before every image: the box changes only when the tick has.
    if (gain->testAttribute(Qt::WA_ForceDisabled) == on)
        gain->setEnabled(on);
    if (gain->isReadOnly() == on)
        gain->setReadOnly(!on);
}

void CameraWindow::SetCameraDia()
{
    m_control.setUpChannel(CameraChannel::Dia);
}

void CameraWindow::SetCameraEpi()
{
    m_control.setUpChannel(CameraChannel::Epi);
}

void CameraWindow::acquire(CameraChannel channel, int shutter)
{
    const auto around = shutter == 1 ? CameraControl::Shutter::AroundImage
                                     : CameraControl::Shutter::AsItIs;
    m_control.acquire(channel, around);
}

void CameraWindow::AcquireDia(int shutter)
{
    acquire(CameraChannel::Dia, shutter);
}

void CameraWindow::AcquireEpi(int shutter)
{
    acquire(CameraChannel::Epi, shutter);
}

void CameraWindow::SaveImageAsBmp(const QString &filename)
{
    m_control.saveImageAsBmp(filename);
}

void CameraWindow::SaveImageAsTiff(const QString &filename)
{
    m_control.saveImageAsTiff(filename);
}

void CameraWindow::DisplayImage(QLabel *imgTarget, const QString &strPictureFileName)
{
    double factor = TextNumber::numericValue(m_imageSize->text());
    if (factor < 0) {
        PrintStatusMsg(QStringLiteral("Warning: Image Size Factor \"%1\" is negative; 0 used")
                           .arg(m_imageSize->text().trimmed()));
        factor = 0;
    }
    const bool live = m_paintHeld && imgTarget == m_image;
    if (live) {
        // A live frame: read and scaled on the preview's thread, once its place is known.
        if (!QFileInfo::exists(strPictureFileName)) {
            PrintStatusMsg(QStringLiteral("Error: cannot display ") + strPictureFileName);
            return;
        }
    } else {
        if (!showPicture(imgTarget, strPictureFileName))
            return;
        if (imgTarget == m_image) {
            // An older live frame is not to cover this one.
            m_preview->finish();
            m_readyFrame.reset();
        }
    }
    const int left = imgTarget->x();
    const int top = imgTarget->y();
    PrintStatusMsg(QString::number(left));
    // The box stretches the picture to its size at every repaint: a side beyond what
    // the screen can show only costs memory and time, and far beyond it the scaling
    // fails altogether. The window, widened to the box, stays on its screen and clear
    // of the main window.
    const QSize room = WindowPlacement::roomToGrow(*this);
    const int largest = room.isEmpty()
                            ? LargestImageSide
                            : std::max(1, std::min(room.width() - left - ImageMargin,
                                                   room.height() - top));
    const double wanted = factor * height();
    std::int32_t side = TextNumber::toInt32(wanted);
    if (!(wanted <= largest)) {
        PrintStatusMsg(QStringLiteral("Warning: Image Size Factor \"%1\" is too large; image "
                                      "bounded to %2 pixels")
                           .arg(m_imageSize->text().trimmed(), QString::number(largest)));
        side = largest;
    }
    if (!live)
        imgTarget->setScaledContents(true);
    imgTarget->setGeometry(left, top, side, side);
    imgTarget->setVisible(true);
    if (live) {
        m_preview->prepare(strPictureFileName,
                           imgTarget->contentsRect().size() * imgTarget->devicePixelRatioF());
    }
    // The whole image shows: the window grows to its right edge (the side is bounded
    // above, so the width is too).
    if (left + side + ImageMargin > width()) {
        resize(left + side + ImageMargin, height());
        WindowPlacement::keepOnScreen(*this);
    }
}

void CameraWindow::btnAcquireDia_Click()
{
    m_control.acquireTestImages(CameraChannel::Dia);
}

void CameraWindow::btnAcquireEpi_Click()
{
    m_control.acquireTestImages(CameraChannel::Epi);
}

void CameraWindow::saveButton(CameraChannel channel)
{
    const std::optional<QString> chosen = m_dialog.getSaveFileName(this, m_control.paths().home);
    if (!chosen) {
        PrintStatusMsg(QStringLiteral("Save cancelled."));
        return;
    }
    // ".tif" is appended even to a name that already ends in it.
    m_control.saveImage(channel, *chosen + QStringLiteral(".tif"));
}

void CameraWindow::btnSaveDia_Click()
{
    saveButton(CameraChannel::Dia);
}

void CameraWindow::btnSaveEpi_Click()
{
    saveButton(CameraChannel::Epi);
}

void CameraWindow::emGainClick(ChannelBoxes &ch)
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

void CameraWindow::cbCooler_Click()
{
    m_control.coolerClicked(m_cooler->checkState() == Qt::Checked);
}

void CameraWindow::cbDiaLive_Click()
{
    m_control.liveClicked(CameraChannel::Dia);
}

void CameraWindow::cbEpiLive_Click()
{
    m_control.liveClicked(CameraChannel::Epi);
}

void CameraWindow::btnGetInfo_Click()
{
    m_info->clear();
    for (const QString &line : m_control.cameraInformation())
        MessageList::append(m_info, line);
}

void CameraWindow::btnPreAmpGain_Click()
{
    if (const std::optional<QString> line = m_control.setPreAmpGain(m_preAmpGain->text()))
        MessageList::append(m_info, *line);
}

void CameraWindow::btnClose_Click()
{
    if (m_control.shutDown())
        Q_EMIT programEndRequested();
}
