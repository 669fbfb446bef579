/*
 * Builds a modal dialog that takes a new password and stores it in two places. OK writes it to the
 * settings first, then hands it to saveSecrets, and closes the dialog only after both calls
 * return. An exception on the way is logged and leaves the dialog open.
 */
#include "clipasswordform.h"

#include "credentialstore.h"
#include "dialogstyle.h"
#include "messageboxes.h"
#include "resourcemgr.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {

CliPasswordForm::CliPasswordForm(resourceMgr *rscMgr, QWidget *parent) : QDialog(parent), rscMgr(rscMgr)
{
    setObjectName(QStringLiteral("CliPasswordForm"));
    setWindowTitle(QStringLiteral("CLI Password"));
    setModal(true);
    setFixedSize(272, 94);
    useWorkspaceBackground(this);

    labCliPassword = new QLabel(QStringLiteral("Password :"), this);
    labCliPassword->setObjectName(QStringLiteral("labCliPassword"));
    labCliPassword->move(12, 16);
    labCliPassword->adjustSize();

    txtCliPassword = new QLineEdit(this);
    txtCliPassword->setObjectName(QStringLiteral("txtCliPassword"));
    txtCliPassword->setGeometry(96, 13, 163, 22);
    txtCliPassword->setEchoMode(QLineEdit::Password);
    // The field offers no right-click menu, so its editing commands are not reachable that way.
    txtCliPassword->setContextMenuPolicy(Qt::NoContextMenu);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(133, 56, 60, 25);
    makeAcceptingButton(btnOk);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(199, 56, 60, 25);
    makePlainButton(btnCancel);

    setTabOrder(txtCliPassword, btnOk);
    setTabOrder(btnOk, btnCancel);
    txtCliPassword->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &CliPasswordForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &CliPasswordForm::btnCancel_Click);
}

void CliPasswordForm::btnOk_Click()
{
    try {
        // The copy is needed because the field is cleared before the second store gets the
        // password. An empty field is passed on as an empty password.
        const QString secret = txtCliPassword->text();
        Xelo::GUIConf().setCliPassword(secret);
        // Reached only once the settings took the password; if that call throws, the typed text
        // stays for another try.
        txtCliPassword->clear();
        // rscMgr is dereferenced here, so the dialog must be created with a non-null one.
        saveSecrets(*rscMgr, this, {{CredentialStore::kCliPasswordKey, secret}}, QStringLiteral("CLI password"),
                    QStringLiteral("CLI Password"));
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void CliPasswordForm::btnCancel_Click()
{
    reject();
}

} // namespace XeloForm
