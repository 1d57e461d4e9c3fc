/*
 * Saves an experiment's state as one JSON file next to its base path, and a small home record
 * naming that base path, so a later start can find a run that did not end and resume it. toJson
 * and fromJson mirror each other, so a member added to one needs its counterpart in the other.
 * readUnended joins the reading steps: the home record gives the base path, that gives the state
 * file, and its content is parsed, then checked for consistency. Failures return false or nullopt
 * with a reason in the optional error string; from readUnended, nullopt with an empty reason means
 * there is nothing to resume.
 */
#include "experiment/ExperimentRecord.h"

#include "common/BoundedFile.h"
#include "common/DateTimeText.h"
#include "common/FileReason.h"
#include "common/TextNumber.h"
#include "microscope/PositionList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Written into each state file and compared for equality on reading, so raising it makes all
// earlier files unreadable. Members added later are instead treated as optional in fromJson.
constexpr int formatVersion = 1;
// The widest span of milliseconds a date-time of the program holds; beyond it the
// conversion to an integer is undefined.
constexpr double farthestMs = 8.64e15;

// An unset time becomes JSON null, which timeFrom reads back as unset, so the distinction survives
// a save and a load.
QJsonValue timeValue(const std::optional<QDateTime> &t)
{
    // Milliseconds since the epoch stay exact in a JSON number.
    return t ? QJsonValue(double(t->toMSecsSinceEpoch())) : QJsonValue();
}

// False for a value that is there but no time: not a number, not whole, out of range.
bool timeFrom(const QJsonValue &v, std::optional<QDateTime> *out)
{
    // Cleared before any test, so a missing or null member is a success with an empty result and
    // not a leftover of the caller's.
    out->reset();
    if (v.isUndefined() || v.isNull())
        return true;
    const double ms = v.toDouble();
    if (!v.isDouble() || !(std::fabs(ms) <= farthestMs) || ms != std::floor(ms))
        return false;
    *out = QDateTime::fromMSecsSinceEpoch(qint64(ms));
    return out->value().isValid();
}

