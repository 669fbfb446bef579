// Files under faults: a writer killed with SIGKILL in the middle of writing
// "xeloguiconf.xml", of an add and of a delete, many times over (the file is
// always the old or the new one, whole, and so is any temporary left beside it),
// and an "IPList.txt" of 100,000 entries.
//
// The writers are this program itself, started with --writer KIND in the
// test's folder.

#include "configtestsupport.h"
#include "debugcapture.h"
#include "faultsupport.h"

#include "config/confxml.h"
#include "config/guiconf.h"
#include "config/iplist.h"
#include "platform/debugoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace Xelo;
using namespace Qt::StringLiterals;

namespace {

constexpr int kKillsPerKind = 150;
constexpr int kWriterReadyBoundMs = 10000;
// Where in its loop the writer dies: anywhere within this many microseconds
// after it reported that it is writing.
constexpr int kMaxKillDelayUs = 20000;
// Bounds for the 100,000-entry list operations; each takes a fraction of it.
constexpr int kBigListBoundMs = 5000;

const QByteArray kBaseList = "192.0.2.1,192.0.2.2,192.0.2.3";
const QString kAdded = u"192.0.2.99"_s;

void setState(bool second)
{
    GUIConf c;
    c.setEnSnmp(second ? u"true"_s : u"false"_s);
    c.setSnmpRecvIp(second ? u"192.0.2.10"_s : u"198.51.100.7"_s);
    c.setSmtpIp(second ? QString(2000, u'a') : u"192.0.2.25"_s); // the two differ in size too
    c.setRecipient(second ? u"a@example.com;b@example.com"_s : QString());
}

QByteArray confBytes(bool second)
{
    setState(second);
    WriteConfXml();
    QFile f(kConfFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

[[noreturn]] void runWriter(const QString &kind)
{
    Debug::setSink([](const QString &) {});
    // An add killed after its write has left the entry in: delete first.
    bool second = kind != u"conf" && fileContent(IpList::kFileName).contains(kAdded.toUtf8());
    bool announced = false;
    for (;;) {
        if (kind == u"conf") {
            setState(second);
            WriteConfXml();
        } else if (second) {
            IpList::remove(kAdded, nullptr);
        } else {
            IpList::add(kAdded, nullptr);
        }
        second = !second;
        if (!announced && !second) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
    }
}

QStringList temporaries()
{
    return QDir::current().entryList({u"*.??????"_s}, QDir::Files | QDir::Hidden);
}

// Qt writes the whole file unnamed and gives it a temporary name only to
// rename it over the old one: a writer killed between the two leaves a whole
// copy, which stays (nothing can tell it from an operator's file).
bool temporariesAreWholeCopies(const QList<QByteArray> &versions)
{
    for (const QString &t : temporaries()) {
        if (!versions.contains(fileContent(t)))
            return false;
    }
    return true;
}

} // namespace

class TstFaultFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Starts a writer, kills it somewhere in its loop, and returns the file
    // it left.
    QByteArray killOneWriter(const QString &kind, const QString &fileName)
    {
        QProcess writer;
        writer.setProgram(QCoreApplication::applicationFilePath());
        writer.setArguments({u"--writer"_s, kind});
        writer.setWorkingDirectory(m_dir.path());
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        if (!writer.waitForStarted(kWriterReadyBoundMs))
            return "<writer did not start>";
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("writing") && t.elapsed() < kWriterReadyBoundMs)
            if (writer.waitForReadyRead(kWriterReadyBoundMs))
                out += writer.readAllStandardOutput();
        if (!out.contains("writing"))
            return "<writer never wrote>";
        // The fault itself: a kill at a random point of the write loop.
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(kMaxKillDelayUs)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished(kWriterReadyBoundMs);
        return fileContent(fileName);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    void init()
    {
        GUIConf::resetToDefaults();
        for (const QString &n : QDir::current().entryList(QDir::Files | QDir::Hidden))
            QFile::remove(n);
    }

    void killDuringConfigurationWrite()
    {
        const QByteArray first = confBytes(false);
        const QByteArray second = confBytes(true);
        QVERIFY(!first.isEmpty() && first != second);
        QList<int> seen(2, 0);
        for (int i = 0; i < kKillsPerKind; ++i) {
            const QByteArray now = killOneWriter(u"conf"_s, kConfFileName);
            QVERIFY2(now == first || now == second, now.left(200).constData());
            ++seen[now == second ? 1 : 0];
        }
        qInfo("old/new file after the kills: %d/%d; temporaries left: %lld", seen[0], seen[1],
              qlonglong(temporaries().size()));
        QVERIFY(temporariesAreWholeCopies({first, second}));
        // What the last kill left still reads back.
        QString message;
        QVERIFY2(ReadConfXml(&message), qPrintable(message));
    }

    void killDuringAddAndDelete()
    {
        QFile f(IpList::kFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kBaseList);
        f.close();
        const QByteArray withAdded = kBaseList + ',' + kAdded.toUtf8();
        for (int i = 0; i < kKillsPerKind; ++i) {
            const QByteArray now = killOneWriter(u"list"_s, IpList::kFileName);
            QVERIFY2(now == kBaseList || now == withAdded, now.constData());
        }
        qInfo("temporaries left: %lld", qlonglong(temporaries().size()));
        QVERIFY(temporariesAreWholeCopies({kBaseList, withAdded}));
        // The list and its lock, and what the kills left.
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden).size(), 2 + temporaries().size());
    }

    void hundredThousandEntries()
    {
        constexpr int kEntries = 100000;
        const QByteArray list = addressList(kEntries);
        QFile f(IpList::kFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(list);
        f.close();

        QElapsedTimer t;
        t.start();
        QString message;
        const auto joined = IpList::readJoined(&message);
        QVERIFY(joined);
        QCOMPARE(IpList::trimmedEntries(*joined).size(), kEntries);
        QCOMPARE(IpList::monitorEntries(*joined).size(), kEntries);
        QVERIFY(IpList::add(u"192.0.2.1"_s, &message));
        {
            DebugCapture debug; // the delete writes the whole new list as a line
            QVERIFY(IpList::remove(u"10.0.0.0"_s, &message));
        }
        const auto after = IpList::readJoined(&message);
        QVERIFY(after);
        QCOMPARE(IpList::trimmedEntries(*after).size(), kEntries);
        QVERIFY(after->startsWith(u"10.0.0.1,"_s));
        QVERIFY(after->endsWith(u",192.0.2.1"_s));
        QVERIFY2(t.elapsed() < kBigListBoundMs, qPrintable(QString::number(t.elapsed())));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        runWriter(QString::fromLatin1(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TstFaultFiles t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_faultfiles.moc"
