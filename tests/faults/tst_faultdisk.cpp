// A full file system and a read-only working folder, made as small tmpfs
// mounts inside the private mount namespace of mountns-run (root only): every
// failed write leaves both files as they were, whole, and nothing crashes.

#include "configtestsupport.h"
#include "debugcapture.h"

#include "config/atomicwrite.h"
#include "config/confxml.h"
#include "config/guiconf.h"
#include "config/iplist.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Xelo;
using namespace Qt::StringLiterals;

namespace {

// Fills the file system until a write fails with ENOSPC.
bool fillUp()
{
    // The name is relative, so this fills whatever file system holds the working directory;
    // mountTmpfs must have succeeded first.
    const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // Single bytes use up what a 4096-byte block no longer fits into.
    while (::write(fd, "f", 1) > 0) {
    }
    // Read before close, which may change errno.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// The values outlive the local object: a later WriteConfXml saves them. The length of smtpIp sets
// how large the saved file gets.
void setSettings(const QString &smtpIp)
{
    GUIConf c;
    c.setEnMail(u"true"_s);
    c.setSmtpIp(smtpIp);
    c.setSmtpPort(u"25"_s);
}

} // namespace

class TstFaultDisk : public QObject
{
    Q_OBJECT

    QString m_previous;
    std::unique_ptr<QTemporaryDir> m_mountPoint;

    // A fresh tmpfs of `size` as the working directory.
    bool mountTmpfs(const char *size)
    {
        m_mountPoint = std::make_unique<QTemporaryDir>();
        const QByteArray path = QFile::encodeName(m_mountPoint->path());
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0)
            return false;
        // From here on relative file names, those of the list and the configuration included, land
        // on the new mount.
        return QDir::setCurrent(m_mountPoint->path());
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test, so no mount is tried outside the private
        // namespace.
        if (qEnvironmentVariable("XELO_MOUNTNS") != u"1")
            QSKIP("runs only inside the private mount namespace of tests/faults/mountns-run");
        m_previous = QDir::currentPath();
    }
    void init() { GUIConf::resetToDefaults(); }
    void cleanup()
    {
        // The process leaves the mount before it is detached; the directory below can be deleted
        // only once nothing is mounted on it.
        QDir::setCurrent(m_previous);
        if (m_mountPoint) {
            ::umount2(QFile::encodeName(m_mountPoint->path()).constData(), MNT_DETACH);
            m_mountPoint.reset();
        }
    }

    void fullFileSystem()
    {
        QVERIFY(mountTmpfs("64k"));
        const QByteArray list = addressListOfSize(4090);
        QVERIFY(putFile(IpList::kFileName, list));
        setSettings(u"192.0.2.25"_s);
        WriteConfXml();
        const QByteArray conf = fileContent(kConfFileName);
        QVERIFY(conf.contains("192.0.2.25"));
        QVERIFY(IpList::readJoined(nullptr)); // the lock file exists before the disk fills
        QVERIFY(fillUp());
        // Taken with the filler and the lock file present, so the comparison further down shows
        // any temporary that a failed write leaves behind.
        const QStringList entries = QDir::current().entryList(QDir::Files | QDir::Hidden, QDir::Name);

        DebugCapture debug;
        QString message;
        QVERIFY(!IpList::add(u"192.0.2.55"_s, &message));
        QVERIFY2(message.contains(u"space"_s, Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(fileContent(IpList::kFileName), list);

        message.clear();
        // A delete shortens the list but is still expected to fail on the full disk and to leave
        // the old list whole.
        QVERIFY(!IpList::remove(u"192.0.2.1"_s, &message));
        QVERIFY(!message.isEmpty());
        QCOMPARE(fileContent(IpList::kFileName), list);

        setSettings(QString(8000, u'x'));
        // WriteConfXml gives no result to check here, so the failure is looked for in the debug
        // output.
        WriteConfXml();
        QVERIFY(debug.contains(u"Error MSG:"_s));
        QCOMPARE(fileContent(kConfFileName), conf);
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden, QDir::Name), entries);

        // With room again, every operation works.
        QVERIFY(QFile::remove(u"filler"_s));
        QVERIFY2(IpList::add(u"192.0.2.55"_s, &message), qPrintable(message));
        QCOMPARE(fileContent(IpList::kFileName), list + ",192.0.2.55");
        // The 8000 characters set before the failed write are still in GUIConf, so this write
        // saves them without setting them again.
        WriteConfXml();
        QVERIFY(fileContent(kConfFileName).contains(QByteArray(8000, 'x')));
    }

    void readOnlyFolder()
    {
        QVERIFY(mountTmpfs("1m"));
        const QByteArray list = "192.0.2.10,192.0.2.11";
        QVERIFY(putFile(IpList::kFileName, list));
        setSettings(u"192.0.2.25"_s);
        WriteConfXml();
        const QByteArray conf = fileContent(kConfFileName);
        const QByteArray path = QFile::encodeName(m_mountPoint->path());
        // Remounted only now, because the list and the configuration had to be written first.
        QCOMPARE(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        const QStringList entries = QDir::current().entryList(QDir::Files | QDir::Hidden, QDir::Name);

        DebugCapture debug;
        // Clears the values in memory, so the address compared below can only have come from the
        // file.
        GUIConf::resetToDefaults();
        QString message;
        QVERIFY2(ReadConfXml(&message), qPrintable(message));
        QCOMPARE(GUIConf().smtpIp(), u"192.0.2.25"_s);
        // The test has not read the list before the remount, so this first read must work in a
        // folder where nothing can be created.
        const auto joined = IpList::readJoined(&message);
        QVERIFY2(joined, qPrintable(message));
        QCOMPARE(*joined, QString::fromLatin1(list));

        QVERIFY(!IpList::add(u"192.0.2.55"_s, &message));
        QVERIFY(!message.isEmpty());
        message.clear();
        QVERIFY(!IpList::remove(u"192.0.2.10"_s, &message));
        QVERIFY(!message.isEmpty());
        // A different address from the saved one, so a write that did get through would show as
        // changed bytes.
        setSettings(u"198.51.100.1"_s);
        WriteConfXml();
        QVERIFY(debug.contains(u"Error MSG:"_s));

        QCOMPARE(fileContent(IpList::kFileName), list);
        QCOMPARE(fileContent(kConfFileName), conf);
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden, QDir::Name), entries);
    }
};

QTEST_GUILESS_MAIN(TstFaultDisk)
#include "tst_faultdisk.moc"
