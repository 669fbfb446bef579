#include "config/confxml.h"

#include "config/atomicwrite.h"
#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/regularfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <optional>

namespace Xelo {
namespace {

using Setter = void (GUIConf::*)(const QString &);

struct ReadableElement
{
    QLatin1StringView name;
    Setter set;
};

// The latches are deliberately absent: they are never read back.
const ReadableElement kReadable[] = {
    {QLatin1StringView("ENABLED_SNMP"), &GUIConf::setEnSnmp},
    {QLatin1StringView("SNMP_RECEIVER_IP"), &GUIConf::setSnmpRecvIp},
    {QLatin1StringView("ENABLED_MAIL"), &GUIConf::setEnMail},
    {QLatin1StringView("SMTP_IP"), &GUIConf::setSmtpIp},
    {QLatin1StringView("SMTP_PORT"), &GUIConf::setSmtpPort},
    {QLatin1StringView("MAIL_SENDER"), &GUIConf::setSender},
    {QLatin1StringView("MAIL_RECIPIENT"), &GUIConf::setRecipient},
    {QLatin1StringView("SNMP_VERSION"), &GUIConf::setSnmpVersion},
    {QLatin1StringView("SNMP_USER"), &GUIConf::setSnmpUser},
    {QLatin1StringView("SNMP_SECURITY_LEVEL"), &GUIConf::setSnmpSecurityLevel},
    {QLatin1StringView("SNMP_AUTH_PROTOCOL"), &GUIConf::setSnmpAuthProtocol},
    {QLatin1StringView("SNMP_ENGINE_ID"), &GUIConf::setSnmpEngineId},
    {QLatin1StringView("SMTP_SECURITY"), &GUIConf::setSmtpSecurity},
    {QLatin1StringView("SMTP_USER"), &GUIConf::setSmtpUser},
    {QLatin1StringView("SMTP_CA_FILE"), &GUIConf::setSmtpCaFile},
    {QLatin1StringView("ALERT_ONCE_PER_ENCLOSURE"), &GUIConf::setAlertOncePerEnclosure},
    {QLatin1StringView("PROMETHEUS_URL"), &GUIConf::setFleetPrometheusUrl},
    {QLatin1StringView("PROMETHEUS_CA_FILE"), &GUIConf::setFleetPrometheusCaFile},
    {QLatin1StringView("PROMETHEUS_USER"), &GUIConf::setFleetPrometheusUser},
    {QLatin1StringView("ALERTMANAGER_URL"), &GUIConf::setFleetAlertmanagerUrl},
    {QLatin1StringView("ALERTMANAGER_CA_FILE"), &GUIConf::setFleetAlertmanagerCaFile},
    {QLatin1StringView("ALERTMANAGER_USER"), &GUIConf::setFleetAlertmanagerUser},
    {QLatin1StringView("FLEET_JOB"), &GUIConf::setFleetJob},
};

void offerText(const QString &name, const QString &text)
{
    GUIConf conf;
    for (const ReadableElement &e : kReadable) {
        if (name == e.name) {
            (conf.*e.set)(text);
            return;
        }
    }
}

// Only XML white space, judged on the text with references resolved: the
// reader's own flag calls "&#32;" text, but its character data is a blank.
bool isBlankText(QStringView text)
{
    for (QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A character XML cannot carry would make the whole file unreadable from that
// element on, so the write is refused and the previous file stays.
void checkXmlText(QLatin1StringView name, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        }
        if (!isXmlChar(code)) {
            const QString hex = QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            throw Failure(QStringLiteral("Invalid XML character U+%1 in %2.").arg(hex, name));
        }
    }
}

QString escaped(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

QString element(const char *name, const QString &value)
{
    const QLatin1StringView n(name);
    if (value.isEmpty())
        return QLatin1Char('<') + n + QLatin1String(" />");
    checkXmlText(n, value);
    return QLatin1Char('<') + n + QLatin1Char('>') + escaped(value) + QLatin1String("</") + n
        + QLatin1Char('>');
}

// The elements of settings added after the first file layout: a line only
// when set, so a file whose new settings are all at their defaults stays as
// it always was.
void appendOptional(QStringList &lines, const char *name, const QString &value)
{
    if (!value.isEmpty())
        lines << element(name, value);
}

QByteArray fileBytes()
{
    const GUIConf conf;
    QStringList snmpOptional, mailOptional;
    appendOptional(snmpOptional, "SNMP_VERSION", conf.snmpVersion());
    appendOptional(snmpOptional, "SNMP_USER", conf.snmpUser());
    appendOptional(snmpOptional, "SNMP_SECURITY_LEVEL", conf.snmpSecurityLevel());
    appendOptional(snmpOptional, "SNMP_AUTH_PROTOCOL", conf.snmpAuthProtocol());
    appendOptional(snmpOptional, "SNMP_ENGINE_ID", conf.snmpEngineId());
    appendOptional(mailOptional, "SMTP_SECURITY", conf.smtpSecurity());
    appendOptional(mailOptional, "SMTP_USER", conf.smtpUser());
    appendOptional(mailOptional, "SMTP_CA_FILE", conf.smtpCaFile());
    // Written only while on, so that with the option off the file stays as it always was.
    QStringList eventOptional;
    if (isOn(conf.alertOncePerEnclosure()))
        eventOptional << element("ALERT_ONCE_PER_ENCLOSURE", conf.alertOncePerEnclosure());
    // The fleet view's section, only while one of its settings is set.
    QStringList fleet;
    appendOptional(fleet, "PROMETHEUS_URL", conf.fleetPrometheusUrl());
    appendOptional(fleet, "PROMETHEUS_CA_FILE", conf.fleetPrometheusCaFile());
    appendOptional(fleet, "PROMETHEUS_USER", conf.fleetPrometheusUser());
    appendOptional(fleet, "ALERTMANAGER_URL", conf.fleetAlertmanagerUrl());
    appendOptional(fleet, "ALERTMANAGER_CA_FILE", conf.fleetAlertmanagerCaFile());
    appendOptional(fleet, "ALERTMANAGER_USER", conf.fleetAlertmanagerUser());
    appendOptional(fleet, "FLEET_JOB", conf.fleetJob());
    if (!fleet.isEmpty())
        fleet = QStringList{QStringLiteral("<FLEET>")} + fleet + QStringList{QStringLiteral("</FLEET>")};
    const QStringList lines = QStringList{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"),
        QStringLiteral("<!--This is Xelo GUI configure.-->"),
        QStringLiteral("<SETTING>"),
        QStringLiteral("<SNMP>"),
        element("ENABLED_SNMP", conf.enSnmp()),
        element("SNMP_RECEIVER_IP", conf.snmpRecvIp())}
        + snmpOptional
        + QStringList{
        QStringLiteral("</SNMP>"),
        QStringLiteral("<MAIL>"),
        element("ENABLED_MAIL", conf.enMail()),
        element("SMTP_IP", conf.smtpIp()),
        element("SMTP_PORT", conf.smtpPort()),
        element("MAIL_SENDER", conf.sender()),
        element("MAIL_RECIPIENT", conf.recipient())}
        + mailOptional
        + QStringList{
        QStringLiteral("</MAIL>"),
        QString(),
        QStringLiteral("<EVENT>"),
        element("FAN_FAIL_SENT", conf.fanFailSent()),
        element("TEMP_FAIL_SENT", conf.tempFailSent()),
        element("POWER_FAIL_SENT", conf.pwrFailSent()),
        element("VOLTAGE_FAIL_SENT", conf.voltageFailSent())}
        + eventOptional
        + QStringList{
        QStringLiteral("</EVENT>")}
        + fleet
        + QStringList{
        QStringLiteral("</SETTING>"),
    };
    return QByteArray("\xEF\xBB\xBF") + lines.join(QLatin1String("\r\n")).toUtf8();
}

bool failed(QString *errorMessage, const QString &message)
{
    if (errorMessage)
        *errorMessage = message;
    return false;
}

// A file the read refused at a bound (or not a regular file) holds what the
// operator put there, not a broken file of ours: the writer keeps it while it
// is the same file, by its kind, size and time of change.
struct RefusedFile
{
    bool regular = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    QString reason;
    bool operator==(const RefusedFile &o) const
    {
        return regular == o.regular && size == o.size && modifiedMs == o.modifiedMs;
    }
};

RefusedFile identityOf(const QString &reason)
{
    const QFileInfo fi(kConfFileName);
    return {fi.isFile(), fi.size(), fi.lastModified().toMSecsSinceEpoch(), reason};
}

std::mutex g_refusedLock;
std::optional<RefusedFile> g_refused;
// The last read failed and its file has not been copied aside yet.
bool g_uncleanPending = false;

void setUncleanPending(bool pending)
{
    const std::lock_guard guard(g_refusedLock);
    g_uncleanPending = pending;
}

bool uncleanPending()
{
    const std::lock_guard guard(g_refusedLock);
    return g_uncleanPending;
}

QString copyName(int index)
{
    const QString name = kConfFileName + kUnreadableCopySuffix;
    return index == 0 ? name : name + QLatin1Char('.') + QString::number(index);
}

// Copies the file about to be written over to the first free copy name,
// never replacing one: the name is taken by creating it exclusively. Null
// when there is no file any more; throws when it cannot be copied whole.
QString keepUnreadableCopy()
{
    QByteArray bytes;
    QString error;
    const FileRead outcome = readRegularFile(kConfFileName, kMaxFileBytes, &bytes, &error);
    if (outcome == FileRead::Missing)
        return QString();
    const QString why = QStringLiteral("%1 did not read cleanly and cannot be copied aside, so it is kept as it is: ")
                            .arg(kConfFileName);
    if (outcome != FileRead::Read)
        throw Failure(why + error);
    for (int i = 0; i < kMaxUnreadableCopies; ++i) {
        QFile copy(copyName(i));
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (QFileInfo::exists(copy.fileName()) || QFileInfo(copy.fileName()).isSymLink())
                continue;
            throw Failure(why + copy.errorString());
        }
        QString message;
        bool whole = writeAll(copy, bytes, &message);
        // On disk before the file it keeps is replaced.
        if (whole && ::fsync(copy.handle()) != 0) {
            whole = false;
            message = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!whole) {
            copy.close();
            copy.remove();
            throw Failure(why + message);
        }
        copy.close();
        return copy.fileName();
    }
    throw Failure(why + QStringLiteral("%1 to %2 are all taken.").arg(copyName(0), copyName(kMaxUnreadableCopies - 1)));
}

void setRefused(std::optional<RefusedFile> r)
{
    const std::lock_guard guard(g_refusedLock);
    g_refused = std::move(r);
}

std::optional<RefusedFile> refused()
{
    const std::lock_guard guard(g_refusedLock);
    return g_refused;
}

// The document as the reader will see it: decoded by its byte-order mark or
// first character, or else by its declared encoding (UTF-8 when none), so that
// entity references are counted on the very text that is parsed. nullopt for
// an encoding that cannot be decoded, which the reader refuses before any
// entity is declared.
std::optional<QString> decodedDocument(const QByteArray &data)
{
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(data, u'<');
    if (!encoding) {
        QXmlStreamReader probe(data);
        while (!probe.atEnd() && probe.readNext() != QXmlStreamReader::StartDocument) {
        }
        const QByteArray declared = probe.documentEncoding().toLatin1();
        encoding = declared.isEmpty() ? QStringConverter::Utf8
                                      : QStringConverter::encodingForName(declared.constData());
        if (!encoding)
            return std::nullopt;
    }
    QStringDecoder decode(*encoding);
    return QString(decode(data));
}

// Internal entities and the length each expands to, nested references
// included, capped just past kMaxExpandedChars. A reference cycle counts as
// past the cap.
QHash<QString, qsizetype> entityLengths(const QString &doc)
{
    QHash<QString, QString> values;
    QXmlStreamReader probe(doc);
    while (!probe.atEnd()) {
        const QXmlStreamReader::TokenType t = probe.readNext();
        if (t == QXmlStreamReader::DTD) {
            for (const QXmlStreamEntityDeclaration &e : probe.entityDeclarations())
                values.insert(e.name().toString(), e.value().toString());
            break;
        }
        if (t == QXmlStreamReader::StartElement)
            break;
    }
    QHash<QString, qsizetype> lengths;
    const std::function<qsizetype(const QString &, int)> length = [&](const QString &name, int depth) {
        if (const auto it = lengths.constFind(name); it != lengths.cend())
            return *it;
        const auto v = values.constFind(name);
        if (v == values.cend())
            return qsizetype(0);
        if (depth > values.size())
            return kMaxExpandedChars + 1;
        qsizetype n = 0;
        qsizetype i = 0;
        const QString &text = *v;
        while (i < text.size() && n <= kMaxExpandedChars) {
            const qsizetype amp = text.indexOf(QLatin1Char('&'), i);
            const qsizetype semi = amp < 0 ? -1 : text.indexOf(QLatin1Char(';'), amp);
            if (semi < 0) {
                n += text.size() - i;
                break;
            }
            n += amp - i;
            const QString ref = text.mid(amp + 1, semi - amp - 1);
            n += values.contains(ref) ? length(ref, depth + 1) : semi - amp + 1;
            i = semi + 1;
        }
        n = std::min(n, kMaxExpandedChars + 1);
        lengths.insert(name, n);
        return n;
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        length(it.key(), 0);
    return lengths;
}

// Where in doc the references to internal entities have expanded past
// kMaxExpandedChars in all; -1 while they stay within it.
qsizetype expansionCut(const QString &doc)
{
    const QHash<QString, qsizetype> lengths = entityLengths(doc);
    if (lengths.isEmpty())
        return -1;
    qsizetype total = 0;
    for (qsizetype amp = doc.indexOf(QLatin1Char('&')); amp >= 0;
         amp = doc.indexOf(QLatin1Char('&'), amp + 1)) {
        const qsizetype semi = doc.indexOf(QLatin1Char(';'), amp);
        if (semi < 0)
            break;
        const auto it = lengths.constFind(doc.mid(amp + 1, semi - amp - 1));
        if (it == lengths.cend())
            continue;
        total += *it;
        if (total > kMaxExpandedChars)
            return amp;
    }
    return -1;
}

bool readConfXml(QString *errorMessage);

} // namespace

bool ReadConfXml(QString *errorMessage)
{
    setRefused(std::nullopt);
    setUncleanPending(false);
    const bool clean = readConfXml(errorMessage);
    setUncleanPending(!clean);
    return clean;
}

namespace {

bool readConfXml(QString *errorMessage)
{
    QByteArray data;
    QString readError;
    // A read past either bound stops there like a broken file: what came
    // before it is kept.
    const FileRead outcome = readRegularFile(kConfFileName, kMaxFileBytes, &data, &readError);
    if (outcome == FileRead::Missing)
        return true;
    if (outcome == FileRead::NotRegular || outcome == FileRead::TooLarge)
        setRefused(identityOf(readError));
    if (outcome == FileRead::NotRegular)
        return failed(errorMessage, readError);
    bool readBroke = outcome != FileRead::Read;
    QXmlStreamReader xml;
    if (std::optional<QString> doc = decodedDocument(data)) {
        if (const qsizetype cut = expansionCut(*doc); cut >= 0) {
            doc->truncate(cut);
            if (!readBroke) {
                readBroke = true;
                readError = QStringLiteral("Entity references in %1 expand to more than %2 characters.")
                                .arg(kConfFileName)
                                .arg(kMaxExpandedChars);
                setRefused(identityOf(readError));
            }
        }
        xml.addData(*doc);
    } else {
        xml.addData(data);
    }
    QString remembered;
    bool previousWasStart = false;
    qint64 startOffset = -1;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement:
            remembered = xml.qualifiedName().toString();
            startOffset = xml.characterOffset();
            break;
        case QXmlStreamReader::EndElement:
            // The reader reports `<NAME />` as a start and an end at the same
            // position; such an element has no end tag of its own.
            if (!(previousWasStart && xml.characterOffset() == startOffset))
                remembered.clear();
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isCDATA() && !isBlankText(xml.text()))
                offerText(remembered, xml.text().toString());
            break;
        default:
            break;
        }
        previousWasStart = token == QXmlStreamReader::StartElement;
    }

    if (readBroke)
        return failed(errorMessage, readError);
    if (xml.hasError()) {
        return failed(errorMessage, QStringLiteral("%1 Line %2, position %3.")
                                        .arg(xml.errorString())
                                        .arg(xml.lineNumber())
                                        .arg(xml.columnNumber()));
    }
    return true;
}

} // namespace

ConfWrite WriteConfXml()
{
    ConfWrite done;
    try {
        if (const std::optional<RefusedFile> r = refused(); r && *r == identityOf(QString()))
            throw Failure(QStringLiteral("%1 is kept as it is: %2").arg(kConfFileName, r->reason));
        const QByteArray bytes = fileBytes();
        if (uncleanPending()) {
            done.keptCopy = keepUnreadableCopy();
            setUncleanPending(false);
            if (!done.keptCopy.isNull())
                Debug::line(QStringLiteral("%1 did not read cleanly: its bytes are kept in %2 before it is written anew.")
                                .arg(kConfFileName, done.keptCopy));
        }
        QString message;
        if (!writeFileAtomically(kConfFileName, bytes, &message))
            throw Failure(message);
        done.written = true;
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Error MSG:") + failureText(e));
    }
    return done;
}

} // namespace Xelo
