#include "experiment/RunMonitor.h"

#include "common/MessageList.h"
#include "common/Named.h"
#include "common/OpenDialog.h"
#include "common/ProgramPaths.h"
#include "common/WindowPlacement.h"
#include "experiment/ExperimentState.h"
#include "experiment/RunImages.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace {

constexpr int PositionRole = Qt::UserRole;
constexpr int FileRole = Qt::UserRole + 1;
// A legend of more lines than this hides the plot: the thumbnails name the positions.
constexpr int MostLegendEntries = 12;

QString seriesName(int position)
{
    return QStringLiteral("pos %1").arg(position);
}

} // namespace

RunMonitor::RunMonitor(const ExperimentState &state, OpenDialog &dialog,
                       const ProgramPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_dialog(dialog)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("RunMonitor"));
    setWindowTitle(QStringLiteral("Run monitor"));
    m_lookPool.setMaxThreadCount(1);
    m_imagePool.setMaxThreadCount(1);

    auto *btnOpen = named(new QPushButton(QStringLiteral("Open run ...")), "btnOpenRun");
    m_lblRun = named(new QLabel(QStringLiteral("No run")), "lblRun");
    m_lblRun->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cbChannel = named(new QComboBox, "cbMonitorChannel");
    m_cbChannel->addItems({QStringLiteral("Dia"), QStringLiteral("Epi")});
    auto *top = new QHBoxLayout;
    top->addWidget(btnOpen);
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
    auto *scroll = new QScrollArea;
    scroll->setWidget(m_lblImage);
    scroll->setWidgetResizable(true);
    auto *imagePane = new QWidget;
    auto *imageLayout = new QVBoxLayout(imagePane);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->addWidget(m_lblImageName);
    imageLayout->addWidget(scroll, 1);

    m_chart = new QChart;
    m_chart->setObjectName(QStringLiteral("chartZ"));
    m_chart->setTitle(QStringLiteral("Z against time"));
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("MM-dd HH:mm:ss"));
    m_timeAxis->setTickCount(5);
    m_timeAxis->setTitleText(QStringLiteral("time"));
    m_zAxis = new QValueAxis;
    m_zAxis->setTitleText(QStringLiteral("Z"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_zAxis, Qt::AlignLeft);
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

    auto *root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(split, 1);
    root->addWidget(m_lstInfo);
    resize(1100, 800);
    WindowPlacement::placeOnFirstShow(*this, WindowPlacement::Yield::Nothing);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerMonitor"));
    m_timer->setInterval(LookInterval);

    connect(btnOpen, &QPushButton::clicked, this, &RunMonitor::btnOpenRun_Click);
    connect(m_cbChannel, &QComboBox::currentIndexChanged, this,
            &RunMonitor::showAllThumbnails);
    connect(m_lstThumbnails, &QListWidget::itemClicked, this, &RunMonitor::showImage);
    connect(&m_look, &QFutureWatcher<RunScan>::finished, this, &RunMonitor::lookDone);
    connect(&m_image, &QFutureWatcher<ImageResult>::finished, this, [this] {
        const ImageResult r = m_image.result();
        if (r.fileName != m_imageWanted)
            return;
        if (r.image.isNull()) {
            m_lblImage->clear();
            addInfo(QStringLiteral("Error: cannot show the image ") + r.fileName
                    + QStringLiteral(": ") + r.error);
        } else {
            m_lblImage->setPixmap(QPixmap::fromImage(r.image));
        }
        Q_EMIT imageShown();
    });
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
    m_look.waitForFinished();
    m_image.waitForFinished();
    m_lookPool.waitForDone();
    m_imagePool.waitForDone();
}

