/*
 * Builds the mail settings dialog, fills it from the stored configuration, writes it back on OK
 * and can send a test mail from what is typed. The constructor creates the widgets, connects the
 * buttons and then loads; the OK and test handlers read the fields afresh at each click. Login,
 * security mode and CA file have no fields here: they sit in m_security, which the load fills, the
 * security dialog replaces, and both OK and the test use. OK and the test share firstProblem for
 * validation. An exception in a handler is logged and leaves the dialog open.
 */
#include "mailform.h"

#include "dialogfields.h"
#include "dialogstyle.h"
#include "credentialstore.h"
#include "mailsecurityform.h"
#include "messageboxes.h"
#include "resourcemgr.h"

#include "config/guiconf.h"
#include "monitor/mail.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace XeloForm {

MailForm::MailForm(resourceMgr *rscMgr, QWidget *parent) : QDialog(parent), rscMgr(rscMgr)
{
    setObjectName(QStringLiteral("MailForm"));
    setWindowTitle(QStringLiteral("Mail Setting"));
    setModal(true);
    // The toolkit's default border: resizable, like the main window.
    resize(272, 341);
    useWorkspaceBackground(this);

    chkMail = new QCheckBox(QStringLiteral("Enable Mail Notification"), this);
    chkMail->setObjectName(QStringLiteral("chkMail"));
    chkMail->move(12, 14);
    chkMail->adjustSize();

    label1 = fieldLabel(this, QStringLiteral("label1"), QStringLiteral("SMTP Server :"), {10, 41, 80, 24});
    txtSmtpIp = lineField(this, QStringLiteral("txtSmtpIp"), {96, 41, 163, 20});
    labPort = fieldLabel(this, QStringLiteral("labPort"), QStringLiteral("Port :"), {10, 72, 80, 24});
    txtSmtpPort = lineField(this, QStringLiteral("txtSmtpPort"), {96, 72, 163, 20});
    label2 = fieldLabel(this, QStringLiteral("label2"), QStringLiteral("Sender :"), {10, 102, 80, 24});
    txtSender = lineField(this, QStringLiteral("txtSender"), {96, 102, 163, 20});
    labRecipient = fieldLabel(this, QStringLiteral("labRecipient"), QStringLiteral("Recipient :"),
                              {10, 132, 80, 24});
    rTxtRecipient = new QPlainTextEdit(this);
    rTxtRecipient->setObjectName(QStringLiteral("rTxtRecipient"));
    rTxtRecipient->setGeometry(59, 163, 200, 118);
    // Tab moves on to the next widget instead of typing a tab character into the recipients, so
    // the tab order set below also works from this field.
    rTxtRecipient->setTabChangesFocus(true);

    // The three buttons are children of this panel, so their positions count from its corner: OK
    // at (99, 3) appears at (130, 299) in the dialog.
    flowLayoutPanel1 = new QWidget(this);
    flowLayoutPanel1->setObjectName(QStringLiteral("flowLayoutPanel1"));
    flowLayoutPanel1->setGeometry(31, 296, 228, 36);
    btnSendTest = plainButton(flowLayoutPanel1, QStringLiteral("btnSendTest"), QStringLiteral("Send Test Mail"),
                         {3, 3, 90, 25});
    btnOk = plainButton(flowLayoutPanel1, QStringLiteral("btnOk"), QStringLiteral("OK"), {99, 3, 60, 25});
    makeAcceptingButton(btnOk);
    button2 = plainButton(flowLayoutPanel1, QStringLiteral("button2"), QStringLiteral("Cancel"), {165, 3, 60, 25});

    // The right edge, 184 + 75 = 259, lines up with that of the text fields, 96 + 163 = 259.
    btnSecurity = plainButton(this, QStringLiteral("btnSecurity"), QStringLiteral("Security..."),
                              {184, 10, 75, 25});

    // Sender, SMTP server, port, recipients, OK, Cancel, Send Test Mail, the
    // box, then the security button added after them.
    setTabOrder(txtSender, txtSmtpIp);
    // Each call links one pair and starts where the previous one ended. A widget put into the
    // chain needs the pair it splits replaced by two.
    setTabOrder(txtSmtpIp, txtSmtpPort);
    setTabOrder(txtSmtpPort, rTxtRecipient);
    setTabOrder(rTxtRecipient, btnOk);
    setTabOrder(btnOk, button2);
    setTabOrder(button2, btnSendTest);
    setTabOrder(btnSendTest, chkMail);
    setTabOrder(chkMail, btnSecurity);
    txtSender->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &MailForm::btnOk_Click);
    connect(button2, &QPushButton::clicked, this, &MailForm::button2_Click);
    connect(btnSendTest, &QPushButton::clicked, this, &MailForm::btnSendTest_Click);
    connect(btnSecurity, &QPushButton::clicked, this, &MailForm::btnSecurity_Click);

    // Loading comes last because it writes into the widgets created above, and it fills m_security
    // before a click can use it.
    MailForm_Load();
}