// Null stands for an unset number, the form mediumFrom and the passBegun check in fromJson take as
// absent.
QJsonValue intValue(const std::optional<int> &v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

// A medium number, 1 or 2; false for a value that is there but neither.
bool mediumFrom(const QJsonValue &v, std::optional<int> *out)
{
    out->reset();
    if (v.isUndefined() || v.isNull())
        return true;
    // Compared as a double and not through toInt, so a fraction such as 1.5 is refused on its own
    // value.
    if (!v.isDouble() || (v.toDouble() != 1 && v.toDouble() != 2))
        return false;
    *out = v.toInt();
    return true;
}

// [X, Y, Z], and the name fourth when there is one.
QJsonArray positionArray(const Position &p)
{
    // An unnamed position keeps three elements. An empty fourth one must not be written, because
    // positionsFrom refuses an empty name as damaged.
    QJsonArray xyz{p.x, p.y, p.z};
    if (!p.name.isEmpty())
        xyz.append(p.name);
    return xyz;
}

// Keeps the order of the list and any duplicates. An empty list gives [], which reads back as an
// empty list.
QJsonArray positionsArray(const QList<Position> &positions)
{
    QJsonArray array;
    for (const Position &p : positions)
        array.append(positionArray(p));
    return array;
}

// The records of a JSON list of [X, Y, Z] or [X, Y, Z, name]; the reason in why when
// it is not one.
std::optional<QList<Position>> positionsFrom(const QJsonValue &v, QString *why)
{
    // A missing or null list counts as no positions and is a success; only a value of another kind
    // or a bad entry gives nullopt. One bad entry rejects the whole list, so callers do not get a
    // shortened one.
    QList<Position> out;
    if (v.isUndefined() || v.isNull())
        return out;
    if (!v.isArray()) {
        *why = QStringLiteral("the positions are not a list");
        return std::nullopt;
    }
    const QJsonArray positions = v.toArray();
    // Tested before the reserve and the loop, so an oversized list costs no further memory or work
    // here. Exactly MaxCount positions are still accepted.
    if (positions.size() > PositionList::MaxCount) {
        *why = QStringLiteral("more than ") + QString::number(PositionList::MaxCount)
               + QStringLiteral(" positions");
        return std::nullopt;
    }
    out.reserve(positions.size());
    for (const QJsonValue &p : positions) {
        // An entry that is no array converts to an empty one, so the size test below refuses it
        // without a check of its own.
        const QJsonArray xyz = p.toArray();
        if ((xyz.size() != 3 && xyz.size() != 4) || !xyz.at(0).isDouble()
            || !xyz.at(1).isDouble() || !xyz.at(2).isDouble()) {
            *why = QStringLiteral("a position is not X, Y, Z");
            return std::nullopt;
        }
        // With three elements, index 3 is past the end and yields an undefined value, whose text
        // is empty: the position simply has no name.
        const QString name = xyz.at(3).toString();
        // A stored name must already be in the form cleanName gives; one that cleaning would
        // change is refused, not repaired. So [1,2,3] is accepted without a name, while [1,2,3,""]
        // and [1,2,3,7] are both damaged.
        if (xyz.size() == 4
            && (!xyz.at(3).isString() || name.isEmpty() || name != PositionList::cleanName(name)
                || !PositionList::nameFault(name).isEmpty())) {
            *why = QStringLiteral("a position's name is damaged");
            return std::nullopt;
        }
        out.append({xyz.at(0).toDouble(), xyz.at(1).toDouble(), xyz.at(2).toDouble(), name});
    }
    return out;
}

// Replaces the file at path as a whole or leaves it as it was. QSaveFile collects the bytes in a
// temporary file and commit puts that in place of the old one, so an interrupted save does not
// leave half a state behind.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // Each step runs only if the one before it succeeded. A short write counts as a failure, and
    // leaving without a commit discards the temporary file. The result of commit has to be tested
    // as well, since errors can first show up there.
    if (!opened || file.write(bytes) != bytes.size() || !file.commit()) {
        QString reason = FileReason::of(file);
#ifdef Q_OS_UNIX
        // A save that cannot make its temporary file says the existing one "is not
        // writable", whatever the cause: a read-only disk, a folder closed to this user.
        if (!opened
            && ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0)
            reason = FileReason::ofErrno(errno);
#endif
        if (error)
            *error = QStringLiteral("Error: cannot write ") + path + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

// A base path as the program writes one: absolute, without "." or ".." steps, without
// control characters, naming a file in its folder.
QString basePathFault(const QString &basePath)
{
    // The result is the fault in words, and an empty string means the path is acceptable;
    // readHomeRecord tests it with isEmpty().
    if (basePath.isEmpty())
        return QStringLiteral("no base path");
    // Refuses the codes below 0x20, which include tab and line feed, and 0x7f. Spaces and letters
    // beyond ASCII pass.
    for (const QChar c : basePath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("the base path holds a control character");
    }
    // cleanPath must leave the text unchanged. "/data/a/../run" would become "/data/run" and
    // "/data/run/" would lose its last slash, so both are refused. The root "/" is unchanged by
    // cleaning but has no file name, which the last test catches.
    if (!QDir::isAbsolutePath(basePath) || QDir::cleanPath(basePath) != basePath
        || QFileInfo(basePath).fileName().isEmpty())
        return QStringLiteral("the base path is not a plain absolute path");
    return {};
}

} // namespace

namespace ExperimentRecord {

// The suffix extends the last part of the base path and adds no folder: "/data/run" gives
// "/data/run_state.json". Writing and reading both take the name from here, so they cannot drift
// apart.
QString fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_state.json");
}

// The name is fixed, so a home folder holds one record and each new one replaces the last.
QString homeRecordName(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("last_experiment.json"));
}

// Makes the JSON text of the list once and hands it out again while the list stays equal. The
// reference points into this object: it must not outlive it, and a later call with a different
// list changes the text behind it.
const QByteArray &PositionsText::of(const QList<Position> &positions)
{
    // m_made sets a fresh object apart from one that has already handled an empty list. Without
    // it, a first call with no positions would match the empty m_positions and return empty text
    // in place of [], which would break the JSON built in toJson.
    if (m_made && m_positions == positions)
        return m_text;
    m_text = QJsonDocument(positionsArray(positions)).toJson(QJsonDocument::Compact);
    m_positions = positions;
    m_made = true;
    return m_text;
}

