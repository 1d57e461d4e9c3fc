/*
 * Stands between the window and the microscope: it holds the stage settings, the position list,
 * the grid references and the saved subsets, and turns operator actions into calls on the one
 * Microscope object. Results go back as signals and status lines, and a failed device call becomes
 * a line rather than an exception. startUp comes first and fills the turret selectors from the
 * instrument. Methods that would renumber or replace positions ask listMayChange before they touch
 * the list, because a running experiment refers to its positions by number. List numbers count
 * from 1, while the rows in slots and signals count from 0.
 */
#include "microscope/MicroscopeController.h"

#include "common/BoundedNumber.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "microscope/PosFile.h"
#include "microscope/PositionFile.h"
#include "microscope/StageReader.h"
#include "microscope/TurretEntries.h"

#include <cmath>
#include <utility>

namespace {

using Device = Scope::Device;

// Largest speed number and subset row or column a box passes on, either sign: the
// drives take their speed numbers as 16-bit whole numbers (the pass's own speed is
// the 16-bit 8), and a list of at most 32767 positions has no row or column beyond.
constexpr double MostBoxNumber = 32767;

const QString CrLf = QStringLiteral("\r\n");

// One device asked at start-up and the status line added when it answers that it is mounted; the
// line is read as Latin-1, so it has to stay within that character set.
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
    // The last part has no line end after it, unlike the text of currentPosition, which ends in CR
    // LF after Z.
    return QStringLiteral("X:") + NumberText::general(p.x) + CrLf + QStringLiteral("Y:")
           + NumberText::general(p.y) + CrLf + QStringLiteral("Z:") + NumberText::general(p.z)
           + CrLf + last;
}

// "X 100 Y 50 Z 3": a place in the notes file.
QString placeText(const Position &p)
{
    return QStringLiteral("X ") + NumberText::general(p.x) + QStringLiteral(" Y ")
           + NumberText::general(p.y) + QStringLiteral(" Z ") + NumberText::general(p.z);
}

// What a microscope starts with: the window's boxes as it first shows them.
StageSettings initialSettings()
{
    // The four selectors start on their captions, not on an entry, so a turret that cannot be read
    // at start-up goes on showing its caption.
    StageSettings s;
    s.xSpeed = QStringLiteral("1");
    s.ySpeed = QStringLiteral("1");
    s.autofocus = {false, QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("50")};
    s.filterBlock = TurretEntries::filterBlockCaption();
    s.nosepiece = TurretEntries::nosepieceCaption();
    s.lightPath = TurretEntries::lightPathCaption();
    s.lens = TurretEntries::lensCaption();
    return s;
}

// Adds at the end and drops the oldest line once there are more than KeptLines, so a long session
// cannot grow the log without bound. One line goes in per call, so dropping one is enough.
void keep(std::deque<QString> &lines, const QString &line)
{
    lines.push_back(line);
    if (lines.size() > std::size_t(MicroscopeController::KeptLines))
        lines.pop_front();
}

QStringList listOf(const std::deque<QString> &lines)
{
    return QStringList(lines.begin(), lines.end());
}

} // namespace

// The factory writes its reason into m_creationError while m_scope is being initialised, so the
// class has to declare m_creationError before m_scope. An empty factory leaves m_scope null and
// the reason empty, and startUp then uses its own wording. Nothing is reported here, since no one
// can be connected to the signals yet.
MicroscopeController::MicroscopeController(const MicroscopeFactory &factory, QObject *parent)
    : QObject(parent)
    , m_scope(factory ? factory(&m_creationError) : nullptr)
    , m_settings(initialSettings())
    , m_shownXspeed(QStringLiteral("X drive speed :"))
    , m_shownYspeed(QStringLiteral("Y drive speed :"))
    , m_timerFailures([this](const QString &line) { addStatus(line); })
    , m_toldBounds([this](const QString &line) { addStatus(line); })
{}

// --- start-up ---

