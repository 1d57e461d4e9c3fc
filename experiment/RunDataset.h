#pragma once

#include "camera/ImageMetadata.h"
#include "experiment/ZLog.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// A run as datasets, one a position: "<base>_pos<n>.companion.ome" beside the notes
// file, naming that position's images on disk as a time series per channel, so that a
// reader opening a position's first image with it sees (T, Y, X) per channel. Built
// from the images in the folder, each described by its own metadata read back (or,
// for an image without any, one made before images carried it, by its name and its
// Z log line), and written aside and renamed: a dataset names exactly the images that
// were there when it was made. It only reads the run's files and writes its own, so it
// may run beside a running pass. One position at a time: what it holds at once is a
// few bytes an image of the run and one position's document.
namespace RunDataset {

// "<base>_pos3.companion.ome".
QString companionName(const QString &basePath, int position);

// An image's own metadata as read back from its file.
struct ImageRead
{
    QString fileName;
    // A 16-bit grey TIFF whose pixels are all there; otherwise why not.
    bool readable = false;
    QString reason;
    int width = 0;
    int height = 0;
    // Its OME-XML, when it carries one that names this very file.
    bool described = false;
    QUuid uuid;
    QString channel;
    std::optional<QDateTime> acquisitionDate;
    ImagePlane plane;
    // 0 where the file does not say.
    int hbin = 0;
    int vbin = 0;
};

// Reads the header, and the description's values where there is one.
ImageRead readImage(const QString &path);
// The values of an OME-XML image document as this program writes it; fileName is the
// name of the file that carries it, which the document must name as its own.
bool readDescription(QByteArrayView xml, const QString &fileName, ImageRead *into);

struct Outcome
{
    int positions = 0;
    int images = 0;
    // Described by their names and the Z log, having no metadata of their own.
    int fromNames = 0;
    // Files with an image's name that are no whole image.
    int leftOut = 0;
    bool ok = true;
    // What was written ("Datasets written: ..."), and how images without metadata were
    // described.
    QStringList summary;
    // What went wrong: the failures and warnings to tell.
    QStringList lines;
    // One line a position written, for the command's own output.
    QStringList written;
};

// Writes the datasets of the run of that base path.
Outcome write(const QString &basePath);

} // namespace RunDataset
