// Atomic writes and the clean-up of what a killed writer left behind.

#include "config/atomicwrite.h"

#include "configtestsupport.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::StringLiterals;

class TstAtomicWrite : public QObject
{
    Q_OBJECT

private slots:
    void removesOnlyStaleTemporariesOfOurOwn()
    {
        ScopedWorkDir work;
        QVERIFY(work.isValid());
        const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
        auto make = [&](const QString &name, bool stale) {
            QVERIFY(putFile(name, "x"));
            if (stale) {
                // setFileTime needs an open file, and ReadWrite opens it without emptying it. The
                // time is set after putFile has closed its own handle, so that no later write
                // renews it.
                QFile f(name);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
            }
        };
        // Each suffix is six letters and digits with a lower-case letter, an upper-case letter and
        // a digit among them: 0x00A0 has x, A and zeros.
        const QStringList gone = {u"xeloguiconf.xml.aB3dE9"_s, u"IPList.txt.Qx71Zz"_s,
                                  u"IPList.txt.0x00A0"_s};
        // These are made an hour old too, so the name has to save them: for example a suffix of
        // five or seven characters, a hyphen in it, another base name, or six characters all of
        // one sort.
        const QStringList kept = {
            u"xeloguiconf.xml"_s,          u"IPList.txt"_s,           u"IPList.txt.lock"_s,
            u"IPList.txt.Qx71Z"_s,         u"IPList.txt.Qx71Zz1"_s,   u"IPList.txt.Qx-1Zz"_s,
            u"other.txt.aB3dE9"_s,         u"xIPList.txt.aB3dE9"_s,   u"IPList_txt.aB3dE9"_s,
            // names an operator may have chosen
            u"IPList.txt.backup"_s,        u"xeloguiconf.xml.BACKUP"_s, u"IPList.txt.201226"_s,
        };
        for (const QString &n : gone)
            make(n, true);
        for (const QString &n : kept)
            make(n, true);
        make(u"xeloguiconf.xml.Fresh1"_s, false); // a write that began after this process
        QVERIFY(QDir().mkdir(u"IPList.txt.Folder"_s));
        QVERIFY(QFile::link(u"IPList.txt"_s, u"IPList.txt.Link01"_s));

        QCOMPARE(Xelo::removeStaleTemporaries({u"IPList.txt"_s, u"xeloguiconf.xml"_s}), int(gone.size()));
        // entries() lists by name, so the expected names are sorted as well.
        QStringList expected = kept;
        expected << u"xeloguiconf.xml.Fresh1"_s << u"IPList.txt.Folder"_s << u"IPList.txt.Link01"_s;
        expected.sort();
        QCOMPARE(work.entries(), expected);
    }
};

QTEST_GUILESS_MAIN(TstAtomicWrite)
#include "tst_atomicwrite.moc"