void MicroscopeController::startUp()
{
    if (m_startedUp)
        return;
    // Set before the first status line goes out, so a slot that calls startUp again from that
    // signal returns at once instead of probing the devices twice.
    m_startedUp = true;
    addStatus(QStringLiteral("Initializing ..."));
    if (!m_scope) {
        addStatus(QStringLiteral("Error: no microscope: ")
                          + (m_creationError.isEmpty()
                                 ? QStringLiteral("the object could not be created")
                                 : m_creationError));
        // Without a microscope the settings stay as initialSettings made them, so there is no
        // change to signal.
        return;
    }
    // A failed call is reported and counts as absent: an empty optional never equals 1. One device
    // that refuses therefore does not stop the probing of the rest.
    auto mounted = [this](Device d) {
        const std::optional<int> answer = m_scope->isMounted(d);
        if (!answer)
            addStatus(callFailed());
        return answer == 1;
    };
    // Both are asked, whatever the first one says.
    const bool x = mounted(Device::XDrive);
    const bool y = mounted(Device::YDrive);
    if (x && y)
        addStatus(QStringLiteral("XY drive"));
    // The devices are asked in table order, which is also the order of the operator's lines; an
    // absent device adds no line.
    for (const Probe &probe : Probes) {
        if (mounted(probe.device))
            addStatus(QString::fromLatin1(probe.line));
    }
    // Added whatever the probes answered; failed calls have their own lines above it.
    addStatus(QStringLiteral("Scope Initialized."));
    // The selectors show the turrets as they stand; reading them moves nothing.
    readTurret(Device::FilterBlockCassette1, TurretEntries::filterBlocks(),
               m_settings.filterBlock);
    readTurret(Device::Nosepiece, TurretEntries::objectives(), m_settings.nosepiece);
    readTurret(Device::LightPathDrive, TurretEntries::lightPaths(), m_settings.lightPath);
    // readTurret writes the selector texts directly, not through change(), so this one signal
    // covers the three reads.
    Q_EMIT settingsChanged();
}

// Shows the slot a turret stands in and remembers it for slotAtStartUp. When the read fails, both
// the shown text and the remembered slot stay as they were.
void MicroscopeController::readTurret(Device turret, const QStringList &entries,
                                      QString &shown)
{
    const std::optional<int> slot = turretSlot(turret, int(entries.size()));
    if (!slot)
        return;
    shown = TurretEntries::shownFor(entries, *slot);
    switch (turret) {
    case Device::FilterBlockCassette1:
        m_filterBlockSlot = slot;
        break;
    case Device::Nosepiece:
        m_nosepieceSlot = slot;
        break;
    // The light path lands here because startUp passes just three turrets. A fourth one needs a
    // case of its own, or its slot would overwrite the light path's; slotAtStartUp needs the same
    // case.
    default:
        m_lightPathSlot = slot;
        break;
    }
}

// Gives what readTurret remembered, without asking the instrument, so a turret moved since then is
// not reflected. Empty when the read failed or when the device is not one of the three turrets.
std::optional<int> MicroscopeController::slotAtStartUp(Device turret) const
{
    switch (turret) {
    case Device::FilterBlockCassette1:
        return m_filterBlockSlot;
    case Device::Nosepiece:
        return m_nosepieceSlot;
    case Device::LightPathDrive:
        return m_lightPathSlot;
    default:
        return std::nullopt;
    }
}

// Reads the slot from the leading number of the device's text. A slot outside 1 to entries is
// warned about but still returned: with 6 entries a turret at 7 gives the warning and 7, so
// callers must not use the result as an index unchecked. Empty means there is no microscope or the
// call failed.
std::optional<int> MicroscopeController::turretSlot(Device turret, int entries)
{
    if (!m_scope)
        return std::nullopt;
    const std::optional<QString> text = m_scope->position(turret);
    if (!text) {
        addStatus(callFailed());
        return std::nullopt;
    }
    const int slot = TextNumber::toInt32(TextNumber::numericValue(*text));
    if (slot < 1 || slot > entries)
        addStatus(QStringLiteral("Warning: unknown slot ") + QString::number(slot));
    return slot;
}

// --- settings ---