// Builds everything but the main position list as a JSON object, then adds that list as ready-made
// text. A caller that saves repeatedly can pass the same PositionsText each time to skip
// converting an unchanged list; with a null pointer the text is made for this call alone.
QByteArray toJson(const Saved &saved, PositionsText *positionsText)
{
    const Settings &s = saved.settings;
    QJsonObject settings{
        {QStringLiteral("dia"), s.dia},
        {QStringLiteral("epi"), s.epi},
        {QStringLiteral("diaPeriod"), s.diaPeriod},
        {QStringLiteral("epiPeriod"), s.epiPeriod},
        {QStringLiteral("iterations"), s.iterations},
        {QStringLiteral("experimentName"), s.experimentName},
        {QStringLiteral("remarks"), s.remarks},
        {QStringLiteral("subsets"), s.subsets},
        {QStringLiteral("mediumSwitch"), s.mediumSwitch},
        {QStringLiteral("medium1Name"), s.medium1Name},
        {QStringLiteral("medium1Period"), s.medium1Period},
        {QStringLiteral("medium2Name"), s.medium2Name},
        {QStringLiteral("medium2Period"), s.medium2Period},
        {QStringLiteral("switchSubsets"),
         QJsonArray{s.switchSubset[0], s.switchSubset[1], s.switchSubset[2]}},
    };
    // Unset single values are written as null, but the unset groups further down (stage, valves,
    // camera, pause) are left out altogether. fromJson relies on this when it asks whether the
    // group's key is there.
    QJsonObject root{
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("ended"), saved.ended},
        {QStringLiteral("basePath"), saved.basePath},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("iteration"), saved.iteration},
        {QStringLiteral("passesDone"), saved.passesDone},
        {QStringLiteral("nextAcquTime"), timeValue(saved.nextAcquTime)},
        {QStringLiteral("baseInterval"), saved.baseInterval},
        {QStringLiteral("periodRatio"), saved.periodRatio},
        {QStringLiteral("cycleCounter"), saved.cycleCounter},
        {QStringLiteral("diaOn"), saved.diaOn},
        {QStringLiteral("epiOn"), saved.epiOn},
        {QStringLiteral("initialMedium"), intValue(saved.initialMedium)},
        {QStringLiteral("currentMedium"), intValue(saved.currentMedium)},
        {QStringLiteral("lastSwitchTime"), timeValue(saved.lastSwitchTime)},
        {QStringLiteral("nextSwitchTime"), timeValue(saved.nextSwitchTime)},
        {QStringLiteral("startedAt"), timeValue(saved.startedAt)},
        {QStringLiteral("passBegun"), intValue(saved.passBegun)},
    };
    if (saved.stage) {
        QJsonArray subsets;
        // The positions of a subset are part of the object itself and are converted on each call;
        // the cached text covers only the main list.
        for (const SubsetSnapshot &sub : saved.stage->subsets) {
            subsets.append(QJsonObject{
                {QStringLiteral("slot"), sub.slot},
                {QStringLiteral("positions"), positionsArray(sub.records)},
                {QStringLiteral("ranges"),
                 QJsonArray{sub.rowFrom, sub.rowTo, sub.columnFrom, sub.columnTo}},
            });
        }
        // Every setting the pass reads comes back with a resume: a field added to the
        // stage's settings and not written here fails to compile.
        const auto &[zDrive, xSpeed, ySpeed, autofocus, filterBlock, nosepiece, lightPath, lens,
                     subsetList] = *saved.stage;
        // Unpacked separately because the binding above names autofocus only as a whole; this
        // extends the same compile-time check to its own fields.
        const auto &[autofocusOn, autofocusRange, autofocusImages, autofocusMaxDrift] =
            autofocus;
        // The binding has to name each field of the structure, this one too, but the subsets were
        // already written from the array filled above.
        Q_UNUSED(subsetList);
        root.insert(QStringLiteral("stage"),
                    QJsonObject{{QStringLiteral("zDrive"), zDrive},
                                {QStringLiteral("xSpeed"), xSpeed},
                                {QStringLiteral("ySpeed"), ySpeed},
                                {QStringLiteral("autofocus"),
                                 QJsonObject{{QStringLiteral("on"), autofocusOn},
                                             {QStringLiteral("range"), autofocusRange},
                                             {QStringLiteral("images"), autofocusImages},
                                             {QStringLiteral("maxDrift"), autofocusMaxDrift}}},
                                {QStringLiteral("filterBlock"), filterBlock},
                                {QStringLiteral("nosepiece"), nosepiece},
                                {QStringLiteral("lightPath"), lightPath},
                                {QStringLiteral("lens"), lens},
                                {QStringLiteral("subsets"), subsets}});
    }
    if (saved.valves) {
        root.insert(QStringLiteral("valves"),
                    QJsonObject{{QStringLiteral("port"), saved.valves->port},
                                {QStringLiteral("enabled"), saved.valves->enabled}});
    }
    if (saved.camera) {
        // One function serves both channels, so dia and epi get the same members, as the channel
        // reader in fromJson expects.
        auto channel = [](const CameraChannelBoxes &b) {
            // A field added to a channel's settings and not written here fails to compile.
            const auto &[exposure, shutterDelay, hbin, vbin, emGainOn, emGain, emType] = b;
            return QJsonObject{{QStringLiteral("exposure"), exposure},
                               {QStringLiteral("shutterDelay"), shutterDelay},
                               {QStringLiteral("hbin"), hbin},
                               {QStringLiteral("vbin"), vbin},
                               {QStringLiteral("emGainOn"), emGainOn},
                               {QStringLiteral("emGain"), emGain},
                               {QStringLiteral("emType"), emType}};
        };
        root.insert(QStringLiteral("camera"),
                    QJsonObject{{QStringLiteral("dia"), channel(saved.camera->dia)},
                                {QStringLiteral("epi"), channel(saved.camera->epi)}});
    }
    if (saved.pause) {
        root.insert(QStringLiteral("pause"),
                    QJsonObject{{QStringLiteral("since"), timeValue(saved.pause->since)},
                                {QStringLiteral("pass"), saved.pause->pass},
                                {QStringLiteral("position"), saved.pause->position},
                                {QStringLiteral("holdMedium"), saved.pause->holdMedium}});
    }
    // The list goes in as text made once, as the last member of the object.
    PositionsText once;
    // Refers into the caller's object or into the local one. Both live until the text has been
    // appended, so no copy is needed.
    const QByteArray &positions = (positionsText ? *positionsText : once).of(saved.positions);
    QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // Drops the closing brace so that one more member can follow, and the brace is put back at the
    // end. In short form, {"version":1} becomes {"version":1,"positions":[[1,2,3]]}. The comma is
    // right because root holds at least the version, and root must not get a "positions" member of
    // its own or the key would appear twice.
    json.chop(1);
    json += ",\"positions\":";
    json += positions;
    json += '}';
    return json;
}

