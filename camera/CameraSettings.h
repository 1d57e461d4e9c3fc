#pragma once

#include <QString>

// The camera window's boxes an experiment's images depend on, as typed, kept in its state
// file so a resumed experiment images with the settings of the one that died.
struct CameraChannelBoxes
{
    QString exposure;
    QString shutterDelay;
    QString hbin;
    QString vbin;
    bool emGainOn = false;
    QString emGain;
    QString emType;

    bool operator==(const CameraChannelBoxes &) const = default;
};

struct CameraSettings
{
    CameraChannelBoxes dia;
    CameraChannelBoxes epi;

    bool operator==(const CameraSettings &) const = default;
};
