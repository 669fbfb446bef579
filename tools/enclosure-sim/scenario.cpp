/*
 * Turns a JSON scenario file into a Scenario and builds from it the text an enclosure answers to
 * each status command. loadScenario() reads the file and hands the object to parse(), whose
 * helpers fetch one kind of value each. A wrong type or a missing field throws BadScenario, which
 * loadScenario() turns into its error text; an unknown key is only collected as a warning.
 * Afterwards replyTo() works from the stored values alone and does not touch the file again.
 */
#include "scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <stdexcept>

namespace XeloSim {
namespace {

// Stays within this file: the helpers throw it and loadScenario() catches it. The text is held as
// UTF-8, which the handler there must decode the same way.
struct BadScenario : std::runtime_error
{
    explicit BadScenario(const QString &what) : std::runtime_error(what.toStdString()) {}
};

// Strings as they are; numbers without a needless ".0", so counts may be written as numbers.
QString text(const QJsonValue &v, const QString &where)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // A value that survives the trip through an integer is whole: 3.0 becomes "3", while 2.5
        // fails the comparison and stays "2.5".
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        // Keeps six significant digits, so 3.1234567 becomes "3.12346". A value that needs more
        // has to be written as a string in the file.
        return QString::number(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        throw BadScenario(QStringLiteral("%1: expected a text or a number").arg(where));
    }
}

// The fallback serves an absent key only; a key present with null or a text is an error.
int integer(const QJsonObject &o, const QString &key, int fallback)
{
    if (!o.contains(key))
        return fallback;
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        throw BadScenario(QStringLiteral("\"%1\": expected a number").arg(key));
    return v.toInt();
}

// Goes through text(), so a password written as the number 1234 is read as "1234". A null, a list
// or an object throws.
QString string(const QJsonObject &o, const QString &key, const QString &fallback)
{
    return o.contains(key) ? text(o.value(key), QStringLiteral("\"%1\"").arg(key)) : fallback;
}

bool boolean(const QJsonObject &o, const QString &key, bool fallback)
{
    if (!o.contains(key))
        return fallback;
    if (!o.value(key).isBool())
        throw BadScenario(QStringLiteral("\"%1\": expected true or false").arg(key));
    return o.value(key).toBool();
}

// Unlike the single values, a list may be null, which counts as absent and gives an empty list.
QJsonArray array(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw BadScenario(QStringLiteral("\"%1\": expected a list").arg(key));
    return v.toArray();
}

// Unknown keys do not stop the load. The text in where follows the key directly, so callers start
// it with a space or leave it empty.
void checkKeys(const QJsonObject &o, const QSet<QString> &known, const QString &where,
               QStringList *warnings)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key()))
            warnings->append(QStringLiteral("unknown key \"%1\"%2 ignored").arg(it.key(), where));
}

// A list of objects, each giving the fields named in keys, in that order.
QList<QStringList> records(const QJsonObject &o, const QString &key, const QStringList &keys,
                           QStringList *warnings)
{
    QList<QStringList> out;
    const QJsonArray list = array(o, key);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("\"%1\"[%2]").arg(key).arg(i);
        if (!list.at(i).isObject())
            throw BadScenario(where + QStringLiteral(": expected an object"));
        // An extra key in the object is a warning, a missing one an error, because a short record
        // would shift every field after it in the reply.
        const QJsonObject rec = list.at(i).toObject();
        checkKeys(rec, QSet<QString>(keys.begin(), keys.end()), QStringLiteral(" in ") + where,
                  warnings);
        QStringList fields;
        // Follows keys, not the order in the file: with name and status as keys, {"status": "OK",
        // "name": "Disk 1"} gives "Disk 1", "OK".
        for (const QString &k : keys) {
            if (!rec.contains(k))
                throw BadScenario(QStringLiteral("%1: \"%2\" missing").arg(where, k));
            fields.append(text(rec.value(k), where + QStringLiteral(".") + k));
        }
        out.append(fields);
    }
    return out;
}

