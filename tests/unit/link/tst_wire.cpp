// Password masking in every form an enclosure can send it back in, and the
// reply buffer's incremental marker search and drop.

#include "link/replybuffer.h"
#include "link/wire.h"

#include "config/guiconf.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Xelo::ReplyBuffer;

class TstWire : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Xelo::GUIConf().setCliPassword(QString()); }

    void masksEveryForm_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        const QString pw = u"Zq7pW3xK91"_s;
        const QString echoed = Xelo::Wire::decodeAscii(Xelo::Wire::encodeUtf16le(pw + u"\r\n"_s));
        QTest::newRow("plain") << pw << u"\r\n"_s + pw + u"\r\ncmd >"_s;
        QTest::newRow("UTF-16LE read as ASCII") << pw << echoed + u"cmd >"_s;
        QTest::newRow("UTF-16LE, last NUL cut off") << pw << echoed.left(2 * pw.size() - 1);
        QTest::newRow("UTF-16LE, NULs dropped") << pw << QString(echoed).remove(QChar(u'\0')) + u"cmd >"_s;
        QTest::newRow("twice, in two forms") << pw << pw + u" and "_s + echoed;
        const QString wide = u"p\u00e9\u4e2d9"_s; // high bytes that read as '?' and as ASCII
        QTest::newRow("characters beyond ASCII")
            << wide << Xelo::Wire::decodeAscii(Xelo::Wire::encodeUtf16le(wide)) + u"cmd >"_s;
    }
    void masksEveryForm()
    {
        QFETCH(QString, password);
        QFETCH(QString, text);
        Xelo::GUIConf().setCliPassword(password);
        const QString masked = Xelo::Wire::maskPassword(text);
        QVERIFY(masked.contains(u"********"_s));
        // No three characters of the password in a row survive, in either form.
        const QString echoed = Xelo::Wire::decodeAscii(Xelo::Wire::encodeUtf16le(password));
        for (const QString &form : {password, echoed, QString(echoed).remove(QChar(u'\0'))})
            for (qsizetype i = 0; i + 6 <= form.size(); ++i)
                QVERIFY2(!masked.contains(form.mid(i, 6)), qPrintable(masked.toUtf8().toPercentEncoding()));
    }

    void maskingWithoutPasswordChangesNothing()
    {
        const QString text = u"a\0b cmd >"_s;
        QCOMPARE(Xelo::Wire::maskPassword(text), text);
    }

    void markerSplitBetweenChunks()
    {
        ReplyBuffer b;
        b.append(u"abc Pass"_s);
        QVERIFY(!b.contains("Password"_L1));
        QVERIFY(!b.contains(">"_L1));
        b.append(u"word"_s);
        QVERIFY(b.contains("Password"_L1));
        QVERIFY(!b.contains(">"_L1));
        b.append(u" >"_s);
        QVERIFY(b.contains(">"_L1));
        b.append(u"more"_s); // once found, found for the whole reply
        QVERIFY(b.contains(">"_L1));
        QCOMPARE(b.text(), u"abc Password >more"_s);
        b.clear();
        QVERIFY(!b.contains(">"_L1));
        QVERIFY(!b.contains("Password"_L1));
    }

    void dropsOncePerReply()
    {
        ReplyBuffer b(100);
        int drops = 0;
        for (int i = 0; i < 50; ++i)
            drops += b.append(QString(30, u'x')) ? 1 : 0;
        QCOMPARE(drops, 1);
        QVERIFY(b.dropping());
        QVERIFY(b.text().size() <= 100);
        // A marker split at the edge of what was dropped is still found.
        b.append(u"xxPass"_s);
        QVERIFY(!b.contains("Password"_L1));
        b.append(u"word"_s);
        QVERIFY(b.contains("Password"_L1));
        b.append(u"gui temp:CPU,41,\r\ncmd >"_s);
        QVERIFY(b.contains(">"_L1));
        QVERIFY(b.text().endsWith(u"gui temp:CPU,41,\r\ncmd >"_s));
        b.clear();
        QVERIFY(!b.dropping());
        QCOMPARE(b.append(QString(101, u'x')), true); // the next reply has its own drop
    }
    // The bound is the most a reply keeps: at the bound nothing is dropped,
    // one character past it the text is.
    void dropsOnlyPastTheBound_data()
    {
        QTest::addColumn<int>("chars");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("at the bound") << 100 << false;
        QTest::newRow("one past the bound") << 101 << true;
    }
    void dropsOnlyPastTheBound()
    {
        QFETCH(int, chars);
        QFETCH(bool, dropped);
        ReplyBuffer b(100);
        QCOMPARE(b.append(QString(chars - 1, u'x')), false);
        QCOMPARE(b.append(u"y"_s), dropped);
        QCOMPARE(b.dropping(), dropped);
        if (!dropped)
            QCOMPARE(b.text().size(), 100);
    }
};

QTEST_GUILESS_MAIN(TstWire)
#include "tst_wire.moc"
