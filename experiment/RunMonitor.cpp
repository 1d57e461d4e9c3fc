#include "experiment/RunMonitor.h"

#include "common/MessageList.h"
#include "common/Named.h"
#include "common/OpenDialog.h"
#include "common/ProgramPaths.h"
#include "common/WindowPlacement.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentState.h"
#include "experiment/RunDataset.h"
#include "experiment/RunImages.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QKeySequence>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

constexpr int PositionRole = Qt::UserRole;
constexpr int FileRole = Qt::UserRole + 1;
// More lines than this are drawn by the monitor itself, without a legend entry each.
constexpr int MostSeries = 12;
// The longest the grid is brought up to date in one go, in ms.
constexpr double SliceMs = 4.0;

QString seriesName(int position)
{
    return QStringLiteral("pos %1").arg(position);
}

// The media's colours, in the order a run first feeds them: dark enough for a name on
// the plot's white, and apart from the hues of the positions' lines.
QColor mediumColour(qsizetype index)
{
    static constexpr QRgb colours[] = {0x8e2c8e, 0x00807a, 0x9a6400, 0x4a4a4a};
    return QColor(colours[size_t(index) % std::size(colours)]);
}

// The lines of a run of many positions, drawn over the plot area from the record:
// the window keeps their points once, and a look costs one repaint.
class PlotLines final : public QGraphicsItem
{
public:
    PlotLines(const RunRecord &record, QChart *chart, QDateTimeAxis *time, QValueAxis *z)
        : QGraphicsItem(chart)
        , m_record(record)
        , m_chart(chart)
        , m_time(time)
        , m_z(z)
    {
        setZValue(10);
        QObject::connect(chart, &QChart::plotAreaChanged, chart, [this] {
            prepareGeometryChange();
            update();
        });
    }

    QRectF boundingRect() const override { return m_chart->plotArea(); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const QRectF area = m_chart->plotArea();
        const double t0 = double(m_time->min().toMSecsSinceEpoch());
        const double t1 = double(m_time->max().toMSecsSinceEpoch());
        const double z0 = m_z->min();
        const double z1 = m_z->max();
        if (t1 <= t0 || z1 <= z0 || area.isEmpty())
            return;
        const double sx = area.width() / (t1 - t0);
        const double sy = area.height() / (z1 - z0);
        painter->setClipRect(area);
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPolygonF line;
        int n = 0;
        for (const RunRecord::Position &p : m_record.positions()) {
            ++n;
            if (p.points.isEmpty())
                continue;
            line.resize(p.points.size());
            for (qsizetype i = 0; i < p.points.size(); ++i) {
                line[i] = QPointF(area.left() + (p.points[i].x() - t0) * sx,
                                  area.bottom() - (p.points[i].y() - z0) * sy);
            }
            painter->setPen(QPen(QColor::fromHsv((n * 47) % 360, 200, 190), 1));
            painter->drawPolyline(line);
        }
    }

private:
    const RunRecord &m_record;
    QChart *m_chart;
    QDateTimeAxis *m_time;
    QValueAxis *m_z;
};

} // namespace

// The window a monitor thread hands its result to: cleared by the window's destructor,
// which takes the lock, so nothing is posted to a window that is gone and no thread is
// waited for.
struct RunMonitor::Mailbox
{
    std::mutex mutex;
    RunMonitor *monitor = nullptr;

    template<typename Deliver>
    void post(Deliver deliver)
    {
        std::lock_guard lock(mutex);
        if (monitor)
            QMetaObject::invokeMethod(monitor, std::move(deliver), Qt::QueuedConnection);
    }
};

