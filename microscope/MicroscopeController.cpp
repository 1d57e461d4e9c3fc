#include "microscope/MicroscopeController.h"

#include "common/BoundedNumber.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "microscope/PositionFile.h"
#include "microscope/StageReader.h"

namespace {

using Device = Scope::Device;

// Largest speed number and subset row or column a box passes on, either sign: the
// drives take their speed numbers as 16-bit whole numbers (the pass's own speed is
// the 16-bit 8), and a list of at most 32767 positions has no row or column beyond.
constexpr double MostBoxNumber = 32767;

const QString CrLf = QStringLiteral("\r\n");

struct Probe
{
    Device device;
    const char *line;
};

// After the XY pair, in the order the devices are asked.
constexpr Probe Probes[] = {
    {Device::ZDrive, "Z drive"},
    {Device::Nosepiece, "Nosepiece"},
    {Device::PiezoZDrive, "Piezo Z Drive"},
    {Device::ExcitationFilterWheel, "Excitation FW"},
    {Device::FilterBlockCassette1, "Filter Block Cassette1"},
    {Device::AuxShutter, "Aux Shutter"},
    {Device::DiaShutter, "Dia Shutter"},
    {Device::EpiShutter, "Epi Shutter"},
    {Device::DiaLamp, "Dia Lamp"},
    {Device::AutoFocus, "Auto focus"},
    {Device::FiberIlluminator, "Fiber Light"},
};

// "X:" x CR LF "Y:" y CR LF "Z:" z CR LF, then what happened to the position.
QString stageText(const Position &p, const QString &last)
{
    return QStringLiteral("X:") + NumberText::general(p.x) + CrLf + QStringLiteral("Y:")
           + NumberText::general(p.y) + CrLf + QStringLiteral("Z:") + NumberText::general(p.z)
           + CrLf + last;
}

} // namespace

MicroscopeController::MicroscopeController(const MicroscopeFactory &factory,
                                           MicroscopePanel *panel)
    : m_scope(factory ? factory(&m_creationError) : nullptr)
    , m_panel(panel)
    , m_timerFailures([this](const QString &line) { this->panel().addStatus(line); })
    , m_toldBounds([this](const QString &line) { this->panel().addStatus(line); })
{}

MicroscopePanel &MicroscopeController::panel() const
{
    // The window attaches itself when it is made, before anything can be reported.
    Q_ASSERT(m_panel);
    return *m_panel;
}

// --- start-up ---

void MicroscopeController::startUp()
{
    if (m_startedUp)
        return;
    m_startedUp = true;
    panel().addStatus(QStringLiteral("Initializing ..."));
    if (!m_scope) {
        panel().addStatus(QStringLiteral("Error: no microscope: ")
                          + (m_creationError.isEmpty()
                                 ? QStringLiteral("the object could not be created")
                                 : m_creationError));
        return;
    }
    auto mounted = [this](Device d) {
        const std::optional<int> answer = m_scope->isMounted(d);
        if (!answer)
            panel().addStatus(callFailed());
        return answer == 1;
    };
    // Both are asked, whatever the first one says.
    const bool x = mounted(Device::XDrive);
    const bool y = mounted(Device::YDrive);
    if (x && y)
        panel().addStatus(QStringLiteral("XY drive"));
    for (const Probe &probe : Probes) {
        if (mounted(probe.device))
            panel().addStatus(QString::fromLatin1(probe.line));
    }
    panel().addStatus(QStringLiteral("Scope Initialized."));
}

std::optional<int> MicroscopeController::turretSlot(Device turret, int entries)
{
    if (!m_scope)
        return std::nullopt;
    const std::optional<QString> text = m_scope->position(turret);
    if (!text) {
        panel().addStatus(callFailed());
        return std::nullopt;
    }
    const int slot = TextNumber::toInt32(TextNumber::numericValue(*text));
    if (slot < 1 || slot > entries)
        panel().addStatus(QStringLiteral("Warning: unknown slot ") + QString::number(slot));
    return slot;
}

// --- messages and failures ---

bool MicroscopeController::haveScope()
{
    if (!m_scope)
        panel().addStatus(QStringLiteral("Error: no microscope"));
    return m_scope != nullptr;
}

QString MicroscopeController::callFailed(const QString &error) const
{
    return Scope::callFailedLine(error.isEmpty() ? m_scope->lastError() : error);
}

