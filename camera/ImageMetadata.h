#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

// The values of one plane: seconds for the times; positions as the program writes
// them elsewhere (the Z log's text), each a finite number's text or empty for one left
// out, and their units as the drive declares them, empty for the schema's default.
struct ImagePlane
{
    std::optional<double> deltaT;
    std::optional<double> exposureTime;
    QString positionX;
    QString positionY;
    QString positionZ;
    QString positionXUnit;
    QString positionYUnit;
    QString positionZUnit;
};

// What an image says about itself, handed to the camera with its save: the camera
// writes it into the file as OME-XML (OmeXml), with the frame's own size and binning.
// Every value is one the caller had at hand when the image was taken; a value left
// unset is left out of the file rather than guessed.
struct ImageMetadata
{
    // The file's own name, and the image's: that name without ".tif".
    QString fileName;
    QString name;
    // The file's own identity, unique to it.
    QUuid uuid;
    // "Dia" or "Epi".
    QString channel;
    // The run's start; the plane's DeltaT counts from it.
    std::optional<QDateTime> acquisitionDate;

    // The image's one plane.
    ImagePlane plane;

    // What the run's records hold and the format has no field for: key and value.
    QList<std::pair<QString, QString>> annotations;
};