RunMonitor::RunMonitor(const ExperimentState &state, OpenDialog &dialog,
                       const ProgramPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_dialog(dialog)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("RunMonitor"));
    setWindowTitle(QStringLiteral("Run monitor"));
    m_mailbox = std::make_shared<Mailbox>();
    m_mailbox->monitor = this;
    m_lookThread = std::make_unique<MonitorThread>();
    m_imageThread = std::make_unique<MonitorThread>();
    m_imagesAskedFor = std::make_shared<std::atomic<int>>(0);

    m_datasetThread = std::make_unique<MonitorThread>();

    auto *btnOpen = named(new QPushButton(QStringLiteral("Open run ...")), "btnOpenRun");
    m_btnWriteDataset =
        named(new QPushButton(QStringLiteral("Write datasets")), "btnWriteDataset");
    m_btnWriteDataset->setToolTip(
        QStringLiteral("Describe the run's images as one dataset a position "
                       "(<base>_pos<n>.companion.ome), for Fiji, napari or Python"));
    m_lblRun = named(new QLabel(QStringLiteral("No run")), "lblRun");
    m_lblRun->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cbChannel = named(new QComboBox, "cbMonitorChannel");
    m_cbChannel->addItems({QStringLiteral("Dia"), QStringLiteral("Epi")});
    auto *top = new QHBoxLayout;
    top->addWidget(btnOpen);
    top->addWidget(m_btnWriteDataset);
    top->addWidget(new QLabel(QStringLiteral("Thumbnails")));
    top->addWidget(m_cbChannel);
    top->addWidget(m_lblRun, 1);

    m_lstThumbnails = named(new QListWidget, "lstThumbnails");
    m_lstThumbnails->setViewMode(QListView::IconMode);
    m_lstThumbnails->setIconSize(QSize(RunImages::ThumbnailSide, RunImages::ThumbnailSide));
    m_lstThumbnails->setResizeMode(QListView::Adjust);
    m_lstThumbnails->setMovement(QListView::Static);
    m_lstThumbnails->setUniformItemSizes(true);
    m_lstThumbnails->setSelectionMode(QAbstractItemView::SingleSelection);

    m_lblImageName = named(new QLabel, "lblFullImageName");
    m_lblImageName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lblImage = named(new QLabel, "lblFullImage");
    m_lblImage->setAlignment(Qt::AlignCenter);
    m_lblImage->setMinimumSize(1, 1);
    m_imageScroll = named(new QScrollArea, "scrollFullImage");
    m_imageScroll->setWidget(m_lblImage);
    m_imageScroll->setWidgetResizable(true);
    m_imageScroll->setFocusPolicy(Qt::StrongFocus);
    m_imageScroll->viewport()->installEventFilter(this);
    m_lblImage->installEventFilter(this);
    m_btnOlder = named(new QPushButton(QStringLiteral("< Older")), "btnImageOlder");
    m_btnNewer = named(new QPushButton(QStringLiteral("Newer >")), "btnImageNewer");
    m_btnActualSize = named(new QPushButton(QStringLiteral("1:1")), "btnImageActualSize");
    m_btnActualSize->setCheckable(true);
    m_btnActualSize->setToolTip(
        QStringLiteral("The image at its own size, panned by the scroll bars or a drag; "
                       "off: fitted to the pane"));
    m_btnOlder->setToolTip(QStringLiteral("The image taken before (Left, Page Down)"));
    m_btnNewer->setToolTip(QStringLiteral("The image taken after (Right, Page Up)"));
    for (QPushButton *b : {m_btnOlder, m_btnNewer, m_btnActualSize})
        b->setFocusPolicy(Qt::NoFocus);
    auto *imageTop = new QHBoxLayout;
    imageTop->addWidget(m_lblImageName, 1);
    imageTop->addWidget(m_btnOlder);
    imageTop->addWidget(m_btnNewer);
    imageTop->addWidget(m_btnActualSize);
    auto *imagePane = named(new QWidget, "paneFullImage");
    auto *imageLayout = new QVBoxLayout(imagePane);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->addLayout(imageTop);
    imageLayout->addWidget(m_imageScroll, 1);
    // The keys step while the image pane has the focus (a click on a thumbnail gives
    // it): the grid keeps its arrow keys otherwise.
    const auto key = [this, imagePane](QKeySequence sequence, void (RunMonitor::*step)()) {
        auto *shortcut = new QShortcut(sequence, imagePane);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, step);
    };
    key(QKeySequence(Qt::Key_Left), &RunMonitor::showOlderImage);
    key(QKeySequence(Qt::Key_PageDown), &RunMonitor::showOlderImage);
    key(QKeySequence(Qt::Key_Right), &RunMonitor::showNewerImage);
    key(QKeySequence(Qt::Key_PageUp), &RunMonitor::showNewerImage);
    updateStepButtons();

    m_chart = new QChart;
    m_chart->setObjectName(QStringLiteral("chartZ"));
    m_chart->setTitle(QStringLiteral("Z against time"));
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("MM-dd HH:mm:ss"));
    m_timeAxis->setTickCount(5);
    m_timeAxis->setTitleText(QStringLiteral("time"));
    m_zAxis = new QValueAxis;
    m_zAxis->setTitleText(QStringLiteral("Z [µm]"));
    // Ticks at round micrometres, whatever the range the run's points give.
    m_zAxis->setTickType(QValueAxis::TicksDynamic);
    m_zAxis->setTickAnchor(0.0);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_zAxis, Qt::AlignLeft);
    m_lines = new PlotLines(m_record, m_chart, m_timeAxis, m_zAxis);
    connect(m_chart, &QChart::plotAreaChanged, this, &RunMonitor::placeSwitchLabels);
    m_lines->setVisible(false);
    m_chartView = named(new QChartView(m_chart), "chartViewZ");
    m_chartView->setRenderHint(QPainter::Antialiasing, false);
    m_chartView->setMinimumHeight(300);

    m_lstInfo = MessageList::create(QStringLiteral("lstMonitorInfo"));
    m_lstInfo->setMaximumHeight(70);

    auto *upper = new QSplitter(Qt::Horizontal);
    upper->addWidget(m_lstThumbnails);
    upper->addWidget(imagePane);
    upper->setStretchFactor(0, 3);
    upper->setStretchFactor(1, 2);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(upper);
    split->addWidget(m_chartView);
    split->setSizes({330, 400});
    upper->setSizes({600, 450});

    auto *root = new QVBoxLayout(WindowPlacement::scrollingContent(*this));
    root->addLayout(top);
    root->addWidget(split, 1);
    root->addWidget(m_lstInfo);
    resize(1100, 800);
    WindowPlacement::placeOnFirstShow(*this, WindowPlacement::Yield::Nothing);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerMonitor"));
    m_timer->setInterval(LookInterval);

    connect(btnOpen, &QPushButton::clicked, this, &RunMonitor::btnOpenRun_Click);
    connect(m_btnWriteDataset, &QPushButton::clicked, this, &RunMonitor::btnWriteDataset_Click);
    connect(m_cbChannel, &QComboBox::currentIndexChanged, this,
            &RunMonitor::showAllThumbnails);
    connect(m_lstThumbnails, &QListWidget::itemClicked, this, &RunMonitor::showImage);
    connect(m_btnOlder, &QPushButton::clicked, this, &RunMonitor::showOlderImage);
    connect(m_btnNewer, &QPushButton::clicked, this, &RunMonitor::showNewerImage);
    connect(m_btnActualSize, &QPushButton::toggled, this, &RunMonitor::fitImage);
    connect(m_timer, &QTimer::timeout, this, [this] {
        followExperiment();
        refresh();
    });
    followExperiment();
}

