#include <QTest>
class TestExporterCli final : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestExporterCli)
#include "tst_exportercli.moc"
