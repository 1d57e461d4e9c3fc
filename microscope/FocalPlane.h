#pragma once

#include <QtGlobal>

#include <cstdint>

// Where the simulated sample is in focus: the Z drive position (in Z units, one
// micrometre each) at which a place of the stage is sharp, at a time. A plane tilted
// over X and Y, as a dish never lies quite flat, that drifts with time as a warming stage
// and the flowing medium move it: a steady part and a random walk drawn from a seed, so
// that the same settings give the same drift in every run and the truth can be read at
// any instant, before or after, by a test or a benchmark.
//
// The walk is built by halving intervals (each midpoint drawn from a hash of its place):
// reading it costs some 30 hashes, whatever the time, and keeps no history.
class FocalPlane
{
public:
    struct Settings
    {
        // Z in focus at stage (0, 0) when the sample was put in.
        double heightAtOrigin = 0.0;
        // Z units per stage unit along X and along Y.
        double tiltX = 0.0005;
        double tiltY = -0.0003;
        // The steady drift, Z units an hour (upwards when positive).
        double steadyPerHour = 2.0;
        // The random walk's spread: its standard deviation after one hour, Z units.
        double walkPerRootHour = 0.5;
        std::uint64_t seed = 1;
    };

    FocalPlane() = default;
    explicit FocalPlane(const Settings &settings)
        : m_settings(settings)
    {}

    const Settings &settings() const { return m_settings; }
    void setSettings(const Settings &settings) { m_settings = settings; }

    // Z in focus at stage (x, y), the given milliseconds after the sample was put in
    // (times before count as the start; beyond some 60 years the drift stands still).
    double at(double x, double y, qint64 sinceMs) const;
    // The random walk alone, Z units, at that time.
    double walk(qint64 sinceMs) const;

private:
    Settings m_settings;
};