void RunMonitor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followExperiment();
    refresh();
    m_timer->start();
}

void RunMonitor::hideEvent(QHideEvent *event)
{
    // Closed, the monitor looks at nothing; it catches up when shown again.
    m_timer->stop();
    QWidget::hideEvent(event);
}

RunMonitor::~RunMonitor()
{
    m_timer->stop();
    // A look still under way ends at its next step and finds nobody to hand to.
    if (m_cancelLook)
        m_cancelLook->store(true);
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->monitor = nullptr;
}

bool RunMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_imageScroll->viewport() && event->type() == QEvent::Resize
        && !m_fullImage.isNull() && !m_btnActualSize->isChecked())
        fitImage();
    if (watched == m_lblImage && dragImage(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool RunMonitor::dragImage(QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove
        && type != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // On the screen: the image moves under the pointer while it is dragged.
    const QPoint at = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || !m_btnActualSize->isChecked())
            return false;
        m_imageScroll->setFocus();
        m_dragging = true;
        m_dragFrom = at;
        m_lblImage->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    if (!m_dragging)
        return false;
    const QPoint moved = at - m_dragFrom;
    m_dragFrom = at;
    QScrollBar *across = m_imageScroll->horizontalScrollBar();
    QScrollBar *down = m_imageScroll->verticalScrollBar();
    across->setValue(across->value() - moved.x());
    down->setValue(down->value() - moved.y());
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        m_dragging = false;
        if (m_btnActualSize->isChecked())
            m_lblImage->setCursor(Qt::OpenHandCursor);
    }
    return true;
}

QString RunMonitor::basePath() const
{
    return m_scanner ? m_scanner->basePath() : QString();
}

void RunMonitor::btnWriteDataset_Click()
{
    const QString base = basePath();
    if (base.isEmpty()) {
        addInfo(QStringLiteral("Error: no run shown; open one first"));
        return;
    }
    // Off the window's thread, which the passes run on: a week's run takes a while.
    m_btnWriteDataset->setEnabled(false);
    m_datasetThread->post([base, mailbox = m_mailbox] {
        const RunDataset::Outcome outcome = RunDataset::write(base);
        const QStringList lines = outcome.summary + outcome.lines;
        mailbox->post([mailbox, lines] {
            RunMonitor *monitor = mailbox->monitor;
            if (!monitor)
                return;
            for (const QString &line : lines)
                monitor->addInfo(line);
            monitor->m_btnWriteDataset->setEnabled(true);
            Q_EMIT monitor->datasetWritten();
        });
    });
}