// An exception ends the load at that point: fields already set stay, later ones keep what they
// had, and the error goes to the debug output without a box.
void MailForm::MailForm_Load()
{
    try {
        const Xelo::GUIConf conf;
        chkMail->setChecked(Xelo::isOn(conf.enMail()));
        txtSmtpIp->setText(conf.smtpIp());
        txtSmtpPort->setText(conf.smtpPort());
        txtSender->setText(conf.sender());
        rTxtRecipient->setPlainText(conf.recipient());
        m_security = Xelo::MailSecurity::stored();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

// Tests presence only, in the order server, port, sender, recipients, and stops at the first gap.
// With port and sender both empty, the operator is asked for the port first.
QString MailForm::firstProblem(const QString &server, const QString &port, const QString &sender,
                               const QString &recipients)
{
    if (server.isEmpty())
        return QStringLiteral("Please insert SMTP IP address.");
    if (port.isEmpty())
        return QStringLiteral("Please insert SMTP port.");
    if (sender.isEmpty())
        return QStringLiteral("Please insert sender.");
    if (recipients.isEmpty())
        return QStringLiteral("Please insert recipient.");
    // A null text means no problem; both callers test isNull, so each message above must be
    // non-null.
    return QString();
}

void MailForm::btnOk_Click()
{
    try {
        const QString server = txtSmtpIp->text().trimmed();
        const QString port = txtSmtpPort->text().trimmed();
        const QString sender = txtSender->text().trimmed();
        const QString recipients = rTxtRecipient->toPlainText();
        const bool enabled = chkMail->isChecked();
        // Missing texts block OK only while notification is on, so mail can be switched off with
        // the fields left empty. The values are stored in both cases.
        if (enabled) {
            const QString problem = firstProblem(server, port, sender, recipients);
            if (!problem.isNull()) {
                rscMgr->boxes->showError(this, problem);
                return;
            }
        }
        Xelo::GUIConf conf;
        conf.setEnMail(enabled ? QStringLiteral("true") : QStringLiteral("false"));
        conf.setSmtpIp(server);
        conf.setSmtpPort(port);
        conf.setSender(sender);
        conf.setRecipient(recipients);
        conf.setSmtpSecurity(m_security.mode);
        conf.setSmtpUser(m_security.user);
        conf.setSmtpCaFile(m_security.caFile);
        // Compared with the stored password, so an OK that leaves it unchanged skips both the
        // setter and saveSecrets.
        if (m_security.password != conf.smtpPassword()) {
            conf.setSmtpPassword(m_security.password);
            saveSecrets(*rscMgr, this, {{CredentialStore::kSmtpPasswordKey, m_security.password}},
                        QStringLiteral("SMTP password"), QStringLiteral("Mail Security"));
        }
        // Written now: a console stopped before its next tick keeps them.
        rscMgr->settingsChanged();
        // Reached only when the steps above did not throw; otherwise the dialog stays open with
        // its texts.
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

// Gives the operator's wording for failures of the mail exchange itself. There is no default
// label, so a compiler that warns about unhandled enumerators points here when a new failure kind
// is added.
QString MailForm::testFailureText(Xelo::MailResult::Failure failure)
{
    switch (failure) {
    case Xelo::MailResult::Failure::Connection:
        return QStringLiteral("Test mail failed: no connection to the SMTP server.");
    case Xelo::MailResult::Failure::Tls:
        return QStringLiteral("Test mail failed: TLS with the SMTP server could not be set up or its "
                              "certificate was not verified.");
    case Xelo::MailResult::Failure::Login:
        return QStringLiteral("Test mail failed: the SMTP server refused the login.");
    case Xelo::MailResult::Failure::Refused:
        return QStringLiteral("Test mail failed: the SMTP server refused the message.");
    case Xelo::MailResult::Failure::None:
    case Xelo::MailResult::Failure::Setting:
        break;
    }
    return QString();
}

void MailForm::btnSecurity_Click()
{
    try {
        // The dialog edits its own copy. It is taken over on Accepted only, so Cancel there leaves
        // m_security as it was, and nothing is stored until this dialog's OK.
        MailSecurityForm dialog(rscMgr, m_security, this);
        if (dialog.exec() == QDialog::Accepted)
            m_security = dialog.security();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void MailForm::button2_Click()
{
    reject();
}

void MailForm::btnSendTest_Click()
{
    try {
        const QString server = txtSmtpIp->text().trimmed();
        const QString port = txtSmtpPort->text().trimmed();
        const QString sender = txtSender->text().trimmed();
        const QString recipients = rTxtRecipient->toPlainText().trimmed();
        // Validated whether or not chkMail is ticked: a test can be sent before notification is
        // switched on.
        const QString problem = firstProblem(server, port, sender, recipients);
        if (!problem.isNull()) {
            rscMgr->boxes->showError(this, problem);
            return;
        }
        // Declared outside the block so that it outlives the wait object, which must be gone
        // before a message box opens.
        Xelo::MailResult result;
        {
            const WaitCursor wait;
            // Takes m_security as it is now, so a login just entered can be tried before OK stores
            // it.
            result = Xelo::SendTestMail(server, port, sender, recipients, m_security);
        }
        const QString failed = testFailureText(result.failure);
        // There are three outcomes: success, a failure with its own text followed by the detail in
        // result.message, and a failure without text, for which no box opens.
        if (result)
            rscMgr->boxes->showInformation(this, QStringLiteral("Test mail sent."));
        else if (!failed.isEmpty())
            rscMgr->boxes->showError(this, failed + QLatin1Char('\n') + result.message);
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Send test mail has error MSG:") + Xelo::failureText(e));
    }
}

} // namespace XeloForm
