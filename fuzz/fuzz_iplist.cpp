// Adds and deletes on "IPList.txt" against a small model of the file.
// Input: the initial file, then operations, each after a NUL: "a" + text adds
// the text as typed, "d" + text deletes that address, "m" removes the file.
// Without operations the first child of the tree is deleted and added again.
#include "config/iplist.h"
#include "fuzzsupport.h"

#include <QFile>
#include <optional>

using namespace Xelo;

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// The model: the file's bytes, or nullopt when there is no file.
using Model = std::optional<QByteArray>;

QByteArray withoutBom(QByteArray b)
{
    if (b.startsWith(kBom))
        b.remove(0, kBom.size());
    return b;
}

// Lines joined with nothing between: the decoded text without CR and LF.
QString joinedOf(const QByteArray &raw)
{
    QString t = QString::fromUtf8(withoutBom(raw));
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

Model fileNow()
{
    QFile f(IpList::kFileName);
    if (!f.exists())
        return std::nullopt;
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void setFile(const Model &m)
{
    QFile::remove(IpList::kFileName);
    if (!m)
        return;
    QFile f(IpList::kFileName);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly));
    FUZZ_CHECK(f.write(*m) == m->size());
}

void add(Model &model, const QString &typed)
{
    const QString joined = model ? joinedOf(*model) : QString();
    QString error;
    FUZZ_CHECK(IpList::add(typed, &error));
    model = model.value_or(QByteArray()) + (joined.isEmpty() ? "" : ",") + typed.toUtf8();
}

void remove(Model &model, const QString &address)
{
    QString error;
    const bool ok = IpList::remove(address, &error);
    // A missing file, and one without any line, cannot be deleted from.
    if (!model || withoutBom(*model).isEmpty()) {
        FUZZ_CHECK(!ok);
        return;
    }
    FUZZ_CHECK(ok);
    const QString joinedBefore = joinedOf(*model);
    const QStringList before = IpList::treeChildren(joinedBefore);
    QStringList kept;
    for (const QString &piece : joinedBefore.split(QLatin1Char(','))) {
        if (!piece.isEmpty() && piece.trimmed() != address)
            kept.append(piece);
    }
    model = kept.join(QLatin1Char(',')).toUtf8();

    // The tree loses exactly the children showing the address, and the empty
    // first child of a leading comma, which every delete drops.
    QStringList expected = before;
    if (joinedBefore.startsWith(QLatin1Char(',')))
        expected.removeFirst();
    expected.removeAll(address);
    FUZZ_CHECK(IpList::treeChildren(joinedOf(*model)) == expected);
}

void checkAgainst(const Model &model)
{
    FUZZ_CHECK(fileNow() == model);
    QString error;
    const std::optional<QString> joined = IpList::readJoined(&error);
    FUZZ_CHECK(joined.has_value() == model.has_value());
    if (model)
        FUZZ_CHECK(*joined == joinedOf(*model));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::enterPrivateFolder();
    XeloFuzz::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = XeloFuzz::bytes(data, size).split('\0');
    Model model = QString::fromUtf8(parts.first()).toUtf8();
    setFile(model);
    checkAgainst(model);

    if (parts.size() == 1) {
        const QStringList children = IpList::treeChildren(joinedOf(*model));
        const QString first = children.value(0, QStringLiteral("192.0.2.1"));
        remove(model, first);
        checkAgainst(model);
        add(model, first);
        checkAgainst(model);
        return 0;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray &op = parts.at(i);
        const QString arg = QString::fromUtf8(op.mid(1));
        switch (op.isEmpty() ? 'a' : op.at(0)) {
        case 'd': remove(model, arg); break;
        case 'm':
            model = std::nullopt;
            setFile(model);
            break;
        default: add(model, arg); break;
        }
        checkAgainst(model);
    }
    return 0;
}