void RunMonitor::addInfo(const QString &line)
{
    MessageList::append(m_lstInfo, line);
}

ZLog::Channel RunMonitor::channel() const
{
    return m_cbChannel->currentIndex() == 1 ? ZLog::Channel::Epi : ZLog::Channel::Dia;
}

void RunMonitor::btnOpenRun_Click()
{
    const std::optional<QString> chosen = m_dialog.getOpenFileName(
        this, m_scanner ? m_scanner->folder() : m_paths.home, runFilter());
    if (!chosen)
        return;
    const std::optional<QString> base = RunFiles::basePathOfZLog(*chosen);
    if (!base) {
        addInfo(QStringLiteral("Error: ") + *chosen
                + QStringLiteral(" is no Z log: its name does not end in _Zdata.txt"));
        return;
    }
    open(*base);
}

void RunMonitor::followExperiment()
{
    // A Start, seen as the experiment beginning to run or as its pass count going back,
    // is another run, even under the same base path.
    const bool started = m_state.expRunning == 1
                         && (!m_sawRunning || m_state.iteration < m_sawIteration);
    m_sawRunning = m_state.expRunning == 1;
    m_sawIteration = m_state.iteration;
    if (!m_sawRunning) {
        // Opened after the run ended: the run just made is shown, the one the main
        // window still names; before any run, the last experiment of the program's
        // last run.
        if (!m_scanner && !m_followed) {
            if (!m_state.expBasePath.isEmpty()) {
                m_followed = QFileInfo(m_state.expBasePath).absoluteFilePath();
                open(*m_followed);
            } else {
                showLastExperiment();
            }
        }
        return;
    }
    const QString base = QFileInfo(m_state.expBasePath).absoluteFilePath();
    if (m_followed && *m_followed == base && !started)
        return;
    m_followed = base;
    open(base);
}

void RunMonitor::showLastExperiment()
{
    if (m_homeRecordAsked)
        return;
    m_homeRecordAsked = true;
    // Read off the window's thread, as every file of the monitor.
    m_lookThread->post([home = m_paths.home, mailbox = m_mailbox] {
        QString error;
        const std::optional<QString> base = ExperimentRecord::readHomeRecord(home, &error);
        mailbox->post([mailbox, base, error] {
            if (RunMonitor *monitor = mailbox->monitor)
                monitor->homeRecordRead(base, error);
        });
    });
}

void RunMonitor::homeRecordRead(const std::optional<QString> &basePath, const QString &error)
{
    if (!error.isEmpty())
        addInfo(error);
    // A run followed or opened meanwhile is kept.
    if (basePath && !m_scanner && !m_followed)
        open(*basePath);
}

void RunMonitor::startClicked()
{
    if (m_state.expRunning != 1 || m_state.iteration != 1)
        return; // refused or cancelled: the run shown goes on
    m_sawRunning = true;
    m_sawIteration = m_state.iteration;
    m_followed = QFileInfo(m_state.expBasePath).absoluteFilePath();
    open(*m_followed);
}

void RunMonitor::open(const QString &basePath)
{
    if (m_cancelLook)
        m_cancelLook->store(true);
    m_scanner = std::make_shared<RunScanner>(QFileInfo(basePath).absoluteFilePath());
    m_record = RunRecord();
    m_lstThumbnails->clear();
    m_items.clear();
    m_queued.clear();
    m_queuedSet.clear();
    m_lookToTell = false;
    for (QLineSeries *s : std::as_const(m_series))
        m_chart->removeSeries(s);
    qDeleteAll(m_series);
    m_series.clear();
    for (QLineSeries *s : std::as_const(m_switchLines))
        m_chart->removeSeries(s);
    qDeleteAll(m_switchLines);
    m_switchLines.clear();
    qDeleteAll(m_switchLabels);
    m_switchLabels.clear();
    for (QAreaSeries *band : std::as_const(m_pauseBands))
        m_chart->removeSeries(band);
    qDeleteAll(m_pauseBands);
    m_pauseBands.clear();
    m_chart->legend()->setVisible(true);
    m_lines->setVisible(false);
    m_timeAxisLaidOut = false;
    m_rangesSet = false;
    m_lblImage->clear();
    m_lblImage->setMinimumSize(1, 1);
    m_lblImageName->clear();
    m_imageWanted.clear();
    m_fullImage = QImage();
    updateStepButtons();
    m_lblRun->setText(QDir::toNativeSeparators(m_scanner->basePath()));
    addInfo(QStringLiteral("Run ") + QDir::toNativeSeparators(m_scanner->basePath()));
    refresh();
}