void MicroscopeController::reportOnce(const QString &key, bool ok, const QString &error)
{
    if (ok)
        m_timerFailures.succeed(key);
    else
        m_timerFailures.fail(key, callFailed(error));
}

double MicroscopeController::boundedNumber(const QString &typed, const QString &what)
{
    const double value = TextNumber::numericValue(typed);
    if (!TextNumber::startsWithNumber(typed)) {
        // Read as 0, as a box is read; a slip the operator should hear of once.
        const QString shown = typed.size() > 40 ? typed.left(40) + QStringLiteral("...") : typed;
        m_toldBounds.fail(what,
                          QStringLiteral("Warning: ") + what + QStringLiteral(" \"") + shown
                              + QStringLiteral("\" is not a number; 0 used"),
                          typed);
        return 0.0;
    }
    const BoundedNumber number = BoundedNumber::read(typed, what, -MostBoxNumber, MostBoxNumber,
                                                     {}, BoundedNumber::Rounding::None);
    if (!number.wasBounded()) {
        m_toldBounds.succeed(what);
        return value;
    }
    // The pass sets the speeds on every pass: a bound is told once per text, not per pass.
    m_toldBounds.fail(what, number.line, typed);
    return number.value;
}

// --- devices ---

void MicroscopeController::setTurret(Device turret, int slot)
{
    if (haveScope() && !m_scope->setSlot(turret, TextNumber::toInt16(slot)))
        panel().addStatus(callFailed());
}

void MicroscopeController::shutter(Device shutter, bool open)
{
    if (!haveScope())
        return;
    if (!(open ? m_scope->open(shutter) : m_scope->close(shutter)))
        panel().addStatus(callFailed());
}

std::optional<bool> MicroscopeController::shutterOpen(Device shutter)
{
    if (!m_scope)
        return std::nullopt;
    const std::optional<int> opened = m_scope->isOpened(shutter);
    reportOnce(Scope::deviceName(shutter), opened.has_value());
    if (!opened)
        return std::nullopt;
    return *opened == 1;
}

std::optional<QString> MicroscopeController::lampVolts()
{
    if (!m_scope)
        return std::nullopt;
    const std::optional<QString> volts = m_scope->value(Device::DiaLamp);
    reportOnce(Scope::deviceName(Device::DiaLamp), volts.has_value());
    return volts;
}

std::optional<QString> MicroscopeController::currentPosition()
{
    if (!m_scope)
        return std::nullopt;
    const StageReading r = StageReader::readStage(*m_scope);
    reportOnce(QStringLiteral("position"), r.ok(), r.error());
    return QStringLiteral("X:") + r.x.shown() + CrLf + QStringLiteral("Y:") + r.y.shown()
           + CrLf + QStringLiteral("Z:") + r.z.shown() + CrLf;
}

std::optional<QString> MicroscopeController::setSpeed(Device drive, const QString &typed,
                                                      const QString &what)
{
    if (!haveScope())
        return std::nullopt;
    // Passed on as typed: the drive decides what a speed outside -1 to 9 means. Only a
    // number beyond any speed number it takes is bounded (a long run of digits reads
    // as infinite).
    if (!m_scope->setSpeed(drive, boundedNumber(typed, what)))
        panel().addStatus(callFailed());
    const std::optional<QString> speed = m_scope->speed(drive);
    if (!speed) {
        panel().addStatus(callFailed());
        return std::nullopt;
    }
    return what + QStringLiteral(" :") + NumberText::general(TextNumber::numericValue(*speed));
}

// --- position list ---

std::optional<Position> MicroscopeController::readPosition()
{
    if (!haveScope())
        return std::nullopt;
    QString problem;
    const std::optional<Position> p = StageReader::readPosition(*m_scope, &problem);
    if (!p)
        panel().addStatus(problem);
    return p;
}

std::optional<QString> MicroscopeController::addPosition()
{
    // A position whose read failed is not stored: the pass would drive the stage there.
    const std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    if (!m_positions.append(*p)) {
        panel().addStatus(
            QStringLiteral("Error: the position list holds at most 32767 positions"));
        return std::nullopt;
    }
    panel().positionAppended();
    return stageText(*p, QStringLiteral("Added Position"));
}

std::optional<QString> MicroscopeController::updatePosition(int row)
{
    if (row < 0 || row >= m_positions.count())
        return std::nullopt;
    const std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    m_positions.replace(row + 1, *p);
    panel().positionReplaced(row);
    return stageText(*p, QStringLiteral("updated position"));
}