// Checks members one after another and stops at the first fault, so a result is returned only when
// all of them passed. Kinds and ranges of single members are judged here; whether the counters and
// times fit together is left to implausible.
std::optional<Saved> fromJson(const QByteArray &json, QString *error)
{
    QString why;
    // Lets each check report and leave in one statement. The caller may pass a null error when the
    // reason does not matter.
    auto fail = [error](const QString &reason) -> std::optional<Saved> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (") + parse.errorString()
                    + QStringLiteral(" at byte ") + QString::number(parse.offset)
                    + QStringLiteral(")"));
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    // A missing version, or one that is no number, reads as 0 and is refused along with other
    // versions.
    if (root.value(QStringLiteral("version")).toInt() != formatVersion)
        return fail(QStringLiteral("not an experiment state of this program"));

    // A member of the wrong kind is a damaged file, not a default: a run resumed with
    // a box that silently read as empty is not the run that died.
    auto text = [&why](const QJsonObject &o, const char *key, QString *out) {
        // A missing or null member is a success that leaves the target untouched, so whatever
        // default the caller put there stands. The same holds for flag and object below; why is
        // filled only when they return false.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isString()) {
            why = QLatin1String(key) + QStringLiteral(" is not text");
            return false;
        }
        *out = v.toString();
        return true;
    };
    auto flag = [&why](const QJsonObject &o, const char *key, bool *out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        // There is no conversion between kinds: a 1 or the text "true" is refused.
        if (!v.isBool()) {
            why = QLatin1String(key) + QStringLiteral(" is not true or false");
            return false;
        }
        *out = v.toBool();
        return true;
    };
    // When the member is absent the target stays an empty object. Reads of its members then find
    // nothing and keep their defaults, so callers need no branch for a missing group.
    auto object = [&why](const QJsonObject &o, const char *key, QJsonObject *out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isObject()) {
            why = QLatin1String(key) + QStringLiteral(" is not an object");
            return false;
        }
        *out = v.toObject();
        return true;
    };

    Saved saved;
    if (!flag(root, "ended", &saved.ended) || !text(root, "basePath", &saved.basePath))
        return fail(why);
    // Required, because the name of the state file is built from it when the run is saved again.
    if (saved.basePath.isEmpty())
        return fail(QStringLiteral("no base path"));

    QJsonObject so;
    if (!object(root, "settings", &so))
        return fail(why);
    Settings &s = saved.settings;
    // The chain stops at the first failure, so why names the member that caused it.
    const bool settingsRead =
        flag(so, "dia", &s.dia) && flag(so, "epi", &s.epi) && text(so, "diaPeriod", &s.diaPeriod)
        && text(so, "epiPeriod", &s.epiPeriod) && text(so, "iterations", &s.iterations)
        && text(so, "experimentName", &s.experimentName) && text(so, "remarks", &s.remarks)
        && text(so, "subsets", &s.subsets) && flag(so, "mediumSwitch", &s.mediumSwitch)
        && text(so, "medium1Name", &s.medium1Name) && text(so, "medium1Period", &s.medium1Period)
        && text(so, "medium2Name", &s.medium2Name) && text(so, "medium2Period", &s.medium2Period);
    if (!settingsRead)
        return fail(why);
    const QJsonValue subsetsValue = so.value(QStringLiteral("switchSubsets"));
    if (!subsetsValue.isUndefined() && !subsetsValue.isArray())
        return fail(QStringLiteral("switchSubsets is not a list"));
    const QJsonArray subsets = subsetsValue.toArray();
    // A short list is filled up with false, since an index past the end yields an undefined value:
    // [true] gives true, false, false. Entries after the third are not looked at.
    for (int i = 0; i < 3; ++i) {
        if (i < subsets.size() && !subsets.at(i).isBool())
            return fail(QStringLiteral("switchSubsets is not true or false"));
        s.switchSubset[i] = subsets.at(i).toBool();
    }
    // At least one channel must be on for the state to be accepted.
    if (!s.dia && !s.epi)
        return fail(QStringLiteral("no channel"));

    std::optional<QList<Position>> positions =
        positionsFrom(root.value(QStringLiteral("positions")), &why);
    if (!positions)
        return fail(why);
    saved.positions = std::move(*positions);

    // Counts are whole numbers of an int; anything else is a damaged file.
    auto count = [&root](const char *key) -> std::optional<int> {
        // The default of -1 makes a missing member fail, so a counter read this way is mandatory.
        // The limits are tested on the double before the cast to int: 3 is accepted, while 2.5, -1
        // and 3000000000 are not.
        const QJsonValue v = root.value(QLatin1String(key));
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > std::numeric_limits<int>::max() || d != std::floor(d))
            return std::nullopt;
        return int(d);
    };
    const auto iteration = count("iteration");
    const auto passesDone = count("passesDone");
    const auto diaOn = count("diaOn");
    const auto epiOn = count("epiOn");
    // The two channel values are kept as numbers but may only be 0 or 1; the passes have no upper
    // limit here beyond that of an int.
    if (!iteration || !passesDone || !diaOn || !epiOn || *diaOn > 1 || *epiOn > 1)
        return fail(QStringLiteral("a pass counter is damaged"));
    saved.iteration = *iteration;
    saved.passesDone = *passesDone;
    saved.diaOn = *diaOn;
    saved.epiOn = *epiOn;
    const QJsonValue begun = root.value(QStringLiteral("passBegun"));
    // The presence test comes first because count returns nullopt for a missing member and for a
    // damaged one alike, and only the latter is an error here.
    if (!begun.isUndefined() && !begun.isNull()) {
        saved.passBegun = count("passBegun");
        if (!saved.passBegun)
            return fail(QStringLiteral("a pass counter is damaged"));
    }
    const bool timesRead =
        timeFrom(root.value(QStringLiteral("nextAcquTime")), &saved.nextAcquTime)
        && timeFrom(root.value(QStringLiteral("lastSwitchTime")), &saved.lastSwitchTime)
        && timeFrom(root.value(QStringLiteral("nextSwitchTime")), &saved.nextSwitchTime)
        && timeFrom(root.value(QStringLiteral("startedAt")), &saved.startedAt);
    if (!timesRead)
        return fail(QStringLiteral("a time is damaged"));
    const QJsonValue interval = root.value(QStringLiteral("baseInterval"));
    const QJsonValue ratio = root.value(QStringLiteral("periodRatio"));
    const QJsonValue cycle = root.value(QStringLiteral("cycleCounter"));
    // A missing value becomes 0 here. For the ratio and the cycle counter that is the accepted
    // default; for the interval the isDouble test below still refuses it.
    saved.baseInterval = interval.toDouble();
    saved.periodRatio = ratio.toDouble();
    saved.cycleCounter = cycle.toDouble();
    // The step Start accepts: more than 0 s, a year at most. The ratio and the cycle
    // counter of the channel schedule count passes, which an int bounds.
    constexpr double longestStep = 365.0 * 24 * 3600;
    constexpr double mostPasses = std::numeric_limits<int>::max();
    // The interval is mandatory, above 0 and at most 365 * 24 * 3600 = 31536000 seconds. The other
    // two may be missing but not of another kind, and may be negative within the bound. Written as
    // negated comparisons, the limits also refuse NaN.
    if (!interval.isDouble() || !(saved.baseInterval > 0 && saved.baseInterval <= longestStep)
        || (!ratio.isUndefined() && !ratio.isDouble())
        || (!cycle.isUndefined() && !cycle.isDouble())
        || !(std::fabs(saved.periodRatio) <= mostPasses)
        || !(std::fabs(saved.cycleCounter) <= mostPasses))
        return fail(QStringLiteral("the time-lapse step is damaged"));
    if (!mediumFrom(root.value(QStringLiteral("initialMedium")), &saved.initialMedium)
        || !mediumFrom(root.value(QStringLiteral("currentMedium")), &saved.currentMedium))
        return fail(QStringLiteral("a medium is neither 1 nor 2"));

    QJsonObject stage;
    if (!object(root, "stage", &stage))
        return fail(why);
    // An absent stage leaves saved.stage unset, which is different from a stage with default
    // settings; the empty object alone would not tell them apart.
    if (root.contains(QStringLiteral("stage"))) {
        StageSettings st;
        if (!flag(stage, "zDrive", &st.zDrive) || !text(stage, "xSpeed", &st.xSpeed)
            || !text(stage, "ySpeed", &st.ySpeed))
            return fail(why);
        // Written since a resume takes up every setting of the pass; a file of before
        // holds only the Z drive option, the speeds and the subsets.
        QJsonObject autofocus;
        if (!object(stage, "autofocus", &autofocus))
            return fail(why);
        // Tells later users of the state whether the file held the full stage settings or only the
        // older, smaller set.
        saved.stageWhole = stage.contains(QStringLiteral("autofocus"));
        // Kept since the focus's drift is bounded; before, the bound's default held.
        if (saved.stageWhole && !autofocus.contains(QStringLiteral("maxDrift")))
            st.autofocus.maxDrift = QStringLiteral("50");
        if (!flag(autofocus, "on", &st.autofocus.on) || !text(autofocus, "range", &st.autofocus.range)
            || !text(autofocus, "images", &st.autofocus.images)
            || !text(autofocus, "maxDrift", &st.autofocus.maxDrift)
            || !text(stage, "filterBlock", &st.filterBlock)
            || !text(stage, "nosepiece", &st.nosepiece)
            || !text(stage, "lightPath", &st.lightPath) || !text(stage, "lens", &st.lens))
            return fail(why);
        const QJsonValue list = stage.value(QStringLiteral("subsets"));
        if (!list.isUndefined() && !list.isArray())
            return fail(QStringLiteral("the subsets are not a list"));
        for (const QJsonValue &v : list.toArray()) {
            const QJsonObject o = v.toObject();
            SubsetSnapshot sub;
            // Read as a double so that a slot of 1.5 is refused and not rounded. A missing slot
            // gives 0, which is refused too.
            const double slot = o.value(QStringLiteral("slot")).toDouble();
            const QJsonArray ranges = o.value(QStringLiteral("ranges")).toArray();
            // The size is tested before the append, so three subsets already stored means this one
            // would be the fourth. An entry that is no object, or one without exactly four range
            // values, rejects the whole state.
            if (!v.isObject() || (slot != 1 && slot != 2 && slot != 3) || ranges.size() != 4
                || st.subsets.size() >= 3)
                return fail(QStringLiteral("a position subset is damaged"));
            sub.slot = int(slot);
            std::optional<QList<Position>> records =
                positionsFrom(o.value(QStringLiteral("positions")), &why);
            if (!records)
                return fail(why);
            sub.records = std::move(*records);
            // The order must match the "ranges" array written by toJson: rows from and to, then
            // columns from and to. A swap on one side would exchange the limits without any error.
            double *range[4] = {&sub.rowFrom, &sub.rowTo, &sub.columnFrom, &sub.columnTo};
            for (int i = 0; i < 4; ++i) {
                if (!ranges.at(i).isDouble())
                    return fail(QStringLiteral("a position subset is damaged"));
                *range[i] = ranges.at(i).toDouble();
            }
            st.subsets.append(sub);
        }
        saved.stage = st;
    }
    QJsonObject valves;
    if (!object(root, "valves", &valves))
        return fail(why);
    if (root.contains(QStringLiteral("valves"))) {
        ValveSettings v;
        if (!text(valves, "port", &v.port) || !flag(valves, "enabled", &v.enabled))
            return fail(why);
        saved.valves = v;
    }
    QJsonObject camera;
    if (!object(root, "camera", &camera))
        return fail(why);
    if (root.contains(QStringLiteral("camera"))) {
        CameraSettings c;
        // Stricter than the other groups: once there is a camera section, both channels must be in
        // it. Single members within a channel may still be missing and keep their defaults.
        auto channel = [&](const char *key, CameraChannelBoxes *b) {
            QJsonObject o;
            if (!object(camera, key, &o) || !camera.contains(QLatin1String(key)))
                return false;
            return text(o, "exposure", &b->exposure) && text(o, "shutterDelay", &b->shutterDelay)
                   && text(o, "hbin", &b->hbin) && text(o, "vbin", &b->vbin)
                   && flag(o, "emGainOn", &b->emGainOn) && text(o, "emGain", &b->emGain)
                   && text(o, "emType", &b->emType);
        };
        // why is still empty at this point unless a reader has just filled it, as each earlier
        // failure returned. It stays empty when a channel is missing altogether, and the general
        // message is used then.
        if (!channel("dia", &c.dia) || !channel("epi", &c.epi))
            return fail(why.isEmpty() ? QStringLiteral("the camera settings are damaged") : why);
        saved.camera = c;
    }
    QJsonObject pause;
    if (!object(root, "pause", &pause))
        return fail(why);
    if (root.contains(QStringLiteral("pause"))) {
        Pause p;
        std::optional<QDateTime> since;
        // timeFrom accepts a missing time, but a pause must have its beginning, so since is also
        // tested for a value below.
        const bool sinceOk = timeFrom(pause.value(QStringLiteral("since")), &since);
        const double pass = pause.value(QStringLiteral("pass")).toDouble(-1);
        const double position = pause.value(QStringLiteral("position")).toDouble(-1);
        // Passes count from 0 and positions from 1 up to MaxCount. The default of -1 given above
        // makes a missing number fall outside both ranges. The whole-number tests and the limits
        // come before the casts to int.
        if (!sinceOk || !since || !(pass >= 0 && pass <= mostPasses) || pass != std::floor(pass)
            || !(position >= 1 && position <= PositionList::MaxCount)
            || position != std::floor(position) || !flag(pause, "holdMedium", &p.holdMedium))
            return fail(QStringLiteral("the pause is damaged"));
        p.since = *since;
        p.pass = int(pass);
        p.position = int(position);
        saved.pause = p;
    }
    return saved;
}

