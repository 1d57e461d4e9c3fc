#include "experiment/ExperimentRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {

constexpr int formatVersion = 1;

QJsonValue timeValue(const std::optional<QDateTime> &t)
{
    // Milliseconds since the epoch stay exact in a JSON number.
    return t ? QJsonValue(double(t->toMSecsSinceEpoch())) : QJsonValue();
}

std::optional<QDateTime> timeFrom(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble()));
}

QJsonValue intValue(const std::optional<int> &v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

std::optional<int> intFrom(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    return v.toInt();
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        if (error)
            *error = QStringLiteral("Error: cannot write ") + path + QStringLiteral(": ")
                     + file.errorString();
        return false;
    }
    return true;
}

} // namespace

namespace ExperimentRecord {

QString fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_state.json");
}

QString homeRecordName(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("last_experiment.json"));
}

const QByteArray &PositionsText::of(const QList<Position> &positions)
{
    if (m_made && m_positions == positions)
        return m_text;
    QJsonArray array;
    for (const Position &p : positions)
        array.append(QJsonArray{p.x, p.y, p.z});
    m_text = QJsonDocument(array).toJson(QJsonDocument::Compact);
    m_positions = positions;
    m_made = true;
    return m_text;
}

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
    const QJsonObject root{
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
    };
    // The list goes in as text made once, as the last member of the object.
    PositionsText once;
    const QByteArray &positions = (positionsText ? *positionsText : once).of(saved.positions);
    QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    json.chop(1);
    json += ",\"positions\":";
    json += positions;
    json += '}';
    return json;
}

std::optional<Saved> fromJson(const QByteArray &json, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<Saved> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (!doc.isObject())
        return fail(parse.errorString());
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("version")).toInt() != formatVersion)
        return fail(QStringLiteral("not an experiment state of this program"));

    Saved saved;
    saved.ended = root.value(QStringLiteral("ended")).toBool();
    saved.basePath = root.value(QStringLiteral("basePath")).toString();
    if (saved.basePath.isEmpty())
        return fail(QStringLiteral("no base path"));

    const QJsonObject so = root.value(QStringLiteral("settings")).toObject();
    Settings &s = saved.settings;
    auto text = [&so](const char *key) { return so.value(QLatin1String(key)).toString(); };
    s.dia = so.value(QStringLiteral("dia")).toBool();
    s.epi = so.value(QStringLiteral("epi")).toBool();
    s.diaPeriod = text("diaPeriod");
    s.epiPeriod = text("epiPeriod");
    s.iterations = text("iterations");
    s.experimentName = text("experimentName");
    s.remarks = text("remarks");
    s.subsets = text("subsets");
    s.mediumSwitch = so.value(QStringLiteral("mediumSwitch")).toBool();
    s.medium1Name = text("medium1Name");
    s.medium1Period = text("medium1Period");
    s.medium2Name = text("medium2Name");
    s.medium2Period = text("medium2Period");
    const QJsonArray subsets = so.value(QStringLiteral("switchSubsets")).toArray();
    for (int i = 0; i < 3; ++i)
        s.switchSubset[i] = subsets.at(i).toBool();
    if (!s.dia && !s.epi)
        return fail(QStringLiteral("no channel"));

    const QJsonArray positions = root.value(QStringLiteral("positions")).toArray();
    if (positions.size() > PositionList::MaxCount)
        return fail(QStringLiteral("more than %1 positions").arg(PositionList::MaxCount));
    saved.positions.reserve(positions.size());
    for (const QJsonValue &v : positions) {
        const QJsonArray xyz = v.toArray();
        if (xyz.size() != 3 || !xyz.at(0).isDouble() || !xyz.at(1).isDouble()
            || !xyz.at(2).isDouble())
            return fail(QStringLiteral("a position is not X, Y, Z"));
        saved.positions.append({xyz.at(0).toDouble(), xyz.at(1).toDouble(), xyz.at(2).toDouble()});
    }

    // Counts are whole numbers of an int; anything else is a damaged file.
    auto count = [&root](const char *key) -> std::optional<int> {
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
    if (!iteration || !passesDone || !diaOn || !epiOn || *diaOn > 1 || *epiOn > 1)
        return fail(QStringLiteral("a pass counter is damaged"));
    saved.iteration = *iteration;
    saved.passesDone = *passesDone;
    saved.diaOn = *diaOn;
    saved.epiOn = *epiOn;
    saved.nextAcquTime = timeFrom(root.value(QStringLiteral("nextAcquTime")));
    saved.baseInterval = root.value(QStringLiteral("baseInterval")).toDouble();
    saved.periodRatio = root.value(QStringLiteral("periodRatio")).toDouble();
    saved.cycleCounter = root.value(QStringLiteral("cycleCounter")).toDouble();
    // The step Start accepts: more than 0 s, a year at most.
    constexpr double longestStep = 365.0 * 24 * 3600;
    if (!(saved.baseInterval > 0 && saved.baseInterval <= longestStep)
        || !std::isfinite(saved.periodRatio) || !std::isfinite(saved.cycleCounter))
        return fail(QStringLiteral("the time-lapse step is damaged"));
    saved.initialMedium = intFrom(root.value(QStringLiteral("initialMedium")));
    saved.currentMedium = intFrom(root.value(QStringLiteral("currentMedium")));
    saved.lastSwitchTime = timeFrom(root.value(QStringLiteral("lastSwitchTime")));
    saved.nextSwitchTime = timeFrom(root.value(QStringLiteral("nextSwitchTime")));
    return saved;
}

bool write(const Saved &saved, QString *error, PositionsText *positions)
{
    return writeWhole(fileName(saved.basePath), toJson(saved, positions), error);
}

bool writeHomeRecord(const QString &home, const QString &basePath, QString *error)
{
    const QJsonObject root{{QStringLiteral("basePath"), basePath}};
    return writeWhole(homeRecordName(home), QJsonDocument(root).toJson(), error);
}

std::optional<Saved> readUnended(const QString &home, QString *error)
{
    if (error)
        error->clear();
    QFile record(homeRecordName(home));
    if (!record.exists())
        return std::nullopt;
    auto fail = [error](const QString &path, const QString &why) -> std::optional<Saved> {
        if (error)
            *error = QStringLiteral("Error: cannot read ") + path + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    if (!record.open(QIODevice::ReadOnly))
        return fail(record.fileName(), record.errorString());
    const QString basePath = QJsonDocument::fromJson(record.readAll())
                                 .object()
                                 .value(QStringLiteral("basePath"))
                                 .toString();
    if (basePath.isEmpty())
        return fail(record.fileName(), QStringLiteral("no base path"));
    QFile state(fileName(basePath));
    // An experiment whose folder has gone has nothing left to resume.
    if (!state.exists())
        return std::nullopt;
    // A state file is a few hundred kilobytes at most; a larger one is not ours.
    constexpr qint64 largest = 16 * 1024 * 1024;
    if (state.size() > largest)
        return fail(state.fileName(), QStringLiteral("larger than 16 MB"));
    if (!state.open(QIODevice::ReadOnly))
        return fail(state.fileName(), state.errorString());
    QString why;
    std::optional<Saved> saved = fromJson(state.readAll(), &why);
    if (!saved)
        return fail(state.fileName(), why);
    if (saved->ended)
        return std::nullopt;
    return saved;
}

} // namespace ExperimentRecord