QString RunMonitor::basePath() const
{
    return m_scanner ? m_scanner->basePath() : QString();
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
    const std::optional<QString> chosen =
        m_dialog.getOpenFileName(this, m_scanner ? m_scanner->folder() : m_paths.home);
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
    if (!m_sawRunning)
        return;
    const QString base = QFileInfo(m_state.expBasePath).absoluteFilePath();
    if (m_followed && *m_followed == base && !started)
        return;
    m_followed = base;
    open(base);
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
    m_scanner = std::make_shared<RunScanner>(QFileInfo(basePath).absoluteFilePath());
    m_record = RunRecord();
    m_lstThumbnails->clear();
    m_items.clear();
    for (QLineSeries *s : std::as_const(m_series))
        m_chart->removeSeries(s);
    qDeleteAll(m_series);
    m_series.clear();
    for (QLineSeries *s : std::as_const(m_switchLines))
        m_chart->removeSeries(s);
    qDeleteAll(m_switchLines);
    m_switchLines.clear();
    m_chart->legend()->setVisible(true);
    m_bounds = Bounds();
    m_timeAxisLaidOut = false;
    m_lblImage->clear();
    m_lblImageName->clear();
    m_imageWanted.clear();
    m_lblRun->setText(QDir::toNativeSeparators(m_scanner->basePath()));
    addInfo(QStringLiteral("Run ") + QDir::toNativeSeparators(m_scanner->basePath()));
    refresh();
}

void RunMonitor::refresh()
{
    if (!m_scanner || m_looking)
        return;
    m_looking = true;
    m_lookingAt = m_scanner;
    std::shared_ptr<RunScanner> scanner = m_scanner;
    m_look.setFuture(QtConcurrent::run(&m_lookPool, [scanner] { return scanner->scan(); }));
}

void RunMonitor::lookDone()
{
    m_looking = false;
    const bool current = m_lookingAt == m_scanner;
    m_lookingAt.reset();
    if (!current) {
        // A look at the run shown before: the new run gets its first look now.
        refresh();
        return;
    }
    RunScan scan = m_look.result();
    if (scan.restarted) {
        open(m_scanner->basePath());
        return;
    }
    showChanges(m_record.merge(std::move(scan)));
    Q_EMIT looked();
}

void RunMonitor::showChanges(const RunRecord::Changes &changes)
{
    for (const QString &line : changes.errors)
        addInfo(line);
    const auto &positions = m_record.positions();
    // In position order, so that the legend is.
    QList<int> numbers = changes.points.values();
    std::sort(numbers.begin(), numbers.end());
    for (const int number : std::as_const(numbers)) {
        const RunRecord::Position &p = positions[number];
        QLineSeries *&series = m_series[number];
        const bool fresh = series == nullptr;
        if (fresh) {
            series = new QLineSeries;
            series->setName(seriesName(number));
            series->setPointsVisible(true);
        }
        QList<QPointF> all;
        const qsizetype shown = fresh ? 0 : series->count();
        if (fresh || changes.pointsOutOfOrder.contains(number)) {
            all.reserve(p.points.size());
            for (const RunRecord::Point &pt : p.points)
                all.append(QPointF(double(pt.taken.toMSecsSinceEpoch()), pt.z));
            series->replace(all);
            widen(all);
        } else {
            for (qsizetype i = shown; i < p.points.size(); ++i) {
                const RunRecord::Point &pt = p.points[i];
                all.append(QPointF(double(pt.taken.toMSecsSinceEpoch()), pt.z));
            }
            series->append(all);
            widen(all);
        }
        if (fresh) {
            m_chart->addSeries(series);
            series->attachAxis(m_timeAxis);
            series->attachAxis(m_zAxis);
        }
    }
    if (!changes.points.isEmpty() || changes.switches) {
        m_chart->legend()->setVisible(m_series.size() <= MostLegendEntries);
        updateRanges();
        showSwitches();
    }
    for (const int number : changes.thumbnails)
        showThumbnail(number);
    // Positions known from the log alone still get their place in the grid.
    for (const int number : changes.points) {
        if (!m_items.contains(number))
            showThumbnail(number);
    }
}

void RunMonitor::widen(const QList<QPointF> &points)
{
    for (const QPointF &pt : points) {
        m_bounds.tLow = std::min(m_bounds.tLow, pt.x());
        m_bounds.tHigh = std::max(m_bounds.tHigh, pt.x());
        m_bounds.zLow = std::min(m_bounds.zLow, pt.y());
        m_bounds.zHigh = std::max(m_bounds.zHigh, pt.y());
    }
}