void MicroscopeController::setStoredZ(int positionNumber, double z)
{
    if (positionNumber < 1 || positionNumber > m_positions.count())
        return;
    Position p = m_positions.at(positionNumber);
    p.z = z;
    m_positions.replace(positionNumber, p);
    panel().positionReplaced(positionNumber - 1);
}

void MicroscopeController::removePosition(int row)
{
    if (row < 0 || row >= m_positions.count())
        return;
    m_positions.remove(row + 1);
    panel().positionRemoved(row);
}

void MicroscopeController::clearPositions()
{
    m_positions.clear();
    panel().positionsReplaced();
}

QString MicroscopeController::positionsText() const
{
    QString text;
    for (const QString &line : m_positions.lines())
        text += line + CrLf;
    return text;
}

bool MicroscopeController::havePositionsToSave()
{
    if (m_positions.isEmpty())
        panel().addStatus(QStringLiteral("Error: the position list is empty; nothing saved"));
    return !m_positions.isEmpty();
}

bool MicroscopeController::savePositions(const QString &chosen)
{
    if (!havePositionsToSave())
        return false;
    const QString path = PositionFile::savedName(chosen);
    QString failure;
    if (!PositionFile::write(path, m_positions.records(), &failure)) {
        panel().addStatus(failure);
        return false;
    }
    panel().addStatus(QStringLiteral("Positions saved: ") + PositionFile::shownName(path)
                      + QStringLiteral(" (") + QString::number(m_positions.count())
                      + QLatin1Char(')'));
    return true;
}

bool MicroscopeController::loadPositions(const QString &path)
{
    const PositionFileContent content = PositionFile::read(path);
    if (content.refused()) {
        panel().addStatus(content.refusal);
        return false;
    }
    // The file holds no more than the list can, so the list cannot refuse it.
    const bool assigned = m_positions.assign(content.records);
    Q_ASSERT(assigned);
    Q_UNUSED(assigned);
    panel().positionsReplaced();
    panel().addStatus(QStringLiteral("Positions loaded: ") + PositionFile::shownName(path)
                      + QStringLiteral(" (") + QString::number(m_positions.count())
                      + QLatin1Char(')'));
    return true;
}

void MicroscopeController::selectRow(int row)
{
    if (row < 0 || row >= m_positions.count())
        return;
    panel().addStatus(QString::number(row));
    goToPosition(m_positions.at(row + 1));
}

void MicroscopeController::goToPosition(const Position &coordinates)
{
    if (!haveScope())
        return;
    // Reported at once: the next call that succeeds clears the object's error.
    auto move = [this](Device drive, double value) {
        if (!m_scope->setPosition(drive, value))
            panel().addStatus(callFailed());
    };
    move(Device::XDrive, coordinates.x);
    move(Device::YDrive, coordinates.y);
    if (panel().zDriveOn())
        move(Device::ZDrive, coordinates.z);
}

// --- position calculator ---

std::optional<QString> MicroscopeController::captureReference(GridPoint point)
{
    const std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    m_references[point] = *p;
    return PositionList::listLine(*p);
}

void MicroscopeController::calculate(const GridCounts &counts)
{
    // Checked before the list is emptied, so refused counts cost no positions.
    const GridResult grid = GridCalculator::calculate(m_references, counts);
    if (grid.refused()) {
        panel().addStatus(grid.refusal);
        return;
    }
    m_positions.clear();
    m_positions.assign(grid.positions);
    panel().positionsReplaced();
}

// --- subsets ---

void MicroscopeController::saveSubset(int slot, const SubsetRangeTexts &ranges)
{
    if (!PositionSubsets::isSlot(slot))
        return;
    PositionSubsets::Ranges r;
    r.rowFrom = boundedNumber(ranges.rowFrom, QStringLiteral("subset first row"));
    r.rowTo = boundedNumber(ranges.rowTo, QStringLiteral("subset last row"));
    r.columnFrom = boundedNumber(ranges.columnFrom, QStringLiteral("subset first column"));
    r.columnTo = boundedNumber(ranges.columnTo, QStringLiteral("subset last column"));
    m_subsets.save(slot, m_positions, r);
}

void MicroscopeController::callSubset(int slot)
{
    // With no slot chosen the list and its display stay as they are, and agree.
    if (!PositionSubsets::isSlot(slot))
        return;
    m_positions.clear();
    m_positions.assign(m_subsets.records(slot).records());
    panel().positionsReplaced();
}
