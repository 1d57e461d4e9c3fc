/*
 * Converts a position list between JSON text and stage positions: two JSON forms are read, one is
 * written. parse picks the form from the root object, has fromMap or fromOldList gather each entry
 * into a PeerPosition, and lets toPosition choose the stages and divide micrometres into stage
 * units. A Refusal travels up as an optional, and the first one ends the reading with no records
 * kept. A Tally and a Focus are shared by the positions of one reading and feed the closing notes.
 * json multiplies the units back into micrometres, and write puts its text into a file line by
 * line.
 */
#include "microscope/PosFile.h"

#include "common/LineFile.h"
#include "common/NumberText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

// Both compared exactly, case included, to tell the two forms apart; json also writes MapFormat,
// so changing it affects reading and writing together.
const QString MapFormat = QStringLiteral("Micro-Manager Property Map");
const QString OldListId = QStringLiteral("Micro-Manager XY-position list");
constexpr int MapMajorVersion = 2;
// Needed for reading alone, since json writes the property map form.
constexpr int OldListVersion = 3;

// One device's place in a position, in micrometres: two numbers for an XY stage, one
// for a focus drive.
struct DevicePlace
{
    QString device;
    // The number of axes decides the part a device can play: chosen looks for two for the XY stage
    // and one for the focus. A place with another count is kept, but is just counted as another
    // device.
    QList<double> axes;
};

// What one position of either form holds, before it is judged.
struct PeerPosition
{
    QString label;
    QString defaultXY;
    QString defaultZ;
    QList<DevicePlace> places;
    // Just the count is kept, for the note that says what was ignored.
    int properties = 0;
};

// Why a file was refused: the words after its name.
struct Refusal
{
    QString why;
};

// A missing member arrives as an undefined value and gives nullopt, as does a number written as
// text, such as "5". Infinite values are turned away here so that they never reach the stage
// arithmetic.
std::optional<double> finiteNumber(const QJsonValue &v)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

// Numbers in messages count from 1, so the first entry of the array is "position 1".
QString positionAt(int number)
{
    return QStringLiteral("position ") + QString::number(number);
}

Refusal notANumber(int number, const QString &where)
{
    return {positionAt(number) + QStringLiteral(" has a non-number where a number belongs (")
            + where + QLatin1Char(')')};
}

Refusal notText(int number, const QString &where)
{
    return {positionAt(number) + QStringLiteral(" has a ") + where
            + QStringLiteral(" that is not text")};
}

// --- the property map ---

// A member of a property map: {"type": ..., "scalar": value} or {..., "array": [...]}.
QJsonValue scalar(const QJsonObject &map, const QString &key)
{
    // toObject turns a missing or misshapen member into an empty object, so both come back as an
    // undefined value. {"type": "DOUBLE", "scalar": 1.5} gives 1.5.
    return map.value(key).toObject().value(QStringLiteral("scalar"));
}

QJsonValue array(const QJsonObject &map, const QString &key)
{
    return map.value(key).toObject().value(QStringLiteral("array"));
}