StageSettings MicroscopeController::settings() const
{
    // Subsets live in m_subsets, not in m_settings, so they are added to the copy here. A slot
    // without ranges is left out, and each entry carries its slot number because the list may have
    // gaps: with slots 1 and 3 saved it holds two entries.
    StageSettings out = m_settings;
    for (int slot = 1; slot <= PositionSubsets::SlotCount; ++slot) {
        const std::optional<PositionSubsets::Ranges> ranges = m_subsets.ranges(slot);
        if (!ranges)
            continue;
        out.subsets.append({slot, m_subsets.records(slot).records(), ranges->rowFrom,
                            ranges->rowTo, ranges->columnFrom, ranges->columnTo});
    }
    return out;
}

// The setting is a reference into m_settings, so the assignment changes the stored value itself.
// An equal value sends no signal, which keeps a window that writes back what it was just shown
// from going round in a loop.
void MicroscopeController::change(QString &setting, const QString &value)
{
    if (setting == value)
        return;
    setting = value;
    Q_EMIT settingsChanged();
}

void MicroscopeController::setZDrive(bool on)
{
    if (m_settings.zDrive == on)
        return;
    m_settings.zDrive = on;
    Q_EMIT settingsChanged();
}

void MicroscopeController::setXSpeedText(const QString &typed)
{
    change(m_settings.xSpeed, typed);
}

void MicroscopeController::setYSpeedText(const QString &typed)
{
    change(m_settings.ySpeed, typed);
}

void MicroscopeController::setAutofocusOn(bool on)
{
    if (m_settings.autofocus.on == on)
        return;
    m_settings.autofocus.on = on;
    Q_EMIT settingsChanged();
}

void MicroscopeController::setAutofocusRange(const QString &typed)
{
    change(m_settings.autofocus.range, typed);
}

void MicroscopeController::setAutofocusImages(const QString &typed)
{
    change(m_settings.autofocus.images, typed);
}

void MicroscopeController::setAutofocusMaxDrift(const QString &typed)
{
    change(m_settings.autofocus.maxDrift, typed);
}

void MicroscopeController::setFilterBlockText(const QString &text)
{
    change(m_settings.filterBlock, text);
}

void MicroscopeController::setNosepieceText(const QString &text)
{
    change(m_settings.nosepiece, text);
}

void MicroscopeController::setLightPathText(const QString &text)
{
    change(m_settings.lightPath, text);
}

void MicroscopeController::setLensText(const QString &text)
{
    change(m_settings.lens, text);
}

// Puts stored settings back without a call to the instrument: a restored speed or turret text
// reaches its device only when the matching set method is called. settingsRestored goes out
// instead of settingsChanged, after the subsets are in place, so a receiver can read the whole
// state.
void MicroscopeController::restore(const StageSettings &settings)
{
    m_settings = settings;
    // The subsets go into m_subsets below; left here too, they would appear twice in what
    // settings() returns.
    m_settings.subsets.clear();
    for (const SubsetSnapshot &sub : settings.subsets) {
        PositionList records;
        // A subset whose records the list refuses is skipped, and the ones after it are still
        // restored.
        if (!records.assign(sub.records))
            continue;
        m_subsets.save(sub.slot, records, {sub.rowFrom, sub.rowTo, sub.columnFrom, sub.columnTo});
    }
    Q_EMIT settingsRestored();
}

// --- messages and failures ---

void MicroscopeController::addStatus(const QString &line)
{
    // Stored before it is signalled, so a slot that calls statusLines() already finds the new line
    // there.
    keep(m_statusLines, line);
    Q_EMIT statusAdded(line);
}

void MicroscopeController::addAcquTiming(const QString &line)
{
    keep(m_acquTimingLines, line);
    Q_EMIT acquTimingAdded(line);
}

QStringList MicroscopeController::statusLines() const
{
    return listOf(m_statusLines);
}

QStringList MicroscopeController::acquTimingLines() const
{
    return listOf(m_acquTimingLines);
}

// For actions the operator asks for: it adds the error line at each call without a microscope. The
// reads that report through reportOnce test m_scope directly instead, so that they stay silent.
bool MicroscopeController::haveScope()
{
    if (!m_scope)
        addStatus(QStringLiteral("Error: no microscope"));
    return m_scope != nullptr;
}

// With an empty error the text comes from the microscope's lastError(), so m_scope must not be
// null and no other call may come between the failure and this one: a later success clears the
// error.
QString MicroscopeController::callFailed(const QString &error) const
{
    return Scope::callFailedLine(error.isEmpty() ? m_scope->lastError() : error);
}