void RunMonitor::refresh()
{
    if (!m_scanner)
        return;
    // A look at the run shown before may still be under way: the new run gets its
    // first look when it ends.
    if (m_looking)
        return;
    m_looking = true;
    m_cancelLook = std::make_shared<std::atomic<bool>>(false);
    m_lookThread->post([scanner = m_scanner, cancel = m_cancelLook, mailbox = m_mailbox] {
        auto scan = std::make_shared<RunScan>(scanner->scan(cancel.get()));
        mailbox->post([mailbox, scanner, scan] {
            if (RunMonitor *monitor = mailbox->monitor)
                monitor->lookDone(scanner, std::move(*scan));
        });
    });
}

void RunMonitor::lookDone(const std::shared_ptr<RunScanner> &scanner, RunScan scan)
{
    m_looking = false;
    if (scanner != m_scanner) {
        refresh();
        return;
    }
    if (scan.restarted) {
        open(m_scanner->basePath());
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    m_lastShowMs = 0.0;
    showChanges(m_record.merge(std::move(scan)));
    // Told once the grid has caught up too.
    m_lookToTell = true;
    showQueued(began);
}

void RunMonitor::showChanges(const RunRecord::Changes &changes)
{
    for (const QString &line : changes.errors)
        addInfo(line);
    const auto &positions = m_record.positions();
    // A run of many positions draws its lines itself, all at once: a series each would
    // cost the window tens of kilobytes and a redraw of its own at every look. Its
    // legend names the medium switches only; the thumbnails name the positions.
    const bool many = positions.size() > MostSeries;
    if (many && !m_series.isEmpty()) {
        for (QLineSeries *s : std::as_const(m_series))
            m_chart->removeSeries(s);
        qDeleteAll(m_series);
        m_series.clear();
    }
    m_lines->setVisible(many);
    if (!many) {
        // In position order, so that the legend is.
        for (const int number : changes.points) {
            const RunRecord::Position &p = positions[number];
            QLineSeries *&series = m_series[number];
            const bool fresh = series == nullptr;
            if (fresh) {
                series = new QLineSeries;
                series->setName(seriesName(number));
                series->setPointsVisible(true);
            }
            // A few hundred points at most: the line is thinned by the look.
            series->replace(p.points);
            if (fresh) {
                m_chart->addSeries(series);
                series->attachAxis(m_timeAxis);
                series->attachAxis(m_zAxis);
            }
        }
    }
    if (!changes.points.isEmpty() || changes.switches || changes.pauses) {
        const bool moved = updateRanges();
        if (moved || changes.switches)
            showSwitches();
        if (moved || changes.pauses || changes.points.size() > 0)
            showPauses();
        if (many)
            m_lines->update();
    }
    // Only the channel shown changes what the grid shows; positions known from the log
    // alone still get their place in it.
    for (const int number : changes.thumbnails[size_t(channel())])
        queueThumbnail(number);
    for (const int number : changes.points) {
        if (!m_items.contains(number))
            queueThumbnail(number);
    }
    for (const int number : changes.names) {
        if (m_items.contains(number))
            queueThumbnail(number);
    }
    if (m_imagePosition != 0)
        updateStepButtons();
}

bool RunMonitor::updateRanges()
{
    const PlotBounds &bounds = m_record.bounds();
    double tLow = bounds.tLow;
    double tHigh = bounds.tHigh;
    double zLow = bounds.zLow;
    double zHigh = bounds.zHigh;
    for (const RunFiles::MediumSwitch &sw : m_record.switches()) {
        tLow = std::min(tLow, double(sw.when.toMSecsSinceEpoch()));
        tHigh = std::max(tHigh, double(sw.when.toMSecsSinceEpoch()));
    }
    if (tLow > tHigh)
        return false;
    if (zLow > zHigh) {
        zLow = 0;
        zHigh = 1;
    }
    // A new range redraws every line: the axes are given room ahead, so that the looks
    // of a growing run change them seldom.
    bool changed = false;
    const double shownTLow = double(m_timeAxis->min().toMSecsSinceEpoch());
    const double shownTHigh = double(m_timeAxis->max().toMSecsSinceEpoch());
    if (!m_rangesSet || tLow < shownTLow || tHigh > shownTHigh) {
        const double span = tHigh - tLow;
        const double tMargin = std::max(span * 0.02, 1000.0);
        m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(tLow - tMargin)),
                             QDateTime::fromMSecsSinceEpoch(
                                 qint64(tHigh + std::max(span * 0.25, 1000.0 * 60))));
        changed = true;
    }
    if (!m_rangesSet || zLow < m_zAxis->min() || zHigh > m_zAxis->max()) {
        // A margin, and some height even when every point lies at one Z.
        const double zMargin = std::max((zHigh - zLow) * 0.05, 0.5);
        const RoundTicks ticks = RoundTicks::over(zLow - zMargin, zHigh + zMargin);
        // The axis makes an item for every tick at once: the range changes under the
        // coarser of the two intervals, lest the fine ticks of a run at one Z fill the
        // millimetres of the next.
        m_zAxis->setTickInterval(std::max(ticks.interval, m_zAxis->tickInterval()));
        m_zAxis->setRange(zLow - zMargin, zHigh + zMargin);
        m_zAxis->setTickInterval(ticks.interval);
        m_zAxis->setLabelFormat(QStringLiteral("%.") + QString::number(ticks.decimals)
                                + QStringLiteral("f"));
        changed = true;
    }
    m_rangesSet = true;
    if (!m_timeAxisLaidOut) {
        // A date-time axis laid out before it had a range stays unseen until it is shown
        // anew.
        m_timeAxisLaidOut = true;
        m_timeAxis->setVisible(false);
        m_timeAxis->setVisible(true);
    }
    return changed;
}