// A text member: empty when missing; nullopt when it is there but no text.
std::optional<QString> mapText(const QJsonObject &map, const QString &key)
{
    if (!map.contains(key))
        return QString();
    // Checked before scalar is asked, which would return undefined for a bare value and make it
    // look like a missing member.
    if (!map.value(key).isObject())
        return std::nullopt;
    const QJsonValue v = scalar(map, key);
    // A member object with no scalar, or a null one, counts as missing rather than as wrong.
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Fills *out as it goes and returns nullopt on success. After a refusal *out may be half filled
// and must not be used; parse drops it.
std::optional<Refusal> fromMap(const QJsonObject &pm, int number, PeerPosition *out)
{
    const std::pair<const char *, QString *> texts[] = {
        {"Label", &out->label},
        {"DefaultXYStage", &out->defaultXY},
        {"DefaultZStage", &out->defaultZ},
    };
    for (const auto &[key, into] : texts) {
        const std::optional<QString> t = mapText(pm, QLatin1String(key));
        if (!t)
            return notText(number, QLatin1String(key));
        *into = *t;
    }
    // The grid numbers are checked but not kept: a present one that is no number refuses the file,
    // a missing one is fine.
    for (const char *key : {"GridRow", "GridCol"}) {
        if (pm.contains(QLatin1String(key)) && !finiteNumber(scalar(pm, QLatin1String(key))))
            return notANumber(number, QLatin1String(key));
    }
    out->properties = int(scalar(pm, QStringLiteral("Properties")).toObject().size());
    const QJsonValue devices = array(pm, QStringLiteral("DevicePositions"));
    // A missing list passes as an empty one here; the position is then refused in toPosition for
    // having no XY stage.
    if (!devices.isUndefined() && !devices.isArray())
        return Refusal{positionAt(number) + QStringLiteral("'s DevicePositions are not a list")};
    for (const QJsonValue &d : devices.toArray()) {
        const QJsonObject place = d.toObject();
        const std::optional<QString> device = mapText(place, QStringLiteral("Device"));
        if (!device)
            return notText(number, QStringLiteral("Device"));
        DevicePlace p{*device, {}};
        const QJsonValue um = array(place, QStringLiteral("Position_um"));
        const QString where = QStringLiteral("Position_um of ") + *device;
        // This also catches a list entry that is no object: it became an empty object above, so
        // its Position_um is undefined. An empty array passes and gives a place without axes.
        if (!um.isArray())
            return notANumber(number, where);
        for (const QJsonValue &axis : um.toArray()) {
            const std::optional<double> n = finiteNumber(axis);
            if (!n)
                return notANumber(number, where);
            p.axes.append(*n);
        }
        out->places.append(p);
    }
    return std::nullopt;
}

// --- the older list ---

std::optional<QString> oldText(const QJsonObject &o, const QString &key)
{
    // The same rule as mapText, but the value stands directly under its key instead of inside a
    // typed object.
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The counterpart of fromMap, with the same contract for *out and the same checks. It differs in
// that each device states its axis count in AXES and names its coordinates X, Y and Z.
std::optional<Refusal> fromOldList(const QJsonObject &po, int number, PeerPosition *out)
{
    const std::pair<const char *, QString *> texts[] = {
        {"LABEL", &out->label},
        {"DEFAULT_XY_STAGE", &out->defaultXY},
        {"DEFAULT_Z_STAGE", &out->defaultZ},
    };
    for (const auto &[key, into] : texts) {
        const std::optional<QString> t = oldText(po, QLatin1String(key));
        if (!t)
            return notText(number, QLatin1String(key));
        *into = *t;
    }
    for (const char *key : {"GRID_ROW", "GRID_COL"}) {
        if (po.contains(QLatin1String(key)) && !finiteNumber(po.value(QLatin1String(key))))
            return notANumber(number, QLatin1String(key));
    }
    out->properties = int(po.value(QStringLiteral("PROPERTIES")).toObject().size());
    const QJsonValue devices = po.value(QStringLiteral("DEVICES"));
    if (!devices.isUndefined() && !devices.isArray())
        return Refusal{positionAt(number) + QStringLiteral("'s DEVICES are not a list")};
    for (const QJsonValue &d : devices.toArray()) {
        const QJsonObject device = d.toObject();
        const std::optional<QString> name = oldText(device, QStringLiteral("DEVICE"));
        if (!name)
            return notText(number, QStringLiteral("DEVICE"));
        const QString where = QStringLiteral("of ") + *name;
        const std::optional<double> axes = finiteNumber(device.value(QStringLiteral("AXES")));
        if (!axes)
            return notANumber(number, QStringLiteral("AXES ") + where);
        // Indexed 0 for X, 1 for Y, 2 for Z; an entry stays empty when its member is missing, so
        // the step below can tell what the device really gave.
        std::optional<double> values[3];
        const char *const axisNames[3] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; ++a) {
            const QJsonValue v = device.value(QLatin1String(axisNames[a]));
            if (v.isUndefined())
                continue;
            // A coordinate that is present must be a number even if AXES does not call for it: a
            // one-axis device with a null Y is refused.
            values[a] = finiteNumber(v);
            if (!values[a])
                return notANumber(number, QLatin1String(axisNames[a]) + QLatin1Char(' ') + where);
        }
        // A one-axis device keeps its place in X. A device of other axes counts as
        // another device's position.
        DevicePlace p{*name, {}};
        if (*axes == 2) {
            if (!values[0] || !values[1])
                return notANumber(number, QStringLiteral("X, Y ") + where);
            p.axes = {*values[0], *values[1]};
        } else if (*axes == 1) {
            if (!values[0])
                return notANumber(number, QStringLiteral("X ") + where);
            p.axes = {*values[0]};
        }
        // For an axis count other than 1 or 2, p.axes is still empty here. The place is appended
        // all the same so that it enters the count of other devices.
        out->places.append(p);
    }
    return std::nullopt;
}

// --- both ---

// The place of the default device among those of `axes` axes, or of the only one.
// Nullopt when there is none; the index -1 when there are several and none the default.
std::optional<qsizetype> chosen(const QList<DevicePlace> &places, qsizetype axes,
                                const QString &defaultDevice)
{
    // Remembers the last match, which is the one returned when count ends at 1. With places of 2,
    // 1 and 1 axes, asking for one axis gives the default's index if it is named, and otherwise
    // -1, because count is 2.
    std::optional<qsizetype> only;
    int count = 0;
    for (qsizetype i = 0; i < places.size(); ++i) {
        if (places[i].axes.size() != axes)
            continue;
        // The name is compared only among places of the right axis count, and the first match
        // wins. A default that names no such place does not refuse by itself: a single candidate
        // is still taken.
        if (!defaultDevice.isEmpty() && places[i].device == defaultDevice)
            return i;
        ++count;
        only = i;
    }
    if (count > 1)
        return -1;
    return only;
}

// Sums over the whole file, added to by toPosition and turned into notes once each position has
// been accepted.
struct Tally
{
    int otherDevices = 0;
    int properties = 0;
    int withoutFocus = 0;
};

struct Focus
{
    // A reference, so the StageUnits must outlive this object; parse keeps it local to one call.
    const StageUnits &units;
    bool asked = false;
    std::optional<double> here;

    // Reads the drive at the first position that lacks a focus and remembers the answer, a failed
    // one too. So the drive is asked at most once per file, not at all when each position has its
    // focus, and the positions without one share the same Z.
    const std::optional<double> &get()
    {
        if (!asked && units.focusHere)
            here = units.focusHere();
        asked = true;
        return here;
    }
};

// Judges one gathered position and fills *out in stage units. Several candidates without a default
// are refused rather than guessed at, since the wrong choice would move the stage to another
// place.
std::optional<Refusal> toPosition(const PeerPosition &peer, int number, const StageUnits &units,
                                  Focus &focus, Tally *tally, Position *out)
{
    const std::optional<qsizetype> xy = chosen(peer.places, 2, peer.defaultXY);
    if (!xy)
        return Refusal{positionAt(number) + QStringLiteral(" has no XY stage")};
    if (*xy < 0)
        return Refusal{positionAt(number)
                       + QStringLiteral(" has several XY stages and none the default")};
    const std::optional<qsizetype> z = chosen(peer.places, 1, peer.defaultZ);
    // Unlike the XY stage, a missing focus drive is allowed here; only an ambiguous one is
    // refused.
    if (z && *z < 0)
        return Refusal{positionAt(number)
                       + QStringLiteral(" has several focus drives and none the default")};
    // Micrometres divided by the micrometres in one stage unit: with 0.1 per unit, 25 micrometres
    // become 250 units. json multiplies by the same factors.
    out->x = peer.places[*xy].axes[0] / units.xMicrometres;
    out->y = peer.places[*xy].axes[1] / units.yMicrometres;
    if (z) {
        out->z = peer.places[*z].axes[0] / units.zMicrometres;
    } else if (const std::optional<double> &here = focus.get()) {
        // Taken over undivided, unlike the Z from the file: focusHere's answer is used as a stage
        // number already.
        out->z = *here;
        ++tally->withoutFocus;
    } else {
        return Refusal{positionAt(number) + QStringLiteral(" gives no focus, and the focus "
                                                           "drive could not be read")};
    }
    // Finite input can still overflow in the division, or meet a unit of zero, so the results are
    // checked again.
    if (!std::isfinite(out->x) || !std::isfinite(out->y) || !std::isfinite(out->z))
        return Refusal{positionAt(number) + QStringLiteral(" lies beyond the stage's numbers")};
    // Takes off the XY place and, if there was one, the focus place. Four places with both in use
    // leave 2 others.
    tally->otherDevices += int(peer.places.size()) - 1 - (z ? 1 : 0);
    tally->properties += peer.properties;

    // The label the writer gives a position without a name is no name.
    const QString label = PositionList::cleanName(peer.label);
    // The number is part of the test: "pos3" on position 3 leaves the name unset, while "pos3" on
    // position 4 is kept as a real name.
    if (label != QStringLiteral("pos") + QString::number(number))
        out->name = label;
    if (const QString fault = PositionList::nameFault(out->name); !fault.isEmpty())
        return Refusal{positionAt(number) + QStringLiteral(" has a label that ") + fault};
    return std::nullopt;
}

QString plural(int n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// Builds the typed object that scalar and array take apart: type "STRING", member "scalar" and
// value "A1" give {"type": "STRING", "scalar": "A1"}.
QJsonObject mapValue(const char *type, const char *member, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                       {QLatin1String(member), value}};
}

} // namespace

