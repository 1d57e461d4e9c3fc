/*
 * Builds the files of a time-lapse run on disk without running the program, so that code reading
 * such a folder can be tested. The saved record in memory is the source of the state file: methods
 * change it and then write it out again. A test calls start once, then pass for each round of
 * images, and end when the run is to count as finished. File names and times come from the
 * caller's manual clock, which a pass moves forward when it is not yet due.
 */
#pragma once

#include "common/DateTimeText.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/NotesFile.h"
#include "experiment/ZLog.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <tiffio.h>

#include <vector>

// A run's files as the program writes them, made by hand on a manual clock: the state
// file, the notes file, the Z log and the images (empty files by default: the watcher
// reads their names; real 16-bit TIFFs where a thumbnail is wanted).
struct MadeRun
{
    // Fills the record in memory and writes nothing to disk. The period is stored twice, as the
    // settings text and as the base interval that pass uses. Positions lie 100 apart in x, so two
    // of them are at 0 and 100.
    MadeRun(const QString &folder, ManualTimeSource &clock, int positions = 2,
            double period = 60)
        : time(clock)
        , base(QDir(folder).filePath(QStringLiteral("run")))
    {
        saved.basePath = base;
        saved.settings.dia = true;
        saved.settings.diaPeriod = QString::number(period);
        saved.settings.epiPeriod = QStringLiteral("60");
        saved.settings.iterations = QStringLiteral("6");
        saved.settings.medium1Name = QStringLiteral("YPD");
        saved.settings.medium2Name = QStringLiteral("SD");
        saved.settings.medium1Period = QStringLiteral("240");
        saved.settings.medium2Period = QStringLiteral("240");
        saved.baseInterval = period;
        saved.periodRatio = 1;
        saved.diaOn = 1;
        saved.iteration = 1;
        saved.startedAt = time.now();
        for (int i = 0; i < positions; ++i)
            saved.positions.append({double(100 * i), 0.0, 0.0});
    }

    // Must come once: the lines are appended, so a second call would repeat the headings.
    void start()
    {
        append(NotesFile::fileName(base), {QStringLiteral("Experiment Notes"),
                                           QStringLiteral("Directory: ") + base});
        append(ZLog::fileName(base), {ZLog::headerLine()});
        writeState();
    }
    void writeState() { ExperimentRecord::write(saved, nullptr); }
    static void append(const QString &path, const QStringList &lines)
    {
        // Append mode creates a missing file but not a missing folder. If the file cannot be
        // opened, the lines are dropped without a sign to the caller.
        QFile f(path);
        if (!f.open(QIODevice::Append))
            return;
        for (const QString &line : lines)
            f.write(line.toUtf8() + "\r\n");
    }
    void notes(const QString &line) { append(NotesFile::fileName(base), {line}); }
    // The time has whole seconds, so two images of one position and channel need the clock moved
    // between them, or they share a name.
    QString imageName(int position, ZLog::Channel channel) const
    {
        return QStringLiteral("run_%1_pos%2_t%3_%4.tif")
            .arg(channel == ZLog::Channel::Dia ? QStringLiteral("dia") : QStringLiteral("epi"))
            .arg(position)
            .arg(DateTimeText::yyyymmdd(time.now()), DateTimeText::hhmmss(time.now()));
    }
    // One image with its Z log line, taken now.
    void image(int position, double z, ZLog::Channel channel = ZLog::Channel::Dia)
    {
        // The pass is counted as done after its images, so the one being taken is passesDone + 1.
        append(ZLog::fileName(base),
               {ZLog::line(saved.passesDone + 1, position, 0, 0, z, channel)});
        const QString path
            = QDir(QFileInfo(base).absolutePath()).filePath(imageName(position, channel));
        if (tiffs)
            writeTiff(path, 64, 48, position);
        else
            QFile(path).open(QIODevice::WriteOnly);
    }
    // A pass due now: begun, its images, done.
    void pass(double z = 0.0)
    {
        // Goes one second past the due time, as a pass is due when the clock is later than it. The
        // first pass has no due time and starts at once.
        if (saved.nextAcquTime && time.now() <= *saved.nextAcquTime)
            time.setNow(saved.nextAcquTime->addSecs(1));
        saved.passBegun = saved.passesDone + 1;
        saved.nextAcquTime = time.now().addSecs(qint64(saved.baseInterval));
        if (saved.passesDone == 0)
            notes(NotesFile::startAcquisitionLine(time.now()));
        // Written before the images, so the file shows a pass begun but not done. A second write
        // after them closes the pass.
        writeState();
        for (int p = 1; p <= saved.positions.size(); ++p)
            image(p, z);
        ++saved.passesDone;
        ++saved.iteration;
        writeState();
    }
    void end()
    {
        saved.ended = true;
        writeState();
    }

    // A 16-bit grey image with a gradient, so its stretched thumbnail is not flat.
    static bool writeTiff(const QString &path, int width, int height, int seed = 1)
    {
        TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        if (!tif)
            return false;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One row is reused for the whole image, as libtiff takes it line by line.
        std::vector<quint16> row(size_t(width), 0);
        for (int y = 0; y < height; ++y) {
            // The remainder keeps values between 0 and 4095: x = 5 in row 0 gives 4985 - 4096 =
            // 889. The seed, which is the position number, changes the rows below the first, so
            // positions differ.
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = quint16((x * 997 + y * 131 * seed) % 4096);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        TIFFClose(tif);
        return true;
    }

    // Only a reference, so the clock has to outlive this object.
    ManualTimeSource &time;
    QString base;
    ExperimentRecord::Saved saved;
    bool tiffs = false;
};
