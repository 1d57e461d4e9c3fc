#include "valves/ValveTest.h"

#include "common/BoundedNumber.h"

#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "valves/ValveBoard.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;

constexpr auto patternPause = 200ms;
constexpr auto flashPause = 500ms;
constexpr int flashes = 10;
// One week between cycles, and a million cycles (about 280 days of back-to-back cycles):
// far past any endurance run, yet the due time and the counter stay well within range.
constexpr double longestFrequencyMinutes = 10080.0;
constexpr double mostCycles = 1'000'000.0;

// One line at a time, then lines added from line 1, then taken away from line 1.
constexpr std::array<std::uint8_t, 24> linePattern{
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF,
    0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00,
};

} // namespace

ValveTest::ValveTest(ValveBoard &board, TimeSource &time, Log log)
    : m_board(board)
    , m_time(time)
    , m_log(std::move(log))
    , m_bounds([this](const QString &line) { m_log(line); })
{}

void ValveTest::start()
{
    m_due = m_time.now();
    m_log(QStringLiteral("Test started ..."));
    m_running = true;
    m_counter = 1;
    m_bounds.clear();
}

void ValveTest::stop()
{
    m_running = false;
    for (const BoardPort port : allBoardPorts)
        m_board.writePort(port, 0x00);
    m_log(QStringLiteral("Test interrupted!"));
}

void ValveTest::tick(const QString &frequencyText, const QString &iterationsText)
{
    if (!m_running || !(m_time.now() > m_due))
        return;
    if (m_holdBack && m_holdBack())
        return;
    if (m_counter > cycles(iterationsText)) {
        m_running = false;
        m_log(QStringLiteral("Test over !"));
        return;
    }
    // Fractions of a minute count to the second; the due time is set before the
    // cycle, so cycles start the given minutes apart, start to start.
    m_due = m_time.now().addSecs(TextNumber::toInt64(frequencyMinutes(frequencyText) * 60.0));
    runCycle();
    m_log(QString::number(m_counter));
    ++m_counter;
}

double ValveTest::cycles(const QString &text)
{
    // Below the bound the count is the box's own: 0 or less ends the test at once.
    return bounded(text, QStringLiteral("test cycles"), -mostCycles, mostCycles, {},
                   BoundedNumber::Rounding::None);
}

double ValveTest::frequencyMinutes(const QString &text)
{
    // A cycle already due when it starts: back to back, as with a text without a number.
    return std::max(bounded(text, QStringLiteral("test frequency"), -longestFrequencyMinutes,
                            longestFrequencyMinutes, QStringLiteral("min"),
                            BoundedNumber::Rounding::None),
                    0.0);
}

double ValveTest::bounded(const QString &text, const QString &what, double low, double high,
                          const QString &unit, BoundedNumber::Rounding rounding)
{
    // The boxes are read at every due tick: one line per run and text, not per cycle.
    const BoundedNumber number = BoundedNumber::read(text, what, low, high, unit, rounding);
    if (number.wasBounded())
        m_bounds.fail(what, number.line, text);
    else
        m_bounds.succeed(what);
    return number.value;
}

void ValveTest::runCycle()
{
    for (const BoardPort port : allBoardPorts) {
        for (const std::uint8_t mask : linePattern) {
            m_board.writePort(port, mask);
            m_time.sleep(patternPause);
        }
    }
    for (int flash = 1; flash <= flashes; ++flash) {
        for (const BoardPort port : allBoardPorts)
            m_board.writePort(port, 0xFF);
        m_time.sleep(flashPause);
        for (const BoardPort port : allBoardPorts)
            m_board.writePort(port, 0x00);
        m_time.sleep(flashPause);
    }
}