void RunMonitor::showSwitches()
{
    const auto &switches = m_record.switches();
    while (m_switchLines.size() > switches.size()) {
        QLineSeries *s = m_switchLines.takeLast();
        m_chart->removeSeries(s);
        delete s;
        delete m_switchLabels.takeLast();
    }
    while (m_switchLines.size() < switches.size()) {
        auto *s = new QLineSeries;
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        s->attachAxis(m_zAxis);
        m_switchLines.append(s);
        auto *label = new QGraphicsSimpleTextItem(m_chart);
        label->setZValue(11);
        m_switchLabels.append(label);
    }
    // Each medium in a colour of its own, its name beside each of its lines; the legend
    // names it once.
    QStringList media;
    for (qsizetype i = 0; i < switches.size(); ++i) {
        const QString &medium = switches[i].medium;
        qsizetype index = media.indexOf(medium);
        const bool first = index < 0;
        if (first) {
            index = media.size();
            media.append(medium);
        }
        const QColor colour = mediumColour(index);
        QPen pen(colour);
        pen.setStyle(Qt::DashLine);
        QLineSeries *line = m_switchLines[i];
        line->setPen(pen);
        line->setName(QStringLiteral("medium: ") + medium);
        const double t = double(switches[i].when.toMSecsSinceEpoch());
        line->replace({QPointF(t, m_zAxis->min()), QPointF(t, m_zAxis->max())});
        for (QLegendMarker *marker : m_chart->legend()->markers(line))
            marker->setVisible(first);
        m_switchLabels[i]->setText(medium);
        m_switchLabels[i]->setBrush(colour);
    }
    placeSwitchLabels();
}

void RunMonitor::showPauses()
{
    const auto &pauses = m_record.pauses();
    while (m_pauseBands.size() > pauses.size()) {
        QAreaSeries *band = m_pauseBands.takeLast();
        m_chart->removeSeries(band);
        delete band;
    }
    while (m_pauseBands.size() < pauses.size()) {
        // The band holds its two edges: an area series does not own them.
        auto *band = new QAreaSeries;
        band->setUpperSeries(new QLineSeries(band));
        band->setLowerSeries(new QLineSeries(band));
        band->setName(QStringLiteral("paused"));
        band->setColor(QColor(128, 128, 128, 60));
        band->setBorderColor(Qt::transparent);
        m_chart->addSeries(band);
        band->attachAxis(m_timeAxis);
        band->attachAxis(m_zAxis);
        m_pauseBands.append(band);
    }
    // A pause not continued yet reaches the plot's right edge.
    const double right = double(m_timeAxis->max().toMSecsSinceEpoch());
    for (qsizetype i = 0; i < pauses.size(); ++i) {
        const double from = double(pauses[i].from.toMSecsSinceEpoch());
        const double to = pauses[i].to ? double(pauses[i].to->toMSecsSinceEpoch())
                                       : std::max(from, right);
        m_pauseBands[i]->upperSeries()->replace(
            {QPointF(from, m_zAxis->max()), QPointF(to, m_zAxis->max())});
        m_pauseBands[i]->lowerSeries()->replace(
            {QPointF(from, m_zAxis->min()), QPointF(to, m_zAxis->min())});
        for (QLegendMarker *marker : m_chart->legend()->markers(m_pauseBands[i]))
            marker->setVisible(i == 0);
    }
}

