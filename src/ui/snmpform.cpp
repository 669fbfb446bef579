/*
 * Edits the trap alert settings in a dialog: on or off, the receiver and the security.
 * SnmpMail_Load fills the fields and m_security from the settings store, and the security dialog
 * replaces m_security in memory. OK checks the receiver, puts everything into the store, saves
 * changed keys and has the configuration written. The test button sends with the values now in the
 * dialog, stored or not. Exceptions while loading, storing or sending are logged and leave the
 * dialog open.
 */
#include "snmpform.h"

#include "dialogfields.h"
#include "dialogstyle.h"
#include "credentialstore.h"
#include "messageboxes.h"
#include "snmpsecurityform.h"
#include "resourcemgr.h"

#include "config/guiconf.h"
#include "monitor/snmptrap.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {
namespace {

const QString kNoReceiver = QStringLiteral("Please input receiver IP.");

} // namespace

SNMPForm::SNMPForm(resourceMgr *rscMgr, QWidget *parent) : QDialog(parent), rscMgr(rscMgr)
{
    setObjectName(QStringLiteral("SNMPForm"));
    setWindowTitle(QStringLiteral("SNMP"));
    setModal(true);
    // The toolkit's default border: resizable, like the main window.
    resize(276, 137);
    useWorkspaceBackground(this);

    chkEnSnmp = new QCheckBox(QStringLiteral("Enable SNMP Notification"), this);
    chkEnSnmp->setObjectName(QStringLiteral("chkEnSnmp"));
    chkEnSnmp->move(13, 14);
    chkEnSnmp->adjustSize();

    labRecvIP = new QLabel(QStringLiteral("Recviver IP:"), this);
    labRecvIP->setObjectName(QStringLiteral("labRecvIP"));
    labRecvIP->move(11, 46);
    labRecvIP->adjustSize();

    txtRecvIp = new QLineEdit(this);
    txtRecvIp->setObjectName(QStringLiteral("txtRecvIp"));
    txtRecvIp->setGeometry(109, 42, 152, 20);

    flowLayoutPanel1 = new QWidget(this);
    flowLayoutPanel1->setObjectName(QStringLiteral("flowLayoutPanel1"));
    flowLayoutPanel1->setGeometry(13, 91, 259, 33);
    // Positions in the panel count from its corner at 13, 91. Cancel ends at 13 + 188 + 60 = 261,
    // in line with the address field (109 + 152) and the Security button (186 + 75).
    btnSendTest = plainButton(flowLayoutPanel1, QStringLiteral("btnSendTest"), QStringLiteral("Send Test Message"),
                         {3, 3, 113, 25});
    btnOk = plainButton(flowLayoutPanel1, QStringLiteral("btnOk"), QStringLiteral("OK"), {122, 3, 60, 25});
    makeAcceptingButton(btnOk);
    btnCancel = plainButton(flowLayoutPanel1, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), {188, 3, 60, 25});

    btnSecurity = plainButton(this, QStringLiteral("btnSecurity"), QStringLiteral("Security..."),
                              {186, 10, 75, 25});

    setTabOrder(chkEnSnmp, txtRecvIp);
    setTabOrder(txtRecvIp, btnSendTest);
    setTabOrder(btnSendTest, btnOk);
    setTabOrder(btnOk, btnCancel);
    // Security comes last in the tab order although it stands at the top of the dialog.
    setTabOrder(btnCancel, btnSecurity);
    chkEnSnmp->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &SNMPForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &SNMPForm::btnCancel_Click);
    connect(btnSendTest, &QPushButton::clicked, this, &SNMPForm::btnSendTest_Click);
    connect(btnSecurity, &QPushButton::clicked, this, &SNMPForm::btnSecurity_Click);

    // Called last, as it writes into the widgets made above.
    SnmpMail_Load();
}