// Like records(), but the four error counts come as a nested list and are flattened behind group
// and phy. {"group": 1, "phy": 2, "errors": [0, 0, 3, 0]} gives the six fields 1, 2, 0, 0, 3, 0.
QList<QStringList> counterRecords(const QJsonObject &o, QStringList *warnings)
{
    QList<QStringList> out;
    const QJsonArray list = array(o, QStringLiteral("counters"));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("\"counters\"[%1]").arg(i);
        if (!list.at(i).isObject())
            throw BadScenario(where + QStringLiteral(": expected an object"));
        const QJsonObject rec = list.at(i).toObject();
        checkKeys(rec, {QStringLiteral("group"), QStringLiteral("phy"), QStringLiteral("errors")},
                  QStringLiteral(" in ") + where, warnings);
        if (!rec.contains(QStringLiteral("group")) || !rec.contains(QStringLiteral("phy")))
            throw BadScenario(where + QStringLiteral(": \"group\" and \"phy\" are needed"));
        const QJsonValue errors = rec.value(QStringLiteral("errors"));
        // Exactly four, so that each counter record has six fields and the flat list in the reply
        // can be split again.
        if (!errors.isArray() || errors.toArray().size() != 4)
            throw BadScenario(where + QStringLiteral(": \"errors\" must list four counts"));
        QStringList fields{text(rec.value(QStringLiteral("group")), where + QStringLiteral(".group")),
                           text(rec.value(QStringLiteral("phy")), where + QStringLiteral(".phy"))};
        for (const QJsonValue &e : errors.toArray())
            fields.append(text(e, where + QStringLiteral(".errors")));
        out.append(fields);
    }
    return out;
}

// The defaults live in the member initialisers of Scenario, Layout and Faults: most fields pass
// their current value as the fallback, so an absent key leaves them as they are.
Scenario parse(const QJsonObject &o)
{
    Scenario s;
    checkKeys(o,
              {"password", "greeting", "passwordPrompt", "prompt", "wrongPassword",
               "wrongPasswordReply", "maxPasswordAttempts", "model", "serial", "firmware",
               "devices", "counters", "links", "temperatures", "fans", "powers", "voltages",
               "replies", "layout", "faults"},
              QString(), &s.warnings);

    s.password = string(o, "password", {});
    s.passwordPrompt = string(o, "passwordPrompt", s.passwordPrompt);
    s.prompt = string(o, "prompt", s.prompt);
    const QString banner = QStringLiteral("\r\nEnclosure CLI\r\n");
    // Needs password, passwordPrompt and prompt to be set already. With a password the default
    // greeting ends in "Password >", without one in "cmd >", unless the file changes these texts.
    s.greeting = string(o, "greeting",
                        banner + (s.password.isEmpty() ? s.prompt : s.passwordPrompt));
    // A choice between two words, so any other word is an error and not a warning.
    const QString wrong = string(o, "wrongPassword", "retry");
    if (wrong == QLatin1String("retry"))
        s.wrongPassword = WrongPassword::Retry;
    else if (wrong == QLatin1String("close"))
        s.wrongPassword = WrongPassword::Close;
    else
        throw BadScenario(QStringLiteral("\"wrongPassword\": \"retry\" or \"close\""));
    s.wrongPasswordReply = string(o, "wrongPasswordReply", s.wrongPasswordReply);
    s.maxPasswordAttempts = integer(o, "maxPasswordAttempts", s.maxPasswordAttempts);

    s.model = string(o, "model", {});
    s.serial = string(o, "serial", {});
    s.firmware = string(o, "firmware", {});
    s.devices = records(o, "devices", {"name", "status"}, &s.warnings);
    s.counters = counterRecords(o, &s.warnings);
    for (const QJsonValue &v : array(o, "links"))
        s.links.append(text(v, QStringLiteral("\"links\"")));
    s.temperatures = records(o, "temperatures", {"location", "value"}, &s.warnings);
    s.fans = records(o, "fans", {"name", "value"}, &s.warnings);
    s.powers = records(o, "powers", {"name", "status"}, &s.warnings);
    s.voltages = records(o, "voltages", {"rail", "reading"}, &s.warnings);

    // Without a "replies" key this is an empty object and the loop does not run.
    const QJsonObject replies = o.value("replies").toObject();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
        // Only a warning: the text is stored all the same, and replyTo() will answer that command
        // with it.
        if (!statusCommands().contains(it.key()))
            s.warnings.append(QStringLiteral("\"replies\": \"%1\" is no status command").arg(it.key()));
        s.replies.insert(it.key(), text(it.value(), QStringLiteral("\"replies\".") + it.key()));
    }

    const QJsonObject layout = o.value("layout").toObject();
    checkKeys(layout, {"separator", "linkSeparator", "lineEnd", "trailingComma"},
              QStringLiteral(" in \"layout\""), &s.warnings);
    s.layout.separator = string(layout, "separator", s.layout.separator);
    s.layout.linkSeparator = string(layout, "linkSeparator", s.layout.linkSeparator);
    s.layout.lineEnd = string(layout, "lineEnd", s.layout.lineEnd);
    s.layout.trailingComma = boolean(layout, "trailingComma", s.layout.trailingComma);

    const QJsonObject faults = o.value("faults").toObject();
    checkKeys(faults,
              {"replyDelayMs", "chunkBytes", "chunkDelayMs", "hangAfter", "closeMidReply",
               "closeAfterBytes", "highBytes"},
              QStringLiteral(" in \"faults\""), &s.warnings);
    Faults &f = s.faults;
    // For the delays and the chunk size a negative number means nothing, so -50 is raised to 0,
    // which turns the effect off.
    f.replyDelayMs = qMax(0, integer(faults, "replyDelayMs", f.replyDelayMs));
    f.chunkBytes = qMax(0, integer(faults, "chunkBytes", f.chunkBytes));
    f.chunkDelayMs = qMax(0, integer(faults, "chunkDelayMs", f.chunkDelayMs));
    // Not raised to 0, because -1 has a meaning of its own here, as it does for closeAfterBytes
    // below.
    f.hangAfter = integer(faults, "hangAfter", f.hangAfter);
    f.closeMidReply = string(faults, "closeMidReply", f.closeMidReply);
    f.closeAfterBytes = integer(faults, "closeAfterBytes", f.closeAfterBytes);
    f.highBytes = boolean(faults, "highBytes", f.highBytes);
    return s;
}

} // namespace

