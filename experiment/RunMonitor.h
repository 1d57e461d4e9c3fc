#pragma once

#include "experiment/RunRecord.h"

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QThreadPool>
#include <QWidget>

#include <limits>
#include <memory>

class OpenDialog;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QHideEvent;
class QLabel;
class QLineSeries;
class QListWidget;
class QListWidgetItem;
class QShowEvent;
class QTimer;
class QValueAxis;
struct ExperimentState;
struct ProgramPaths;

// "Run monitor": the newest image of every position as a thumbnail, and the focus (Z)
// of every position against time, with the medium switches as vertical lines. It reads
// only the files a run writes, so it shows a finished run as well as the running one,
// which it follows on its own. Folder listings and image files are read off the
// window's thread, one look at a time; the window merely merges what a look found, so
// a pass never waits for it.
class RunMonitor : public QWidget
{
    Q_OBJECT

public:
    // How often the files of the run are looked at.
    static constexpr std::chrono::milliseconds LookInterval{2000};

    RunMonitor(const ExperimentState &state, OpenDialog &dialog, const ProgramPaths &paths,
               QWidget *parent = nullptr);
    ~RunMonitor() override;

    // Shows the run of that experiment base path, from its first line.
    void open(const QString &basePath);
    // One look at the files now, unless a look is still under way.
    void refresh();
    // After a click of Start: a new experiment is shown at once, even under the base
    // path shown already.
    void startClicked();

    const RunRecord &record() const { return m_record; }
    QString basePath() const;
    bool isLooking() const { return m_looking; }
    QChart *chart() const { return m_chart; }

public Q_SLOTS:
    void btnOpenRun_Click();

Q_SIGNALS:
    // A look has been merged into the window.
    void looked();
    // The full-size image asked for is shown (or its failure said).
    void imageShown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void addInfo(const QString &line);
    void followExperiment();
    void lookDone();
    void showChanges(const RunRecord::Changes &changes);
    void showThumbnail(int position);
    void showAllThumbnails();
    void showSwitches();
    void updateRanges();
    void widen(const QList<QPointF> &points);
    void showImage(QListWidgetItem *item);
    ZLog::Channel channel() const;

    struct ImageResult
    {
        QString fileName;
        QImage image;
        QString error;
    };

    const ExperimentState &m_state;
    OpenDialog &m_dialog;
    const ProgramPaths &m_paths;

    // One look at a time, and one full-size image at a time, each on its own thread.
    QThreadPool m_lookPool;
    QThreadPool m_imagePool;
    std::shared_ptr<RunScanner> m_scanner;
    std::shared_ptr<RunScanner> m_lookingAt;
    QFutureWatcher<RunScan> m_look;
    QFutureWatcher<ImageResult> m_image;
    bool m_looking = false;
    QString m_imageWanted;
    // The base path of the running experiment last followed: a run opened by hand is
    // kept until another experiment starts.
    std::optional<QString> m_followed;
    bool m_sawRunning = false;
    int m_sawIteration = 0;
    RunRecord m_record;

    QLabel *m_lblRun = nullptr;
    QComboBox *m_cbChannel = nullptr;
    QListWidget *m_lstThumbnails = nullptr;
    QHash<int, QListWidgetItem *> m_items;
    QChartView *m_chartView = nullptr;
    QChart *m_chart = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_zAxis = nullptr;
    QHash<int, QLineSeries *> m_series;
    QVector<QLineSeries *> m_switchLines;
    // What the points of the plot span (time in ms since the epoch), so that a look
    // widens the axes without going over every point again. Empty: low above high.
    struct Bounds
    {
        double tLow = std::numeric_limits<double>::max();
        double tHigh = std::numeric_limits<double>::lowest();
        double zLow = std::numeric_limits<double>::max();
        double zHigh = std::numeric_limits<double>::lowest();
    };
    Bounds m_bounds;
    bool m_timeAxisLaidOut = false;
    QLabel *m_lblImage = nullptr;
    QLabel *m_lblImageName = nullptr;
    QListWidget *m_lstInfo = nullptr;
    QTimer *m_timer = nullptr;
};