// Success has to be passed in as well as failure, since it ends the failure kept under that key.
// The key is a device name or "position", so trouble with one shutter does not hide trouble with
// another.
void MicroscopeController::reportOnce(const QString &key, bool ok, const QString &error)
{
    if (ok)
        m_timerFailures.succeed(key);
    else
        m_timerFailures.fail(key, callFailed(error));
}

// Turns a typed box into a number within -32767 to 32767 and tells the operator when it had to
// step in. "5" gives 5, "abc" gives 0 with a warning, and "40000" is held to the upper bound with
// the bound's own line. Fractions are kept, as no rounding is asked for. The name in `what` is
// also the key under which the warning is remembered, so two boxes must not share one.
double MicroscopeController::boundedNumber(const QString &typed, const QString &what)
{
    const double value = TextNumber::numericValue(typed);
    // Tested before the bounds, because text that is no number reads as 0, which lies within them
    // and would pass without a word.
    if (!TextNumber::startsWithNumber(typed)) {
        // Read as 0, as a box is read; a slip the operator should hear of once.
        const QString shown = typed.size() > 40 ? typed.left(40) + QStringLiteral("...") : typed;
        // The whole typed text goes along, not the shortened one, so two long texts that differ
        // after the 40th character still count as different.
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
    // The check for a microscope comes first and ends the expression when there is none, so the
    // null pointer is not used and just one line is added. The slot is narrowed to the 16 bits
    // that setSlot takes.
    if (haveScope() && !m_scope->setSlot(turret, TextNumber::toInt16(slot)))
        addStatus(callFailed());
}

void MicroscopeController::shutter(Device shutter, bool open)
{
    if (!haveScope())
        return;
    if (!(open ? m_scope->open(shutter) : m_scope->close(shutter)))
        addStatus(callFailed());
}

// Empty means the state is not known, which a caller must keep apart from false for closed. Any
// answer other than 1 counts as closed.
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

// Gives a text even when an axis could not be read: the failure is reported once, and each axis
// shows whatever its reading offers. Empty only when there is no microscope.
std::optional<QString> MicroscopeController::currentPosition()
{
    if (!m_scope)
        return std::nullopt;
    const StageReading r = StageReader::readStage(*m_scope);
    reportOnce(QStringLiteral("position"), r.ok(), r.error());
    return QStringLiteral("X:") + r.x.shown() + CrLf + QStringLiteral("Y:") + r.y.shown()
           + CrLf + QStringLiteral("Z:") + r.z.shown() + CrLf;
}

void MicroscopeController::setXspeed()
{
    // The shown text is replaced only when the drive's speed could be read back; otherwise the
    // last known one stays.
    if (const std::optional<QString> shown =
            setSpeed(Device::XDrive, m_settings.xSpeed, QStringLiteral("X drive speed"))) {
        m_shownXspeed = *shown;
        Q_EMIT xSpeedShown(*shown);
    }
}

void MicroscopeController::setYspeed()
{
    if (const std::optional<QString> shown =
            setSpeed(Device::YDrive, m_settings.ySpeed, QStringLiteral("Y drive speed"))) {
        m_shownYspeed = *shown;
        Q_EMIT ySpeedShown(*shown);
    }
}

// Sends the typed speed, then reads the drive's speed back. The read happens even when the write
// failed, so the text shows what the drive reports and not what was asked for: "X drive speed :5"
// when it answers 5.
std::optional<QString> MicroscopeController::setSpeed(Device drive, const QString &typed,
                                                      const QString &what)
{
    if (!haveScope())
        return std::nullopt;
    // Passed on as typed: the drive decides what a speed outside -1 to 9 means. Only a
    // number beyond any speed number it takes is bounded (a long run of digits reads
    // as infinite).
    if (!m_scope->setSpeed(drive, boundedNumber(typed, what)))
        addStatus(callFailed());
    const std::optional<QString> speed = m_scope->speed(drive);
    if (!speed) {
        addStatus(callFailed());
        return std::nullopt;
    }
    return what + QStringLiteral(" :") + NumberText::general(TextNumber::numericValue(*speed));
}

// --- position list ---

std::optional<Position> MicroscopeController::readPosition()
{
    // The position for lists and references, or nothing with the reason already in the status
    // lines, so callers just return on an empty result.
    if (!haveScope())
        return std::nullopt;
    QString problem;
    const std::optional<Position> p = StageReader::readPosition(*m_scope, &problem);
    if (!p)
        addStatus(problem);
    return p;
}

// True means the name is accepted, not that another position has it. On a fault it adds the error
// line, which ends in `otherwise`, the caller's words for what happens instead.
bool MicroscopeController::nameTaken(const QString &name, const QString &otherwise)
{
    const QString fault = PositionList::nameFault(name);
    if (fault.isEmpty())
        return true;
    const QString shown = name.size() > 40 ? name.left(40) + QStringLiteral("...") : name;
    QString printable;
    // A line break or other control character would disturb the one-line message. The test runs on
    // UTF-16 units, so a character outside the basic plane shows as two replacement marks.
    for (const QChar c : shown)
        printable += c.isPrint() || c == QLatin1Char(' ') ? c : QChar(u'\uFFFD');
    addStatus(QStringLiteral("Error: the position name \"") + printable + QStringLiteral("\" ")
              + fault + QStringLiteral("; ") + otherwise);
    return false;
}

std::optional<QString> MicroscopeController::addPosition(const QString &name)
{
    // The name is settled before the stage is read, so a refused name costs no call to the
    // instrument.
    const QString clean = PositionList::cleanName(name);
    if (!nameTaken(clean, QStringLiteral("no position added")))
        return std::nullopt;
    // A position whose read failed is not stored: the pass would drive the stage there.
    std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    p->name = clean;
    if (!m_positions.append(*p)) {
        addStatus(
            QStringLiteral("Error: the position list holds at most 32767 positions"));
        return std::nullopt;
    }
    Q_EMIT positionAppended();
    // Added at the end, no position number moves: the run takes it from its next pass.
    noteInRun(QStringLiteral("Position %1 added: ").arg(m_positions.count()) + placeText(*p));
    return stageText(*p, QStringLiteral("Added Position"));
}

std::optional<QString> MicroscopeController::updatePosition(int row)
{
    // Rows count from 0 and list numbers from 1, hence row + 1 in the calls on m_positions below;
    // row 0 is position 1.
    if (row < 0 || row >= m_positions.count())
        return std::nullopt;
    // Passing true lets a paused run through: the record is replaced in place, so no position
    // number moves.
    if (!listMayChange(QStringLiteral("Update Position"), true))
        return std::nullopt;
    std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    // The place keeps its name: what moved is where the stage finds it.
    p->name = m_positions.at(row + 1).name;
    m_positions.replace(row + 1, *p);
    Q_EMIT positionReplaced(row);
    noteInRun(QStringLiteral("Position %1 updated while paused: ").arg(row + 1) + placeText(*p));
    return stageText(*p, QStringLiteral("updated position"));
}

// Needs no leave from listMayChange, since neither the numbers nor the coordinates change. A name
// equal to the present one after cleaning returns true without a signal.
bool MicroscopeController::setPositionName(int row, const QString &name)
{
    if (row < 0 || row >= m_positions.count())
        return false;
    const QString clean = PositionList::cleanName(name);
    if (!nameTaken(clean, QStringLiteral("the position keeps its name")))
        return false;
    Position p = m_positions.at(row + 1);
    if (p.name == clean)
        return true;
    p.name = clean;
    m_positions.replace(row + 1, p);
    Q_EMIT positionReplaced(row);
    return true;
}

// Takes the list number from 1, not a row, and signals the row: position 3 is announced as row 2.
// It does not ask listMayChange, so a running experiment can store a new height. X, Y and the name
// are kept.
void MicroscopeController::setStoredZ(int positionNumber, double z)
{
    if (positionNumber < 1 || positionNumber > m_positions.count())
        return;
    Position p = m_positions.at(positionNumber);
    p.z = z;
    m_positions.replace(positionNumber, p);
    Q_EMIT positionReplaced(positionNumber - 1);
}

void MicroscopeController::removePosition(int row)
{
    if (row < 0 || row >= m_positions.count())
        return;
    // Refused even while paused, because the positions after the removed one would each move down
    // a number.
    if (!listMayChange(QStringLiteral("Remove Position")))
        return;
    m_positions.remove(row + 1);
    Q_EMIT positionRemoved(row);
}

bool MicroscopeController::setPositions(const QList<Position> &records)
{
    // The signal follows only a list that took the records, so views are not rebuilt after a
    // refusal.
    if (!m_positions.assign(records))
        return false;
    Q_EMIT positionsReplaced();
    return true;
}

void MicroscopeController::clearPositions()
{
    if (!listMayChange(QStringLiteral("Clear All")))
        return;
    m_positions.clear();
    Q_EMIT positionsReplaced();
}

// Each line ends in CR LF, the last one too; an empty list gives an empty text.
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
        addStatus(QStringLiteral("Error: the position list is empty; nothing saved"));
    return !m_positions.isEmpty();
}

