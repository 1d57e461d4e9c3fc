#pragma once

#include "camera/ImageFiles.h"

#include <cstdint>
#include <vector>

// What one exposure of the simulated detector looks at, and how: where the stage stands
// (stage units), which light reaches the sample, the exposure's length, the read-out
// area and binning (detector pixels counted from 1, as the camera library counts them),
// the EM gain's factor and the frame's number (which seeds its noise).
struct SceneExposure
{
    static constexpr int DetectorWidth = 512;
    static constexpr int DetectorHeight = 512;

    double stageX = 0.0;
    double stageY = 0.0;
    bool diaLight = false;
    bool epiLight = false;
    double seconds = 0.0;
    int hbin = 1;
    int vbin = 1;
    int hstart = 1;
    int hend = DetectorWidth;
    int vstart = 1;
    int vend = DetectorHeight;
    double emFactor = 1.0;
    int index = 0;
    // How far the focus stands from the sample's focal plane, micrometres (either sign).
    double defocus = 0.0;
};

// The sample under the simulated camera and how the detector sees it: a field of cells,
// one in most squares of a fixed grid on the stage, each an ellipse of its own size and
// brightness, placed by a hash of its square so that the same place always shows the
// same cells, as far out as the stage goes. Transmitted light (Dia) shows a bright field
// with darker cells, a little brighter in the middle; fluorescence (Epi) a dark field with
// bright cells and a faint glow of the medium. The signal is summed over binned pixels,
// then given shot noise and read noise seeded by the frame's number, over the bias.
//
// Out of focus the image blurs, in both lights alike: within the depth of field (1 um, as
// a high-magnification objective has) it stays sharp, beyond it the blur grows by some
// 1.5 pixels a micrometre, to at most a cell's square.
//
// A frame depends only on its exposure: the same exposure renders the same bytes, on any
// thread and at any time.
class SimulatedScene
{
public:
    static constexpr int Bias = 500;
    // Stage units per detector pixel, and the size of the squares that hold one cell each.
    static constexpr double PixelSize = 1.0;
    static constexpr double CellTile = 48.0;
    // Micrometres.
    static constexpr double DepthOfField = 1.0;
    // Pixels of blur (its standard deviation) a micrometre out of focus, far from focus;
    // below SharpBlur an image is drawn sharp, and it blurs at most LargestBlur.
    static constexpr double BlurPerMicrometre = 1.5;
    static constexpr double SharpBlur = 0.05;
    static constexpr double LargestBlur = 48.0;

    // The medium alone, with no cells (a place outside the device's chambers).
    void setCells(bool cells) { m_cells = cells; }
    bool cells() const { return m_cells; }

    Frame render(const SceneExposure &e) const;

    struct Blur
    {
        double sigma = 0.0; // pixels; 0 draws the image sharp
        int reach = 0;      // pixels the blur gathers light from
    };
    static Blur blurOf(double defocus);

private:
    static void blurMap(std::vector<float> &map, int width, int height, const Blur &blur);

    bool m_cells = true;
};