// Takes only the main position list from a state file. The other members are not checked, so it
// can give the positions of a file that fromJson refuses. On success error is left as it was, so
// the caller must go by the result and not by the text.
std::optional<QList<Position>> positionsIn(const QByteArray &json, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    QString why;
    if (parse.error != QJsonParseError::NoError || !doc.isObject()
        || doc.object().value(QStringLiteral("version")).toInt() != formatVersion)
        why = QStringLiteral("not an experiment state of this program");
    std::optional<QList<Position>> positions;
    // Skipped when the document was refused, which leaves positions unset; both kinds of failure
    // then end in the same report below.
    if (why.isEmpty())
        positions = positionsFrom(doc.object().value(QStringLiteral("positions")), &why);
    if (!positions && error)
        *error = why;
    return positions;
}

// Returns the contradiction in words, or an empty string when the state is consistent. It compares
// members with each other and with the given time, and expects a state whose single values
// fromJson has already accepted.
QString implausible(const Saved &saved, const QDateTime &now)
{
    // The end test reads the Iterations box as its leading number, after the pass: no
    // run counts passes beyond it (one pass at least), nor beyond an int with room for
    // the next pass.
    const double iterations = TextNumber::numericValue(saved.settings.iterations);
    // A value of 7.9 allows 7 passes, and 0 still allows 1. The upper limit keeps passesDone + 1
    // in the test below from overflowing an int.
    const double most = std::min(std::floor(std::max(iterations, 1.0)),
                                 double(std::numeric_limits<int>::max() - 2));
    // Without a recorded begin, no pass beyond the finished ones is taken to be under way.
    const int begun = saved.passBegun.value_or(saved.passesDone);
    // At most one pass can be begun and not done. With 4 passes done, begun may be 4 or 5 and
    // iteration at most 5; a begun of 3 or 6 is refused. The test of passesDone against most
    // stands first because the sums after it rely on that limit.
    if (!(saved.passesDone <= most) || !(begun <= most) || begun < saved.passesDone
        || begun > saved.passesDone + 1 || saved.iteration > saved.passesDone + 1)
        return QStringLiteral("the pass counters are beyond the iterations (")
               + QString::number(saved.passesDone) + QStringLiteral(" passes done of ")
               + saved.settings.iterations + QStringLiteral(")");
    // Every time of a run lies between its start and a year after its last pass (the
    // longest step and medium period); without a known start, the present stands in.
    const QDateTime earliest = saved.startedAt ? *saved.startedAt : QDateTime();
    // Counted from the later of the two times, so a clock that now lies before the start does not
    // cut off valid times. A start two days ahead of now puts the limit 368 days after now.
    const QDateTime latest = std::max(now, earliest.isValid() ? earliest : now)
                                 .addDays(366);
    // startedAt is not in the list since it is itself the lower limit; unset times are passed
    // over.
    for (const auto &t : {saved.nextAcquTime, saved.lastSwitchTime, saved.nextSwitchTime}) {
        if (!t)
            continue;
        // One second of slack is given at the lower end: a time half a second before the start
        // passes, one two seconds before it does not. Without a known start only the upper limit
        // applies.
        if ((earliest.isValid() && *t < earliest.addSecs(-1)) || *t > latest)
            return QStringLiteral("a time lies outside the experiment (")
                   + DateTimeText::dateAndTime(*t) + QStringLiteral(")");
    }
    return {};
}

