#pragma once

#include "monitor/mail.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace XeloForm {

class resourceMgr;

// "Mail Security", opened from the mail dialog: the SMTP security mode, the
// login and a site's CA file. It edits the mail dialog's copy, which that
// dialog's OK stores; the password field never shows a held password, and
// left empty keeps it.
class MailSecurityForm final : public QDialog
{
    Q_OBJECT
public:
    MailSecurityForm(resourceMgr *rscMgr, const Xelo::MailSecurity &current, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MailSecurityForm)

    // The settings as accepted by OK.
    Xelo::MailSecurity security() const { return m_security; }

    void btnOk_Click();
    void btnCancel_Click();

    QLabel *labSecurity = nullptr;
    QComboBox *cmbSecurity = nullptr;
    QLabel *labUser = nullptr;
    QLineEdit *txtUser = nullptr;
    QLabel *labPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QLabel *labCaFile = nullptr;
    QLineEdit *txtCaFile = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    resourceMgr *rscMgr;
    Xelo::MailSecurity m_security;
};

} // namespace XeloForm
