#include "camera/SimulatedScene.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int Bias = SimulatedScene::Bias;
constexpr double ReadNoise = 8.0;
// Photo-electrons per detector pixel per second.
constexpr double DiaRate = 240000.0;
constexpr double EpiRate = 150.0;
constexpr double AutoFluorescenceRate = 5.0;
constexpr double PixelSize = SimulatedScene::PixelSize;
constexpr double CellTile = SimulatedScene::CellTile;
constexpr int DetectorWidth = SceneExposure::DetectorWidth;
constexpr int DetectorHeight = SceneExposure::DetectorHeight;
// The field of cells ends this far out on the stage, in stage units: positions beyond
// see its edge, so tile numbers and pixel offsets stay exact whole numbers.
constexpr double FieldEdge = 1e12;

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

double unit(std::uint64_t h)
{
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

double onField(double position)
{
    return std::isfinite(position) ? std::clamp(position, -FieldEdge, FieldEdge) : 0.0;
}

// Work over rows (or columns) 0 to count, split into bands done side by side by a few
// threads kept for it: a frame's rows are independent of each other, so the bytes are
// the same whatever the split. A week of simulated passes on the manual clock then
// renders in hours, not days. A render that finds the threads busy (two cameras in
// one process) does its work alone.
class Bands
{
public:
    static constexpr int Most = 4;

    static Bands &shared()
    {
        static Bands bands;
        return bands;
    }

    ~Bands()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread &helper : m_helpers)
            helper.join();
    }

    void run(int count, const std::function<void(int, int)> &work)
    {
        constexpr int FewestPerBand = 32;
        // Several bands a thread: a thread the system keeps waiting holds up only the
        // band it took, and the others take the rest.
        const int most = 4 * (1 + int(m_helpers.size()));
        const int bands = std::clamp(count / FewestPerBand, 1, most);
        std::unique_lock busy(m_busy, std::try_to_lock);
        if (bands == 1 || m_helpers.empty() || !busy.owns_lock()) {
            work(0, count);
            return;
        }
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_count = count;
        m_step = (count + bands - 1) / bands;
        m_next = 0;
        m_bands = bands;
        m_left = bands;
        ++m_job;
        lock.unlock();
        m_wake.notify_all();
        lock.lock();
        takeBands(lock);
        m_done.wait(lock, [&] { return m_left == 0; });
        m_work = nullptr;
    }

private:
    Bands()
    {
        const int helpers = std::clamp(int(std::thread::hardware_concurrency()), 1, Most) - 1;
        for (int i = 0; i < helpers; ++i)
            m_helpers.emplace_back([this] { help(); });
    }

    // Under the lock: works bands until none is left to take.
    void takeBands(std::unique_lock<std::mutex> &lock)
    {
        while (m_next < m_bands) {
            const int band = m_next++;
            const std::function<void(int, int)> &work = *m_work;
            const int begin = band * m_step;
            const int end = std::min(m_count, begin + m_step);
            lock.unlock();
            if (begin < end)
                work(begin, end);
            lock.lock();
            if (--m_left == 0)
                m_done.notify_all();
        }
    }

    void help()
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || (m_job != seen && m_next < m_bands); });
            if (m_quit)
                return;
            seen = m_job;
            takeBands(lock);
        }
    }

    std::mutex m_busy; // one render's bands at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_helpers;
    const std::function<void(int, int)> *m_work = nullptr;
    int m_count = 0;
    int m_step = 0;
    int m_next = 0;
    int m_bands = 0;
    int m_left = 0;
    std::uint64_t m_job = 0;
    bool m_quit = false;
};

void inBands(int count, const std::function<void(int, int)> &work)
{
    Bands::shared().run(count, work);
}

// One pass of a box blur whose two end taps weigh endWeight (0 to 1), so that its
// width, and the blur, grow smoothly rather than a pixel at a time.
struct BoxPass
{
    int radius = 0;
    float endWeight = 0.0f;
};

// The box pass of the given variance (pixels squared).
BoxPass boxOf(double variance)
{
    // A plain box of radius r has the variance r (r + 1) / 3.
    BoxPass pass;
    pass.radius = int(std::floor((std::sqrt(1.0 + 12.0 * variance) - 1.0) / 2.0));
    const double r = pass.radius;
    const double alpha = (variance * (2.0 * r + 1.0) - r * (r + 1.0) * (2.0 * r + 1.0) / 3.0)
                         / (2.0 * (r + 1.0) * (r + 1.0) - 2.0 * variance);
    pass.endWeight = float(std::clamp(alpha, 0.0, 1.0));
    return pass;
}