void RunMonitor::updateRanges()
{
    double tLow = m_bounds.tLow;
    double tHigh = m_bounds.tHigh;
    double zLow = m_bounds.zLow;
    double zHigh = m_bounds.zHigh;
    for (const RunFiles::MediumSwitch &sw : m_record.switches()) {
        tLow = std::min(tLow, double(sw.when.toMSecsSinceEpoch()));
        tHigh = std::max(tHigh, double(sw.when.toMSecsSinceEpoch()));
    }
    if (tLow > tHigh)
        return;
    if (zLow > zHigh) {
        zLow = 0;
        zHigh = 1;
    }
    // A margin, and some height even when every point lies at one Z.
    const double zMargin = std::max((zHigh - zLow) * 0.05, 0.5);
    const double tMargin = std::max((tHigh - tLow) * 0.02, 1000.0);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(tLow - tMargin)),
                         QDateTime::fromMSecsSinceEpoch(qint64(tHigh + tMargin)));
    m_zAxis->setRange(zLow - zMargin, zHigh + zMargin);
    if (!m_timeAxisLaidOut) {
        // A date-time axis laid out before it had a range stays unseen until it is shown
        // anew.
        m_timeAxisLaidOut = true;
        m_timeAxis->setVisible(false);
        m_timeAxis->setVisible(true);
    }
}

void RunMonitor::showSwitches()
{
    const auto &switches = m_record.switches();
    while (m_switchLines.size() > switches.size()) {
        QLineSeries *s = m_switchLines.takeLast();
        m_chart->removeSeries(s);
        delete s;
    }
    while (m_switchLines.size() < switches.size()) {
        auto *s = new QLineSeries;
        QPen pen(Qt::darkGray);
        pen.setStyle(Qt::DashLine);
        s->setPen(pen);
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        s->attachAxis(m_zAxis);
        m_switchLines.append(s);
    }
    for (qsizetype i = 0; i < switches.size(); ++i) {
        const double t = double(switches[i].when.toMSecsSinceEpoch());
        m_switchLines[i]->setName(QStringLiteral("medium: ") + switches[i].medium);
        m_switchLines[i]->replace({QPointF(t, m_zAxis->min()), QPointF(t, m_zAxis->max())});
    }
}

void RunMonitor::showThumbnail(int position)
{
    const auto it = m_record.positions().constFind(position);
    if (it == m_record.positions().cend())
        return;
    QListWidgetItem *&item = m_items[position];
    if (!item) {
        // In position order: the row is the number of known positions before it.
        const auto keys = m_record.positions().keys();
        int row = 0;
        for (const int k : keys) {
            if (k >= position)
                break;
            if (m_items.value(k))
                ++row;
        }
        item = new QListWidgetItem;
        item->setData(PositionRole, position);
        m_lstThumbnails->insertItem(row, item);
    }
    const RunRecord::Latest &latest = it->latest[size_t(channel())];
    const QString label = QStringLiteral("pos %1").arg(position);
    if (latest.fileName.isEmpty()) {
        item->setText(label + QStringLiteral("\nno image"));
        item->setData(Qt::DecorationRole, QVariant());
        item->setToolTip(QString());
        item->setData(FileRole, QString());
        return;
    }
    item->setText(label + QLatin1Char('\n') + latest.taken.toString(QStringLiteral("HH:mm:ss")));
    item->setToolTip(latest.fileName + QStringLiteral("\n")
                     + latest.taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The grey image itself, shared with the record: the view makes a pixmap only to
    // paint it, where a stored icon would hold a second, four times larger copy.
    item->setData(Qt::DecorationRole, latest.thumbnail);
    item->setData(FileRole, latest.fileName);
}

void RunMonitor::showAllThumbnails()
{
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        showThumbnail(it.key());
}

void RunMonitor::showImage(QListWidgetItem *item)
{
    const QString fileName = item ? item->data(FileRole).toString() : QString();
    if (fileName.isEmpty() || !m_scanner)
        return;
    m_imageWanted = fileName;
    m_lblImageName->setText(fileName);
    const QString path = QDir(m_scanner->folder()).filePath(fileName);
    m_image.setFuture(QtConcurrent::run(&m_imagePool, [path, fileName] {
        ImageResult r{fileName, {}, {}};
        r.image = RunImages::read(path, &r.error);
        return r;
    }));
}
