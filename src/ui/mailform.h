#pragma once

#include "monitor/mail.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace XeloForm {

class resourceMgr;

// "Mail Setting": mail alerts on or off, SMTP server, port, sender and
// recipients, and (through "Security...") the SMTP security and login.
// Filled from the settings store when it opens; OK stores, Cancel stores
// nothing; the test mail uses the dialog's texts and security.
class MailForm final : public QDialog
{
    Q_OBJECT
public:
    explicit MailForm(resourceMgr *rscMgr, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MailForm)

    void MailForm_Load();
    void btnOk_Click();
    void button2_Click();
    void btnSendTest_Click();
    void btnSecurity_Click();

    QCheckBox *chkMail = nullptr;
    QLabel *label1 = nullptr;
    QLineEdit *txtSmtpIp = nullptr;
    QLabel *labPort = nullptr;
    QLineEdit *txtSmtpPort = nullptr;
    QLabel *label2 = nullptr;
    QLineEdit *txtSender = nullptr;
    QLabel *labRecipient = nullptr;
    QPlainTextEdit *rTxtRecipient = nullptr;
    QWidget *flowLayoutPanel1 = nullptr;
    QPushButton *btnSendTest = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *button2 = nullptr;
    // Opens "Mail Security"; what it sets is stored with this dialog's OK.
    QPushButton *btnSecurity = nullptr;

private:
    // The first validation message for these texts, or a null text.
    // The result box's first line for a failed test mail; null when the
    // failure is only logged (a setting the send cannot use).
    static QString testFailureText(Xelo::MailResult::Failure failure);
    static QString firstProblem(const QString &server, const QString &port, const QString &sender,
                                const QString &recipients);

    resourceMgr *rscMgr;
    Xelo::MailSecurity m_security;
};

} // namespace XeloForm