void RunMonitor::placeSwitchLabels()
{
    // At the top of the plot, just after its line; a name that would cover the one
    // before it, or run out of the plot, is left out (its colour still tells).
    const QRectF area = m_chart->plotArea();
    double free = area.left();
    for (qsizetype i = 0; i < m_switchLabels.size(); ++i) {
        QGraphicsSimpleTextItem *label = m_switchLabels[i];
        const QPointF top(m_switchLines[i]->at(1));
        const double x = m_chart->mapToPosition(top, m_switchLines[i]).x() + 3;
        const double width = label->boundingRect().width();
        const bool room = !area.isEmpty() && x >= free && x + width <= area.right();
        label->setVisible(room);
        if (room) {
            label->setPos(x, area.top() + 2);
            free = x + width + 6;
        }
    }
}

void RunMonitor::showThumbnail(int position)
{
    const auto it = m_record.positions().constFind(position);
    if (it == m_record.positions().cend())
        return;
    QListWidgetItem *&item = m_items[position];
    if (!item) {
        // In position order: the row is the number of known positions before it (all
        // of them, mostly, as positions come in order).
        const int count = m_lstThumbnails->count();
        int row = count;
        if (count > 0 && m_lstThumbnails->item(count - 1)->data(PositionRole).toInt() > position) {
            row = 0;
            for (auto k = m_items.cbegin(); k != m_items.cend(); ++k) {
                if (k.key() < position && k.value())
                    ++row;
            }
        }
        item = new QListWidgetItem;
        item->setData(PositionRole, position);
        m_lstThumbnails->insertItem(row, item);
    }
    const RunRecord::Latest &latest = it->latest[size_t(channel())];
    // The position's name after its number, where it has one.
    const QString name = m_record.name(position);
    const QString label = QStringLiteral("pos %1").arg(position)
                          + (name.isEmpty() ? QString() : QStringLiteral(": ") + name);
    if (latest.fileName.isEmpty()) {
        item->setText(label + QStringLiteral("\nno image"));
        item->setData(Qt::DecorationRole, QVariant());
        item->setToolTip(QString());
        item->setData(FileRole, QString());
        return;
    }
    // The texts were made by the look: a thousand date formats take the window's
    // thread milliseconds.
    item->setText(label + QLatin1Char('\n') + latest.takenText.right(8));
    item->setToolTip(latest.fileName + QStringLiteral("\n") + latest.takenText);
    // The grey image itself, shared with the record: the view makes a pixmap only to
    // paint it, where a stored icon would hold a second, four times larger copy.
    item->setData(Qt::DecorationRole, latest.thumbnail);
    item->setData(FileRole, latest.fileName);
}

void RunMonitor::showAllThumbnails()
{
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        queueThumbnail(it.key());
    showQueued(std::chrono::steady_clock::now());
}

void RunMonitor::queueThumbnail(int position)
{
    if (!m_queuedSet.contains(position)) {
        m_queuedSet.insert(position);
        m_queued.append(position);
    }
}

void RunMonitor::showQueued(std::chrono::steady_clock::time_point began)
{
    // The grid of a large run is brought up to date a few milliseconds at a time, so
    // that a pass falling due meanwhile gets the window's thread.
    const auto spent = [&began] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now()
                                                         - began)
            .count();
    };
    bool blocked = false;
    int done = 0;
    while (!m_queued.isEmpty()) {
        const int position = m_queued.takeFirst();
        m_queuedSet.remove(position);
        // Items changed together are repainted together; a new item must reach the
        // view as it is made.
        const bool known = m_items.value(position) != nullptr;
        if (known != blocked) {
            m_lstThumbnails->model()->blockSignals(known);
            blocked = known;
        }
        showThumbnail(position);
        if (++done % 32 == 0 && spent() > SliceMs)
            break;
    }
    if (blocked) {
        m_lstThumbnails->model()->blockSignals(false);
        m_lstThumbnails->viewport()->update();
    }
    m_lastShowMs = std::max(m_lastShowMs, spent());
    if (!m_queued.isEmpty()) {
        QTimer::singleShot(0, this, [this] { showQueued(std::chrono::steady_clock::now()); });
        return;
    }
    if (m_lookToTell) {
        m_lookToTell = false;
        Q_EMIT looked();
    }
}

void RunMonitor::showImage(QListWidgetItem *item)
{
    const QString fileName = item ? item->data(FileRole).toString() : QString();
    if (fileName.isEmpty() || !m_scanner)
        return;
    m_imagePosition = item->data(PositionRole).toInt();
    m_imageChannel = channel();
    const auto name = RunFiles::parseImageStamp(QFile::encodeName(fileName).toStdString(),
                                                QFile::encodeName(m_scanner->baseName())
                                                    .toStdString());
    m_imageStamp = name ? name->stamp : 0;
    m_imageScroll->setFocus();
    requestImage(fileName);
}