// Rows first to last through the passes; the edges repeat their last pixel.
void blurRows(std::vector<float> &map, int width, int first, int last, BoxPass pass,
              int passes)
{
    const int r = pass.radius;
    const int pad = r + 1;
    const float scale = 1.0f / (2.0f * r + 1.0f + 2.0f * pass.endWeight);
    std::vector<float> line(size_t(width) + 2 * pad);
    std::vector<double> sums(line.size() + 1);
    for (int y = first; y < last; ++y) {
        float *row = map.data() + size_t(y) * width;
        for (int p = 0; p < passes; ++p) {
            for (int j = 0; j < int(line.size()); ++j)
                line[j] = row[std::clamp(j - pad, 0, width - 1)];
            sums[0] = 0.0;
            for (size_t j = 0; j < line.size(); ++j)
                sums[j + 1] = sums[j] + line[j];
            for (int x = 0; x < width; ++x) {
                const int j = x + pad;
                const double inner = sums[j + r + 1] - sums[j - r];
                row[x] = float(inner + pass.endWeight * (line[j - r - 1] + line[j + r + 1]))
                         * scale;
            }
        }
    }
}

// Columns first to last through the passes, a band of a row at a time.
void blurColumns(std::vector<float> &map, int width, int height, int first, int last,
                 BoxPass pass, int passes)
{
    const int r = pass.radius;
    const float scale = 1.0f / (2.0f * r + 1.0f + 2.0f * pass.endWeight);
    const float end = pass.endWeight;
    const int columns = last - first;
    std::vector<float> in(size_t(columns) * height);
    std::vector<float> inner(std::size_t(columns), 0.0f);
    auto row = [&](int y) {
        return in.data() + size_t(std::clamp(y, 0, height - 1)) * columns;
    };
    for (int p = 0; p < passes; ++p) {
        for (int y = 0; y < height; ++y)
            std::copy_n(map.data() + size_t(y) * width + first, columns,
                        in.data() + size_t(y) * columns);
        std::fill(inner.begin(), inner.end(), 0.0f);
        for (int y = -r; y <= r; ++y) {
            const float *s = row(y);
            for (int x = 0; x < columns; ++x)
                inner[x] += s[x];
        }
        for (int y = 0; y < height; ++y) {
            const float *before = row(y - r - 1);
            const float *after = row(y + r + 1);
            const float *leaving = row(y - r);
            float *out = map.data() + size_t(y) * width + first;
            for (int x = 0; x < columns; ++x) {
                out[x] = (inner[x] + end * (before[x] + after[x])) * scale;
                inner[x] += after[x] - leaving[x];
            }
        }
    }
}

} // namespace

SimulatedScene::Blur SimulatedScene::blurOf(double defocus)
{
    // The blur's width adds to the depth of field in quadrature: flat at focus, growing
    // with the distance beyond it.
    const double half = DepthOfField / 2.0;
    const double distance = std::isfinite(defocus) ? std::fabs(defocus) : LargestBlur;
    const double sigma = std::min(
        LargestBlur, BlurPerMicrometre * (std::sqrt(distance * distance + half * half) - half));
    Blur blur;
    blur.sigma = sigma < SharpBlur ? 0.0 : sigma;
    if (blur.sigma > 0.0) {
        // Three box passes make a blur that is nearly Gaussian.
        const BoxPass pass = boxOf(blur.sigma * blur.sigma / 3.0);
        blur.reach = 3 * (pass.radius + 1);
    }
    return blur;
}

void SimulatedScene::blurMap(std::vector<float> &map, int width, int height, const Blur &blur)
{
    const BoxPass pass = boxOf(blur.sigma * blur.sigma / 3.0);
    constexpr int Passes = 3;
    inBands(height, [&](int first, int last) {
        blurRows(map, width, first, last, pass, Passes);
    });
    inBands(width, [&](int first, int last) {
        blurColumns(map, width, height, first, last, pass, Passes);
    });
}