namespace PosFile {

// Goes by the last suffix of the name and does not open the file: "wells.POS" matches,
// "wells.pos.txt" does not.
bool isPosName(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("pos"), Qt::CaseInsensitive) == 0;
}

// A cheap look at the first character that is not blank, after an optional UTF-8 byte order mark.
// An opening brace is enough, so a true answer means JSON is likely, not that parse will accept
// it; empty or blank content gives false.
bool looksLikePos(const QByteArray &content)
{
    const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
    const QByteArray text = (content.startsWith(bom) ? content.mid(bom.size()) : content);
    for (const char c : text) {
        if (c == '{')
            return true;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return false;
}

// Returns either the complete list or a refusal line without records or notes; a file is never
// taken in part. It may read the focus drive through units.focusHere.
PositionFileContent parse(const QByteArray &content, const QString &shownName,
                          const StageUnits &units)
{
    PositionFileContent out;
    // Clears what earlier positions had already added, so that a fault in the last position leaves
    // nothing of the ones before it.
    auto refuse = [&out, &shownName](const QString &why) {
        out.records.clear();
        out.notes.clear();
        out.refusal = PositionFile::refusedLine(shownName, why);
        return out;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("is not a position list: not JSON (") + error.errorString()
                      + QStringLiteral(" at byte ") + QString::number(error.offset)
                      + QLatin1Char(')'));
    if (!doc.isObject())
        return refuse(QStringLiteral("is not a position list: not a JSON object"));
    const QJsonObject root = doc.object();

    QJsonArray positions;
    bool map = false;
    if (root.value(QStringLiteral("format")).toString() == MapFormat) {
        const QJsonValue major = root.value(QStringLiteral("major_version"));
        // The major version must match exactly; the minor version is not looked at.
        if (!major.isDouble() || major.toDouble() != MapMajorVersion)
            return refuse(QStringLiteral("is a property map of major version ")
                          + (major.isDouble() ? NumberText::general(major.toDouble())
                                              : QStringLiteral("(none)"))
                          + QStringLiteral(", which this program does not know"));
        const QJsonObject stagePositions = root.value(QStringLiteral("map"))
                                               .toObject()
                                               .value(QStringLiteral("StagePositions"))
                                               .toObject();
        // A missing or misshapen step on the way down to the array ends as an empty array, which
        // is refused below as holding no positions.
        positions = stagePositions.value(QStringLiteral("array")).toArray();
        map = true;
    } else if (root.value(QStringLiteral("ID")).toString() == OldListId) {
        const QJsonValue version = root.value(QStringLiteral("VERSION"));
        if (!version.isDouble() || version.toDouble() != OldListVersion)
            return refuse(QStringLiteral("is an XY-position list of version ")
                          + (version.isDouble() ? NumberText::general(version.toDouble())
                                                : QStringLiteral("(none)"))
                          + QStringLiteral(", which this program does not know"));
        positions = root.value(QStringLiteral("POSITIONS")).toArray();
    } else {
        return refuse(QStringLiteral("is not a position list of a form this program knows"));
    }
    // Checked before the loop, so an oversized list is refused without judging its positions. The
    // message spells the limit out, so it has to be changed along with MaxCount.
    if (positions.size() > PositionList::MaxCount)
        return refuse(QStringLiteral("holds more than 32767 positions"));
    if (positions.isEmpty())
        return refuse(QStringLiteral("holds no positions"));

    Tally tally;
    // Made outside the loop so that its one reading of the drive serves the whole file.
    Focus focus{units, false, std::nullopt};
    out.records.reserve(positions.size());
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const int number = int(i + 1);
        if (!positions.at(i).isObject())
            return refuse(positionAt(number) + QStringLiteral(" is not a position"));
        // Fresh for each entry: the readers append to its places, so a reused one would carry
        // devices over from the position before.
        PeerPosition peer;
        std::optional<Refusal> refusal = map
                                             ? fromMap(positions.at(i).toObject(), number, &peer)
                                             : fromOldList(positions.at(i).toObject(), number,
                                                           &peer);
        Position p;
        if (!refusal)
            refusal = toPosition(peer, number, units, focus, &tally, &p);
        if (refusal)
            return refuse(refusal->why);
        out.records.append(p);
    }
    // Set only after the whole list was accepted. The records themselves are in stage units by
    // now, as toPosition has divided them.
    out.inMicrometres = true;
    // Skipped when nothing was ignored. Two other devices and one property in a.pos give "Note:
    // ignored in a.pos: 2 positions of other devices, 1 property".
    if (tally.otherDevices > 0 || tally.properties > 0) {
        QStringList parts;
        if (tally.otherDevices > 0)
            parts << plural(tally.otherDevices, "position of another device",
                            "positions of other devices");
        if (tally.properties > 0)
            parts << plural(tally.properties, "property", "properties");
        out.notes << QStringLiteral("Note: ignored in ") + shownName + QStringLiteral(": ")
                         + parts.join(QStringLiteral(", "));
    }
    // A count above zero means that toPosition got a value from focus.get(), so focus.here can be
    // read below without asking again.
    if (tally.withoutFocus > 0) {
        out.notes << QStringLiteral("Note: ")
                         + plural(tally.withoutFocus, "position", "positions")
                         + QStringLiteral(" of ") + shownName
                         + QStringLiteral(" without a focus drive ")
                         + QLatin1String(tally.withoutFocus == 1 ? "takes" : "take")
                         + QStringLiteral(" the focus where it stands (Z:")
                         + NumberText::general(*focus.here) + QLatin1Char(')');
    }
    return out;
}