void RunMonitor::stepImage(int towardsNewer)
{
    if (!m_scanner || m_imagePosition == 0)
        return;
    const auto it = m_record.positions().constFind(m_imagePosition);
    if (it == m_record.positions().cend())
        return;
    const QVector<qint64> &stamps = it->stamps[size_t(m_imageChannel)];
    // Oldest first; the one shown may have gone from the kept ones meanwhile.
    qsizetype at = -1;
    if (towardsNewer > 0) {
        const auto next = std::upper_bound(stamps.cbegin(), stamps.cend(), m_imageStamp);
        if (next != stamps.cend())
            at = next - stamps.cbegin();
    } else {
        const auto here = std::lower_bound(stamps.cbegin(), stamps.cend(), m_imageStamp);
        if (here != stamps.cbegin())
            at = (here - stamps.cbegin()) - 1;
    }
    if (at < 0)
        return;
    const QString &newest = it->latest[size_t(m_imageChannel)].fileName;
    const bool prefixed = newest.startsWith(m_scanner->baseName() + QLatin1Char('_'))
                          && !m_scanner->baseName().isEmpty();
    m_imageStamp = stamps[at];
    requestImage(RunFiles::imageFileName(m_scanner->baseName(), prefixed, m_imageChannel,
                                         m_imagePosition, m_imageStamp));
}

void RunMonitor::showOlderImage()
{
    stepImage(-1);
}

void RunMonitor::showNewerImage()
{
    stepImage(1);
}

void RunMonitor::updateStepButtons()
{
    const auto it = m_record.positions().constFind(m_imagePosition);
    const bool known = m_imagePosition != 0 && it != m_record.positions().cend();
    const QVector<qint64> empty;
    const QVector<qint64> &stamps = known ? it->stamps[size_t(m_imageChannel)] : empty;
    m_btnOlder->setEnabled(!stamps.isEmpty() && stamps.first() < m_imageStamp);
    m_btnNewer->setEnabled(!stamps.isEmpty() && stamps.last() > m_imageStamp);
    if (known && !stamps.isEmpty()) {
        const qsizetype newerThanShown =
            stamps.cend() - std::upper_bound(stamps.cbegin(), stamps.cend(), m_imageStamp);
        m_lblImageName->setToolTip(QStringLiteral("image %1 of the newest %2 of pos %3")
                                       .arg(QString::number(newerThanShown + 1),
                                            QString::number(stamps.size()),
                                            QString::number(m_imagePosition)));
    } else {
        m_lblImageName->setToolTip(QString());
    }
}

void RunMonitor::requestImage(const QString &fileName)
{
    m_imageWanted = fileName;
    m_lblImageName->setText(fileName);
    updateStepButtons();
    const QString path = QDir(m_scanner->folder()).filePath(fileName);
    const int wanted = ++*m_imagesAskedFor;
    m_imageThread->post([path, fileName, mailbox = m_mailbox, asked = m_imagesAskedFor, wanted] {
        // Stepped past already: only the last image asked for is read.
        if (asked->load() != wanted)
            return;
        QString error;
        auto image = std::make_shared<QImage>(RunImages::read(path, &error));
        mailbox->post([mailbox, fileName, image, error] {
            if (RunMonitor *monitor = mailbox->monitor)
                monitor->imageRead(fileName, std::move(*image), error);
        });
    });
}

void RunMonitor::imageRead(const QString &fileName, QImage image, const QString &error)
{
    if (fileName != m_imageWanted)
        return;
    m_fullImage = std::move(image);
    if (m_fullImage.isNull()) {
        m_lblImage->clear();
        m_lblImage->setMinimumSize(1, 1);
        addInfo(QStringLiteral("Error: cannot show the image ") + fileName
                + QStringLiteral(": ") + error);
    } else {
        fitImage();
    }
    Q_EMIT imageShown();
}

void RunMonitor::fitImage()
{
    if (m_fullImage.isNull())
        return;
    if (m_btnActualSize->isChecked()) {
        // At its own size the image may outgrow the pane: the pane's scroll bars and a
        // drag of the image pan it.
        m_lblImage->setMinimumSize(m_fullImage.size());
        m_lblImage->setPixmap(QPixmap::fromImage(m_fullImage));
        m_lblImage->setCursor(m_dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        return;
    }
    m_lblImage->setMinimumSize(1, 1);
    m_lblImage->unsetCursor();
    const QSize room = m_imageScroll->viewport()->size();
    if (room.width() < 1 || room.height() < 1)
        return;
    m_lblImage->setPixmap(QPixmap::fromImage(
        m_fullImage.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