Frame SimulatedScene::render(const SceneExposure &exposure) const
{
    SceneExposure e = exposure;
    e.stageX = onField(e.stageX);
    e.stageY = onField(e.stageY);
    const int columns = e.hend - e.hstart + 1;
    const int rows = e.vend - e.vstart + 1;
    const Blur blur = blurOf(e.defocus);
    // A blurred image gathers light from beyond its edges: the sample is drawn that far
    // around the read-out area.
    const int margin = blur.reach;
    const int width = columns + 2 * margin;
    const int height = rows + 2 * margin;

    // Light reaching each detector pixel of the read-out area and its margin, before
    // binning: the transmission of the sample (1 in the empty medium) and its
    // fluorescence.
    std::vector<float> transmission(size_t(width) * height, 1.0f);
    std::vector<float> fluorescence(size_t(width) * height, 0.0f);
    auto worldX = [&](int column) {
        return e.stageX + (column - DetectorWidth / 2.0 - 0.5) * PixelSize;
    };
    auto worldY = [&](int row) {
        return e.stageY + (row - DetectorHeight / 2.0 - 0.5) * PixelSize;
    };
    const double x0 = worldX(e.hstart) - margin * PixelSize;
    const double x1 = worldX(e.hend) + margin * PixelSize;
    const double y0 = worldY(e.vstart) - margin * PixelSize;
    const double y1 = worldY(e.vend) + margin * PixelSize;
    const auto tx0 = std::int64_t(std::floor(x0 / CellTile)) - 1;
    const auto tx1 = std::int64_t(std::floor(x1 / CellTile)) + 1;
    const auto ty0 = std::int64_t(std::floor(y0 / CellTile)) - 1;
    const auto ty1 = std::int64_t(std::floor(y1 / CellTile)) + 1;
    for (std::int64_t ty = ty0; ty <= ty1 && m_cells; ++ty) {
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            const std::uint64_t h = mix(std::uint64_t(tx) * 0x1f123bb5ull
                                        ^ mix(std::uint64_t(ty)));
            if (h % 5 == 0)
                continue; // an empty square
            const double cx = (double(tx) + 0.2 + 0.6 * unit(mix(h + 1))) * CellTile;
            const double cy = (double(ty) + 0.2 + 0.6 * unit(mix(h + 2))) * CellTile;
            const double a = 7.0 + 9.0 * unit(mix(h + 3));
            const double b = 7.0 + 9.0 * unit(mix(h + 4));
            const double brightness = 0.4 + 1.2 * unit(mix(h + 5));
            const int c0 = std::max(0, int(std::floor((cx - a - x0) / PixelSize)));
            const int c1 = std::min(width - 1, int(std::ceil((cx + a - x0) / PixelSize)));
            const int r0 = std::max(0, int(std::floor((cy - b - y0) / PixelSize)));
            const int r1 = std::min(height - 1, int(std::ceil((cy + b - y0) / PixelSize)));
            for (int r = r0; r <= r1; ++r) {
                const double dy = (y0 + r * PixelSize - cy) / b;
                for (int c = c0; c <= c1; ++c) {
                    const double dx = (x0 + c * PixelSize - cx) / a;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 >= 1.0)
                        continue;
                    const size_t i = size_t(r) * width + c;
                    // The wall of the cell bends more light away than its inside.
                    transmission[i] = float(0.6 - 0.3 * d2 * d2);
                    fluorescence[i] = float(brightness * (1.0 - 0.5 * d2));
                }
            }
        }
    }

    if (blur.reach > 0) {
        if (e.diaLight)
            blurMap(transmission, width, height, blur);
        if (e.epiLight)
            blurMap(fluorescence, width, height, blur);
    }

    Frame frame;
    frame.width = columns / e.hbin;
    frame.height = rows / e.vbin;
    frame.hbin = e.hbin;
    frame.vbin = e.vbin;
    frame.pixels.resize(frame.width * frame.height);
    const double diaPerPixel = e.diaLight ? DiaRate * e.seconds : 0.0;
    const double epiPerPixel = e.epiLight ? EpiRate * e.seconds * e.emFactor : 0.0;
    const double autoPerPixel = e.epiLight ? AutoFluorescenceRate * e.seconds * e.emFactor : 0.0;
    const std::uint64_t frameSeed = mix(std::uint64_t(e.index) + 0x5151);
    std::uint16_t *pixels = frame.pixels.data();
    inBands(frame.height, [&](int firstRow, int lastRow) {
        for (int y = firstRow; y < lastRow; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                double signal = 0.0;
                for (int r = y * e.vbin; r < (y + 1) * e.vbin; ++r) {
                    // The lamp lights the middle of the field a little more than its edges.
                    const double ry = (e.vstart + r - DetectorHeight / 2.0) / DetectorHeight;
                    for (int c = x * e.hbin; c < (x + 1) * e.hbin; ++c) {
                        const double rx = (e.hstart + c - DetectorWidth / 2.0) / DetectorWidth;
                        const size_t i = size_t(r + margin) * width + c + margin;
                        signal += diaPerPixel * (1.0 - 0.6 * (rx * rx + ry * ry)) * transmission[i]
                                  + epiPerPixel * fluorescence[i] + autoPerPixel;
                    }
                }
                const std::uint64_t h = mix(frameSeed ^ std::uint64_t(y * frame.width + x));
                // Roughly normal noise from three uniform draws: shot noise and read noise.
                const double u = unit(h) + unit(mix(h + 1)) + unit(mix(h + 2)) - 1.5;
                const double sigma = std::sqrt(signal + ReadNoise * ReadNoise);
                const double value = Bias + signal + 2.0 * u * sigma;
                pixels[y * frame.width + x] = std::uint16_t(std::clamp(value, 0.0, 65535.0));
            }
        }
    });
    return frame;
}
