// The system credential store through QtKeychain when no store can be
// reached: every job ends (bounded) and reports the store as unusable, and
// no error text carries the secret.
#include "credentialstore.h"

#include <QCoreApplication>
#include <QTest>

using XeloForm::CredentialStore;
using XeloForm::KeychainCredentialStore;

class TestCredentialStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No session bus: neither the Secret Service nor KWallet answers.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xelo-test-bus");
    }

    void unreachableStore()
    {
        KeychainCredentialStore store;
        QString err;
        const CredentialStore::Status written = store.writePassword(QStringLiteral("pw-Secret-17"), &err);
        QVERIFY2(written == CredentialStore::Status::Unavailable, qPrintable(err));
        QVERIFY(!err.contains("pw-Secret-17"));

        const CredentialStore::ReadResult read = store.readPassword();
        QVERIFY2(read.status == CredentialStore::Status::Unavailable, qPrintable(read.error));
        QVERIFY(read.secret.isEmpty());
        QVERIFY(!read.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