// Collects the scale of the three drives for files kept in micrometres. A scale that is missing,
// not finite or not above zero leaves that axis at the StageUnits default and sets *declared to
// false, so one such axis is enough for the caller's note. `declared` must not be null.
StageUnits MicroscopeController::stageUnits(bool *declared)
{
    StageUnits units;
    *declared = true;
    for (const auto &[drive, scale] : {std::pair{Device::XDrive, &units.xMicrometres},
                                       std::pair{Device::YDrive, &units.yMicrometres},
                                       std::pair{Device::ZDrive, &units.zMicrometres}}) {
        const std::optional<double> um = m_scope ? m_scope->micrometresPerUnit(drive)
                                                 : std::nullopt;
        if (um && std::isfinite(*um) && *um > 0)
            *scale = *um;
        else
            *declared = false;
    }
    // Read when it is called, not now, so the Z drive is asked only if a focus height is needed.
    // It captures this controller and must not be called after the controller is gone. A failed or
    // non-finite reading gives nothing and adds no status line.
    units.focusHere = [this]() -> std::optional<double> {
        if (!m_scope)
            return std::nullopt;
        const DriveReading z = StageReader::readDrive(*m_scope, Device::ZDrive);
        if (!z.ok() || !std::isfinite(z.number()))
            return std::nullopt;
        return z.number();
    };
    return units;
}