// Reads step by step, so an exception leaves whatever was not reached as it was: if the address
// cannot be read, the check box is already set while the address field and m_security keep their
// earlier values.
void SNMPForm::SnmpMail_Load()
{
    try {
        const Xelo::GUIConf conf;
        chkEnSnmp->setChecked(Xelo::isOn(conf.enSnmp()));
        txtRecvIp->setText(conf.snmpRecvIp());
        m_security = Xelo::TrapSettings::stored();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void SNMPForm::btnOk_Click()
{
    try {
        const QString receiver = txtRecvIp->text().trimmed();
        const bool enabled = chkEnSnmp->isChecked();
        // An empty receiver is refused only with notification on; with it off, the empty text
        // replaces the stored address. The check comes before the first setter, so a refusal
        // changes nothing.
        if (receiver.isEmpty() && enabled) {
            rscMgr->boxes->showError(this, kNoReceiver);
            return;
        }
        Xelo::GUIConf conf;
        conf.setEnSnmp(enabled ? QStringLiteral("true") : QStringLiteral("false"));
        conf.setSnmpRecvIp(receiver);
        conf.setSnmpVersion(m_security.version);
        conf.setSnmpUser(m_security.user);
        conf.setSnmpSecurityLevel(m_security.level);
        conf.setSnmpAuthProtocol(m_security.authProtocol);
        // One engine ID for good: a stored one is never replaced.
        if (!m_security.engineId.isEmpty())
            conf.snmpEngineIdOr(m_security.engineId);
        // Compared before the setters below, which would make both sides equal. A change to one
        // key saves both; the new value may also be empty, as when the security dialog goes to
        // authNoPriv and drops the privacy key.
        if (m_security.authKey != conf.snmpAuthKey() || m_security.privKey != conf.snmpPrivKey()) {
            conf.setSnmpAuthKey(m_security.authKey);
            conf.setSnmpPrivKey(m_security.privKey);
            saveSecrets(*rscMgr, this,
                        {{CredentialStore::kSnmpAuthKeyKey, m_security.authKey},
                         {CredentialStore::kSnmpPrivKeyKey, m_security.privKey}},
                        QStringLiteral("SNMPv3 keys"), QStringLiteral("SNMP Security"));
        }
        // Written now: a console stopped before its next tick keeps them.
        rscMgr->settingsChanged();
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

// The dialog works on a copy: m_security changes only when it is accepted, and reaches the store
// with this dialog's OK. An engine ID made in there is the exception, being stored at once even if
// that dialog is then cancelled.
void SNMPForm::btnSecurity_Click()
{
    try {
        SnmpSecurityForm dialog(rscMgr, m_security, this);
        if (dialog.exec() == QDialog::Accepted)
            m_security = dialog.settings();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void SNMPForm::btnCancel_Click()
{
    reject();
}

// Leaves the check box out of account and stores nothing; from the configuration it takes only the
// test community. The port is the one the main window handed over.
void SNMPForm::btnSendTest_Click()
{
    try {
        const QString receiver = txtRecvIp->text().trimmed();
        if (receiver.isEmpty()) {
            rscMgr->boxes->showError(this, kNoReceiver);
            return;
        }
        BoxPresenter *boxes = rscMgr->boxes;
        const WaitCursor wait;
        Xelo::SendTestTrap(
            receiver, Xelo::TrapSecurity::from(m_security, Xelo::GUIConf().testCommunity()),
            [this, boxes](Xelo::TestTrapOutcome outcome) {
                switch (outcome) {
                // The other outcomes end in a message box each; this one shows the operator
                // nothing.
                case Xelo::TestTrapOutcome::StartupFailed:
                    break;
                case Xelo::TestTrapOutcome::NoSession:
                    boxes->showError(this, QStringLiteral("SNMP trap sent failure.( Create Session Fail)"));
                    break;
                case Xelo::TestTrapOutcome::Sent:
                    boxes->showInformation(this, QStringLiteral("SNMP trap sent."));
                    break;
                case Xelo::TestTrapOutcome::NotSent:
                    boxes->showError(this, QStringLiteral("SNMP trap sent failure."));
                    break;
                case Xelo::TestTrapOutcome::SecurityFailed:
                    boxes->showError(this, QStringLiteral("SNMP trap sent failure.( SNMPv3 Security Fail)"));
                    break;
                }
            },
            rscMgr->trapPort);
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

} // namespace XeloForm