// Writes each position with two devices, one of two axes and one of a single axis, and names both
// as the defaults, so that chosen finds them by name when the text is read back.
QByteArray json(const QList<Position> &records, const StageUnits &units)
{
    const QString xyStage = QLatin1String(XYStageName);
    const QString zStage = QLatin1String(ZStageName);
    QJsonArray positions;
    int number = 0;
    for (const Position &p : records) {
        // Counted from 1 like the number in parse. The two must agree, or the label given to a
        // nameless position would come back as a real name.
        ++number;
        const QJsonArray places{
            QJsonObject{
                {QStringLiteral("Device"), mapValue("STRING", "scalar", xyStage)},
                {QStringLiteral("Position_um"),
                 mapValue("DOUBLE", "array",
                          QJsonArray{p.x * units.xMicrometres, p.y * units.yMicrometres})},
            },
            QJsonObject{
                {QStringLiteral("Device"), mapValue("STRING", "scalar", zStage)},
                {QStringLiteral("Position_um"),
                 mapValue("DOUBLE", "array", QJsonArray{p.z * units.zMicrometres})},
            },
        };
        positions.append(QJsonObject{
            {QStringLiteral("Label"),
             mapValue("STRING", "scalar", PositionList::shownName(p, number))},
            {QStringLiteral("DefaultXYStage"), mapValue("STRING", "scalar", xyStage)},
            {QStringLiteral("DefaultZStage"), mapValue("STRING", "scalar", zStage)},
            {QStringLiteral("GridRow"), mapValue("INTEGER", "scalar", 0)},
            {QStringLiteral("GridCol"), mapValue("INTEGER", "scalar", 0)},
            {QStringLiteral("Properties"), mapValue("PROPERTY_MAP", "scalar", QJsonObject())},
            {QStringLiteral("DevicePositions"), mapValue("PROPERTY_MAP", "array", places)},
        });
    }
    const QJsonObject root{
        {QStringLiteral("encoding"), QStringLiteral("UTF-8")},
        {QStringLiteral("format"), MapFormat},
        {QStringLiteral("major_version"), MapMajorVersion},
        {QStringLiteral("minor_version"), 0},
        {QStringLiteral("map"),
         QJsonObject{{QStringLiteral("StagePositions"),
                      mapValue("PROPERTY_MAP", "array", positions)}}},
    };
    // The indented form spreads the text over many lines, which write relies on when it splits it.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool write(const QString &path, const QList<Position> &records, const StageUnits &units,
           QString *failure)
{
    QString text = QString::fromUtf8(json(records, units));
    // toJson ends its indented text with a line break, and splitting at that one would add an
    // empty last line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    LineFile file(path);
    // One write of all lines: a full disk leaves an empty file, never a list cut short.
    if (file.create(text.split(QLatin1Char('\n'))))
        return true;
    // The reason is optional: a caller that passes null still learns of the failure from the
    // result.
    if (failure)
        *failure = QStringLiteral("Error: cannot write ") + PositionFile::shownName(path)
                   + QStringLiteral(": ") + file.errorString();
    return false;
}

} // namespace PosFile
