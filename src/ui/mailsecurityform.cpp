/*
 * Edits a copy of the SMTP security mode, login and CA file, and hands it back through security()
 * once OK has accepted it. The constructor fills the fields from the settings it is given; OK
 * validates the fields and replaces m_security as a whole, while Cancel leaves it alone. Nothing
 * is written to the configuration here. The combo box and kModes are tied by position, so their
 * rows must stay in the same order.
 */
#include "mailsecurityform.h"

#include "dialogfields.h"
#include "dialogstyle.h"
#include "messageboxes.h"
#include "resourcemgr.h"

#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {
namespace {

// The combo box's rows, in the order of the modes.
const Xelo::SmtpSecurity kModes[] = {Xelo::SmtpSecurity::None, Xelo::SmtpSecurity::StartTls,
                                     Xelo::SmtpSecurity::Tls};

} // namespace

MailSecurityForm::MailSecurityForm(resourceMgr *rscMgr, const Xelo::MailSecurity &current, QWidget *parent)
    : QDialog(parent), rscMgr(rscMgr), m_security(current)
{
    setObjectName(QStringLiteral("MailSecurityForm"));
    setWindowTitle(QStringLiteral("Mail Security"));
    setModal(true);
    resize(272, 170);
    useWorkspaceBackground(this);

    labSecurity = fieldLabel(this, QStringLiteral("labSecurity"), QStringLiteral("Security :"), {10, 14, 80, 24});
    cmbSecurity = new QComboBox(this);
    cmbSecurity->setObjectName(QStringLiteral("cmbSecurity"));
    cmbSecurity->setGeometry(96, 16, 163, 21);
    // Row n must name kModes[n]: the row is set below and read back in btnOk_Click by position
    // alone.
    cmbSecurity->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    labUser = fieldLabel(this, QStringLiteral("labUser"), QStringLiteral("User :"), {10, 44, 80, 24});
    txtUser = lineField(this, QStringLiteral("txtUser"), {96, 46, 163, 20});
    labPassword = fieldLabel(this, QStringLiteral("labPassword"), QStringLiteral("Password :"), {10, 74, 80, 24});
    txtPassword = lineField(this, QStringLiteral("txtPassword"), {96, 76, 163, 20});
    txtPassword->setEchoMode(QLineEdit::Password);
    // Leaves the password field without its right-click menu and the editing actions in it.
    txtPassword->setContextMenuPolicy(Qt::NoContextMenu);
    labCaFile = fieldLabel(this, QStringLiteral("labCaFile"), QStringLiteral("CA File :"), {10, 104, 80, 24});
    txtCaFile = lineField(this, QStringLiteral("txtCaFile"), {96, 106, 163, 20});
    btnOk = plainButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), {133, 136, 60, 25});
    makeAcceptingButton(btnOk);
    btnCancel = plainButton(this, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), {199, 136, 60, 25});

    setTabOrder(cmbSecurity, txtUser);
    setTabOrder(txtUser, txtPassword);
    setTabOrder(txtPassword, txtCaFile);
    setTabOrder(txtCaFile, btnOk);
    setTabOrder(btnOk, btnCancel);
    cmbSecurity->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &MailSecurityForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &MailSecurityForm::btnCancel_Click);

    // A mode the console does not know shows as None until it is chosen again.
    const Xelo::SmtpSecurity mode = Xelo::smtpSecurityFromText(current.mode).value_or(Xelo::SmtpSecurity::None);
    // The position in kModes is the row: StartTls is found at 1, which selects "STARTTLS".
    cmbSecurity->setCurrentIndex(int(std::find(std::begin(kModes), std::end(kModes), mode) - std::begin(kModes)));
    txtUser->setText(current.user);
    // Tells the operator that a password is held without putting it, or its length, into the
    // field.
    if (!current.password.isEmpty())
        txtPassword->setPlaceholderText(QStringLiteral("(saved)"));
    txtCaFile->setText(current.caFile);
}

void MailSecurityForm::btnOk_Click()
{
    try {
        // With no row selected currentIndex is -1, which max turns into 0, the None mode.
        const Xelo::SmtpSecurity mode = kModes[std::max(0, cmbSecurity->currentIndex())];
        const QString user = txtUser->text().trimmed();
        // Taken as typed, unlike user and CA file, since blanks at either end may belong to a
        // password.
        const QString typed = txtPassword->text();
        const QString caFile = txtCaFile->text().trimmed();
        // Without a user the password is dropped. With one, an empty field keeps the held password
        // and typed text replaces it, so changing just the user name keeps the password.
        const QString password = user.isEmpty() ? QString() : (typed.isEmpty() ? m_security.password : typed);
        QString problem;
        // The first match wins. A login needs an encrypted mode and a password; encryption without
        // a login is accepted, and so is an empty CA file. A CA path must name a readable file, so
        // a directory is refused.
        if (!user.isEmpty() && mode == Xelo::SmtpSecurity::None)
            problem = QStringLiteral("Please choose STARTTLS or TLS for a login.");
        else if (!user.isEmpty() && password.isEmpty())
            problem = QStringLiteral("Please insert password.");
        else if (!caFile.isEmpty() && !(QFileInfo(caFile).isFile() && QFileInfo(caFile).isReadable()))
            problem = QStringLiteral("Please insert an existing CA file.");
        if (!problem.isEmpty()) {
            rscMgr->boxes->showError(this, problem);
            return;
        }
        // Cleared only after validation passed, so a refused OK leaves the typed password in place
        // for correction.
        txtPassword->clear();
        // The values go in by position, and neighbours such as user and password share a type, so
        // a swapped pair would still compile.
        m_security = {Xelo::smtpSecurityText(mode), user, password, caFile};
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void MailSecurityForm::btnCancel_Click()
{
    txtPassword->clear();
    reject();
}

} // namespace XeloForm
