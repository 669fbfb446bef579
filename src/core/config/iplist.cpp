#include "config/iplist.h"

#include "config/atomicwrite.h"
#include "platform/debugoutput.h"
#include "platform/filelock.h"
#include "platform/regularfile.h"

#include <QFile>

namespace Xelo::IpList {
namespace {

const QString kInUse = QStringLiteral("IPList.txt is in use by another operation.");

enum class Encoding { Utf8, Utf16Le, Utf16Be };

struct Content
{
    QString joined;
    bool anyLine = false;
    Encoding encoding = Encoding::Utf8;
};

// What a text editor's "Unicode" save writes starts with a UTF-16 byte-order
// mark; anything else is UTF-8, with or without its mark.
QString decode(QByteArray bytes, Encoding *encoding)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool le = bytes.at(0) == '\xFF';
        *encoding = le ? Encoding::Utf16Le : Encoding::Utf16Be;
        QString text;
        text.reserve((bytes.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = uchar(bytes.at(le ? i : i + 1));
            const auto hi = uchar(bytes.at(le ? i + 1 : i));
            text.append(QChar(char16_t(hi << 8 | lo)));
        }
        return text;
    }
    *encoding = Encoding::Utf8;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// An append keeps the file in the encoding it is in; the mark is already there.
QByteArray encode(const QString &text, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF);
        const char hi = char(c.unicode() >> 8);
        if (encoding == Encoding::Utf16Le)
            out.append(lo).append(hi);
        else
            out.append(hi).append(lo);
    }
    return out;
}

// Lines joined with nothing between them is the text without its CR and LF.
QString joinedText(const QByteArray &bytes, Encoding *encoding, bool *anyLine)
{
    QString text = decode(bytes, encoding);
    *anyLine = !text.isEmpty();
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

bool failed(QString *errorMessage, const QString &message)
{
    if (errorMessage)
        *errorMessage = message;
    return false;
}

// Reads the list; the caller holds the lock. refused: the file is there but
// is no list to read or append to (not a regular file, or past the bound).
std::optional<Content> readLocked(QString *errorMessage, bool *refused = nullptr)
{
    QByteArray bytes;
    const FileRead outcome = readRegularFile(kFileName, kMaxListBytes, &bytes, errorMessage);
    if (refused)
        *refused = outcome == FileRead::NotRegular || outcome == FileRead::TooLarge;
    if (outcome != FileRead::Read)
        return std::nullopt;

    Content c;
    c.joined = joinedText(bytes, &c.encoding, &c.anyLine);
    return c;
}

} // namespace

std::optional<QString> readJoined(QString *errorMessage)
{
    ExclusiveFileLock lock(kLockFileName, kInUse);
    if (!lock.acquire(errorMessage))
        return std::nullopt;
    const std::optional<Content> c = readLocked(errorMessage);
    if (!c)
        return std::nullopt;
    return c->joined;
}

QString joinLines(const QByteArray &bytes)
{
    Encoding encoding;
    bool anyLine;
    return joinedText(bytes, &encoding, &anyLine);
}

QStringList trimmedEntries(const QString &joined)
{
    const QString text = QLatin1Char(' ') + joined;
    QStringList children;
    if (text == QLatin1String(" "))
        return children;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        if (!piece.isEmpty())
            children.append(piece.trimmed());
    }
    return children;
}

QStringList monitorEntries(const QString &joined)
{
    if (joined.isEmpty())
        return {};
    return joined.split(QLatin1Char(','));
}

bool add(const QString &typed, QString *errorMessage)
{
    // One lock for the read and the append: were another opener to slip in
    // between, a failed read would append without the separating ",".
    ExclusiveFileLock lock(kLockFileName, kInUse);
    if (!lock.acquire(errorMessage))
        return false;

    Content content;
    QString readError;
    bool refused = false;
    if (const std::optional<Content> c = readLocked(&readError, &refused))
        content = *c;
    else if (refused)
        return failed(errorMessage, readError); // an append would join the last entry, or block
    else
        Debug::line(QStringLiteral("Open IP List Failure! Error MSG:") + readError);

    const QByteArray bytes =
        encode(content.joined.isEmpty() ? typed : QLatin1Char(',') + typed, content.encoding);

    QFile file(kFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failed(errorMessage, file.errorString());
    // A part of the entry (",192.0" on a full disk) would be an entry of its
    // own to every reader: a failed append cuts the file back to where it was.
    const qint64 oldSize = file.size();
    QString message;
    if (writeAll(file, bytes, &message)) {
        if (file.size() == oldSize + bytes.size())
            return true;
        message = QStringLiteral("File too large"); // a short write that went unreported
    }
    file.resize(oldSize);
    return failed(errorMessage, message);
}

bool remove(const QString &address, QString *errorMessage)
{
    ExclusiveFileLock lock(kLockFileName, kInUse);
    if (!lock.acquire(errorMessage))
        return false;

    const std::optional<Content> c = readLocked(errorMessage);
    if (!c)
        return false;
    if (!c->anyLine)
        return failed(errorMessage, QStringLiteral("IPList.txt is empty."));

    QStringList kept;
    for (const QString &piece : c->joined.split(QLatin1Char(','))) {
        if (!piece.isEmpty() && piece.trimmed() != address)
            kept.append(piece);
    }
    const QString newText = kept.join(QLatin1Char(','));
    Debug::line(newText);

    return writeFileAtomically(kFileName, newText.toUtf8(), errorMessage);
}

} // namespace Xelo::IpList