void MicroscopeController::tellAssumedScale(const QString &path)
{
    addStatus(QStringLiteral("Note: the microscope declares no scale for its drives; "
                             "1 µm a drive unit taken for ")
              + PositionFile::shownName(path));
}

bool MicroscopeController::savePositions(const QString &chosen)
{
    if (!havePositionsToSave())
        return false;
    // The name is completed first, and the format is then chosen from the completed path, so the
    // name tested is the one written.
    const QString path = PositionFile::savedName(chosen);
    QString failure;
    const bool pos = PosFile::isPosName(path);
    bool declared = true;
    // The scales matter only to the PosFile format; for the other one `declared` stays true and no
    // note about an assumed scale follows.
    const StageUnits units = pos ? stageUnits(&declared) : StageUnits();
    const bool written = pos ? PosFile::write(path, m_positions.records(), units, &failure)
                             : PositionFile::write(path, m_positions.records(), &failure);
    if (!written) {
        addStatus(failure);
        return false;
    }
    addStatus(QStringLiteral("Positions saved: ") + PositionFile::shownName(path)
                      + QStringLiteral(" (") + QString::number(m_positions.count())
                      + QLatin1Char(')'));
    if (!declared)
        tellAssumedScale(path);
    return true;
}

bool MicroscopeController::loadPositions(const QString &path)
{
    if (!listMayChange(QStringLiteral("Load positions")))
        return false;
    bool declared = true;
    // Fetched for any file, as its format is known only once it is read; the note below appears
    // only if the content was in micrometres.
    const StageUnits units = stageUnits(&declared);
    const PositionFileContent content = PositionFile::read(path, units);
    // A refused file leaves the present list as it was, since nothing has been assigned yet.
    if (content.refused()) {
        addStatus(content.refusal);
        return false;
    }
    // The file holds no more than the list can, so the list cannot refuse it.
    const bool assigned = m_positions.assign(content.records);
    // The assignment stands outside the assertion because Q_ASSERT does not evaluate its argument
    // in a release build.
    Q_ASSERT(assigned);
    Q_UNUSED(assigned);
    Q_EMIT positionsReplaced();
    addStatus(QStringLiteral("Positions loaded: ") + PositionFile::shownName(path)
                      + QStringLiteral(" (") + QString::number(m_positions.count())
                      + QLatin1Char(')'));
    for (const QString &note : content.notes)
        addStatus(note);
    if (content.inMicrometres && !declared)
        tellAssumedScale(path);
    return true;
}

