#pragma once

#include "experiment/MonitorThread.h"
#include "experiment/RunRecord.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class OpenDialog;
class QChart;
class QChartView;
class QComboBox;
class QGraphicsItem;
class QGraphicsSimpleTextItem;
class QDateTimeAxis;
class QHideEvent;
class QLabel;
class QAreaSeries;
class QLineSeries;
class MessageListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QTimer;
class QValueAxis;
struct ExperimentState;
struct ProgramPaths;

// "Run monitor": the newest image of every position as a thumbnail, and the focus (Z)
// of every position against time, with the medium switches as vertical lines. It reads
// only the files a run writes, so it shows a finished run as well as the running one,
// which it follows on its own, and the run just finished. Folder listings and files
// are read off the window's thread, one look at a time, on a thread that nothing
// waits for (quitting included); the window merely shows what a look found, bounded,
// so a pass never waits for it.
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
    // How long the window's thread took to show what the last look found, in ms.
    double lastShowMs() const { return m_lastShowMs; }
    // The file dialog's filter of "Open run ...".
    static QString runFilter() { return QStringLiteral("Z logs (*_Zdata.txt)"); }

public Q_SLOTS:
    void btnOpenRun_Click();
    // The datasets of the run shown, written on a thread of the monitor's own.
    void btnWriteDataset_Click();
    // The image of the shown position and channel taken before the one shown, or after.
    void showOlderImage();
    void showNewerImage();

Q_SIGNALS:
    // A look has been merged into the window.
    void looked();
    // The full-size image asked for is shown (or its failure said).
    void imageShown();
    // The datasets asked for are written, or their failure said.
    void datasetWritten();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a thread of the monitor hands back to the window, unless the window is gone.
    struct Mailbox;

    void addInfo(const QString &line);
    void followExperiment();
    // The experiment the home record names, once, when the program knows of no other.
    void showLastExperiment();
    void homeRecordRead(const std::optional<QString> &basePath, const QString &error);
    void lookDone(const std::shared_ptr<RunScanner> &scanner, RunScan scan);
    void showChanges(const RunRecord::Changes &changes);
    void showThumbnail(int position);
    void showAllThumbnails();
    void queueThumbnail(int position);
    void showQueued(std::chrono::steady_clock::time_point began);
    void showSwitches();
    void showPauses();
    void placeSwitchLabels();
    // True when the axes moved.
    bool updateRanges();
    void showImage(QListWidgetItem *item);
    void requestImage(const QString &fileName);
    void imageRead(const QString &fileName, QImage image, const QString &error);
    void fitImage();
    // A drag of the image at its own size pans it; true when the event was that.
    bool dragImage(QEvent *event);
    void stepImage(int towardsNewer);
    void updateStepButtons();
    ZLog::Channel channel() const;

    const ExperimentState &m_state;
    OpenDialog &m_dialog;
    const ProgramPaths &m_paths;

    // One look at a time, on a thread of its own; a look ends early when told.
    std::shared_ptr<Mailbox> m_mailbox;
    std::unique_ptr<MonitorThread> m_lookThread;
    std::unique_ptr<MonitorThread> m_imageThread;
    std::unique_ptr<MonitorThread> m_datasetThread;
    std::shared_ptr<std::atomic<int>> m_imagesAskedFor;
    std::shared_ptr<std::atomic<bool>> m_cancelLook;
    std::shared_ptr<RunScanner> m_scanner;
    bool m_looking = false;
    double m_lastShowMs = 0.0;
    // The full-size image asked for: its position, channel and stamp.
    QString m_imageWanted;
    int m_imagePosition = 0;
    ZLog::Channel m_imageChannel = ZLog::Channel::Dia;
    qint64 m_imageStamp = 0;
    QImage m_fullImage;
    bool m_dragging = false;
    QPoint m_dragFrom; // on the screen
    // The base path of the running experiment last followed: a run opened by hand is
    // kept until another experiment starts.
    std::optional<QString> m_followed;
    bool m_sawRunning = false;
    bool m_homeRecordAsked = false;
    int m_sawIteration = 0;
    RunRecord m_record;

    QLabel *m_lblRun = nullptr;
    QComboBox *m_cbChannel = nullptr;
    QListWidget *m_lstThumbnails = nullptr;
    QHash<int, QListWidgetItem *> m_items;
    // Positions whose grid item is still to be brought up to date, in order.
    QList<int> m_queued;
    QSet<int> m_queuedSet;
    bool m_lookToTell = false;
    QChartView *m_chartView = nullptr;
    QChart *m_chart = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_zAxis = nullptr;
    QHash<int, QLineSeries *> m_series;
    QGraphicsItem *m_lines = nullptr; // the lines of a run of many positions
    QVector<QLineSeries *> m_switchLines;
    // The medium's name beside each switch line, at the top of the plot.
    QVector<QGraphicsSimpleTextItem *> m_switchLabels;
    // A shaded band over each pause of the run, the plot's height.
    QVector<QAreaSeries *> m_pauseBands;
    bool m_timeAxisLaidOut = false;
    bool m_rangesSet = false;
    QLabel *m_lblImage = nullptr;
    QLabel *m_lblImageName = nullptr;
    QScrollArea *m_imageScroll = nullptr;
    QPushButton *m_btnActualSize = nullptr;
    QPushButton *m_btnWriteDataset = nullptr;
    QPushButton *m_btnOlder = nullptr;
    QPushButton *m_btnNewer = nullptr;
    MessageListView *m_lstInfo = nullptr;
    QTimer *m_timer = nullptr;
};