// The target follows from saved.basePath alone. Handing over the same positions object at each
// save avoids converting an unchanged list again.
bool write(const Saved &saved, QString *error, PositionsText *positions)
{
    return writeWhole(fileName(saved.basePath), toJson(saved, positions), error);
}

// Stores the path as given, without a check. It must be absolute and in its cleaned form, since
// readHomeRecord refuses anything else and the run would then not be found.
bool writeHomeRecord(const QString &home, const QString &basePath, QString *error)
{
    const QJsonObject root{{QStringLiteral("basePath"), basePath}};
    return writeWhole(homeRecordName(home), QJsonDocument(root).toJson(), error);
}

std::optional<QString> readHomeRecord(const QString &home, QString *error)
{
    // Cleared first so that the caller can tell two empty results apart: with no text there is no
    // record, with text there is one that cannot be used.
    if (error)
        error->clear();
    const QString recordName = homeRecordName(home);
    auto fail = [error, &recordName](const QString &why) -> std::optional<QString> {
        if (error)
            *error = BoundedFile::failureLine(recordName, why);
        return std::nullopt;
    };
    const BoundedFile::Content record = BoundedFile::read(recordName, MaxHomeRecordBytes);
    // Having no record is the ordinary case of a home without an experiment, so it is not reported
    // as an error.
    if (record.outcome == BoundedFile::Outcome::Missing)
        return std::nullopt;
    if (!record.ok())
        return fail(record.reason);
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(record.bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (") + parse.errorString() + QStringLiteral(")"));
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonValue baseValue = doc.object().value(QStringLiteral("basePath"));
    // A missing member passes this test, turns into an empty path and is then refused by
    // basePathFault as "no base path".
    if (!baseValue.isUndefined() && !baseValue.isString())
        return fail(QStringLiteral("basePath is not text"));
    const QString basePath = baseValue.toString();
    if (const QString fault = basePathFault(basePath); !fault.isEmpty())
        return fail(fault);
    return basePath;
}

// Gives the run to resume, if there is one. No home record, no state file or an ended run all
// return nullopt with an empty error; a record or state that is there but unusable returns nullopt
// with the reason and the name of the file.
std::optional<Saved> readUnended(const QString &home, const QDateTime &now, QString *error)
{
    if (error)
        error->clear();
    auto fail = [error](const QString &path, const QString &why) -> std::optional<Saved> {
        if (error)
            *error = BoundedFile::failureLine(path, why);
        return std::nullopt;
    };
    const QString recordName = homeRecordName(home);
    const std::optional<QString> named = readHomeRecord(home, error);
    // readHomeRecord has already set error, or left it empty when there is no record, so it is
    // passed on unchanged.
    if (!named)
        return std::nullopt;
    const QString &basePath = *named;

    const QString stateName = fileName(basePath);
    const BoundedFile::Content state = BoundedFile::read(stateName, MaxStateBytes);
    // An experiment whose folder has gone has nothing left to resume.
    if (state.outcome == BoundedFile::Outcome::Missing)
        return std::nullopt;
    if (!state.ok())
        return fail(stateName, state.reason);
    QString why;
    std::optional<Saved> saved = fromJson(state.bytes, &why);
    if (!saved)
        return fail(stateName, why);
    // Comes before the comparisons below, so an ended run is passed over quietly even if its path
    // or counters would not hold up.
    if (saved->ended)
        return std::nullopt;
    // The home record says where the run is; a state file naming another place would
    // write its images and records there.
    if (saved->basePath != basePath)
        return fail(stateName, QStringLiteral("it names another base path than ") + recordName);
    // Done last, on a state known to be unended and to belong to this base path; why is still
    // empty from the successful parse.
    why = implausible(*saved, now);
    if (!why.isEmpty())
        return fail(stateName, why);
    return saved;
}

// Uses the present moment as the reference. UTC does not conflict with the times read from the
// file, because QDateTime compares instants whatever their zone.
std::optional<Saved> readUnended(const QString &home, QString *error)
{
    return readUnended(home, QDateTime::currentDateTimeUtc(), error);
}

} // namespace ExperimentRecord