void MicroscopeController::selectRow(int row)
{
    if (row < 0 || row >= m_positions.count())
        return;
    // The line shows the row counted from 0, so selecting position 5 adds "4".
    addStatus(QString::number(row));
    goToPosition(m_positions.at(row + 1));
}

// Starts the axes one after another without waiting, as setPosition returns while the drive still
// moves; the stage is not there yet on return. An axis that fails does not keep the next from
// being sent, and Z moves only when the Z drive setting is on.
void MicroscopeController::goToPosition(const Position &coordinates)
{
    if (!haveScope())
        return;
    // Reported at once: the next call that succeeds clears the object's error.
    auto move = [this](Device drive, double value) {
        if (!m_scope->setPosition(drive, value))
            addStatus(callFailed());
    };
    move(Device::XDrive, coordinates.x);
    move(Device::YDrive, coordinates.y);
    if (m_settings.zDrive)
        move(Device::ZDrive, coordinates.z);
}

// --- position calculator ---

std::optional<QString> MicroscopeController::captureReference(GridPoint point)
{
    // A failed read leaves the reference captured earlier in place.
    const std::optional<Position> p = readPosition();
    if (!p)
        return std::nullopt;
    m_references[point] = *p;
    return PositionList::listLine(*p);
}

void MicroscopeController::calculate(const GridCounts &counts, GridNames names)
{
    if (!listMayChange(QStringLiteral("Calculate positions")))
        return;
    // Checked before the list is emptied, so refused counts cost no positions.
    const GridResult grid = GridCalculator::calculate(m_references, counts, names);
    if (grid.refused()) {
        addStatus(grid.refusal);
        return;
    }
    // The calculator gives at most 32767 records, which the list can hold, so the result of assign
    // is not tested. The old positions are gone from here on.
    m_positions.clear();
    m_positions.assign(grid.positions);
    Q_EMIT positionsReplaced();
}

// --- subsets ---

void MicroscopeController::saveSubset(int slot, const SubsetRangeTexts &ranges)
{
    if (!PositionSubsets::isSlot(slot))
        return;
    // Each box has its own name, so a warning about one does not silence another. A last row typed
    // as "40000" is held to 32767, and one that is no number becomes 0. The present list is copied
    // with the ranges and is itself unchanged, so a running experiment does not matter here.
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
    // Asked after the slot test, so a call with no slot chosen adds no error line during a run.
    if (!listMayChange(QStringLiteral("Call subset")))
        return;
    m_positions.clear();
    m_positions.assign(m_subsets.records(slot).records());
    Q_EMIT positionsReplaced();
}

// Gatekeeper for changes to the list: free while no experiment runs, refused with a line naming
// the action while one does. updateWhilePaused is for changes that keep each number in its place,
// and opens the list during a pause. The run is asked anew at each call, so the answer holds only
// for the change made right after it.
bool MicroscopeController::listMayChange(const QString &what, bool updateWhilePaused)
{
    const PositionsInRun run = m_runStatus ? m_runStatus() : PositionsInRun{};
    if (!run.running || (updateWhilePaused && run.paused))
        return true;
    addStatus(QStringLiteral("Error: ") + what
              + QStringLiteral(" refused: an experiment is running, and its position numbers "
                               "keep their places. Stop it first; while it is paused, a "
                               "position may be updated or added at the end."));
    return false;
}

// Records a change to the list during a run, in the status lines and, if a receiver is set, in the
// run's notes, such as "Position 3 updated while paused: X 100 Y 50 Z 3". Outside a run it does
// nothing, so callers need not check first.
void MicroscopeController::noteInRun(const QString &line)
{
    if (!m_runStatus || !m_runStatus().running)
        return;
    addStatus(line);
    if (m_runNotes)
        m_runNotes(line);
}