// Built at the first call and kept until the program ends, so callers may hold on to the
// reference.
const QStringList &statusCommands()
{
    static const QStringList cmds{"gui info", "gui dev",  "gui counters", "gui temp",
                                  "gui link", "gui fan",  "gui power",    "gui voltage"};
    return cmds;
}

std::optional<QString> Scenario::replyTo(const QString &command) const
{
    // Looked up first, so a text from the file wins over the built reply. It is returned as it
    // stands: the echoed command, line end and prompt are not added.
    if (replies.contains(command))
        return replies.value(command);

    // Joins the records into one flat list, as the reply has no mark between records: two fans
    // give name, value, name, value.
    const auto list = [this](const QList<QStringList> &recs) {
        QStringList fields;
        for (const QStringList &r : recs)
            fields += r;
        return fields;
    };
    QStringList fields;
    // Stays true for "gui link" as well, so its list also ends in a comma when the layout asks for
    // one.
    bool recordList = true;
    if (command == QLatin1String("gui info")) {
        // Three fixed fields, not a list of records, so no trailing comma follows the firmware.
        fields = {model, serial, firmware};
        recordList = false;
    } else if (command == QLatin1String("gui dev")) {
        fields = list(devices);
    } else if (command == QLatin1String("gui counters")) {
        fields = list(counters);
    } else if (command == QLatin1String("gui temp")) {
        fields = list(temperatures);
    } else if (command == QLatin1String("gui link")) {
        fields = links;
    } else if (command == QLatin1String("gui fan")) {
        fields = list(fans);
    } else if (command == QLatin1String("gui power")) {
        fields = list(powers);
    } else if (command == QLatin1String("gui voltage")) {
        fields = list(voltages);
    } else {
        // The line must match a command exactly; other case or an extra space ends up here.
        return std::nullopt;
    }
    // The trailing "," leaves the line end in a short last group, which extraction drops;
    // an empty list gets none, or the line end would become a record of its own.
    const bool comma = recordList && layout.trailingComma && !fields.isEmpty();
    const QString &sep =
        command == QLatin1String("gui link") ? layout.linkSeparator : layout.separator;
    // With the default layout and one fan "Fan 1" at 3000, "gui fan" gives "gui fan:Fan 1,3000,",
    // the line end, then "cmd >". With no fans it is "gui fan:", the line end and the prompt.
    return command + sep + fields.join(QLatin1Char(',')) + (comma ? QStringLiteral(",") : QString())
           + layout.lineEnd + prompt;
}

// The error text starts with the path, so a caller with several scenario files can print it as it
// is.
std::optional<Scenario> loadScenario(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &pe);
    // Covers broken JSON, including an empty file; the offset counts bytes from the start of the
    // file.
    if (pe.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: offset %2: %3").arg(path).arg(pe.offset).arg(pe.errorString());
        return std::nullopt;
    }
    // Valid JSON may also be a list at the top level, which has no keys to read.
    if (!doc.isObject()) {
        *error = path + QStringLiteral(": the scenario must be a JSON object");
        return std::nullopt;
    }
    try {
        return parse(doc.object());
    } catch (const BadScenario &e) {
        *error = path + QStringLiteral(": ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace XeloSim
