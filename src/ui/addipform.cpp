/*
 * Builds a small modal dialog with one address field and passes the typed text to the address
 * list. A successful add closes the dialog and then reloads the main window's list; a failed one
 * leaves it open with the text in place.
 */
#include "addipform.h"

#include "dialogstyle.h"
#include "form1.h"
#include "resourcemgr.h"

#include "config/iplist.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {

// Every widget gets this dialog as its parent, so Qt deletes them with it. rscMgr is only a kept
// pointer and must outlive the dialog.
AddIPForm::AddIPForm(resourceMgr *rscMgr, QWidget *parent) : QDialog(parent), rscMgr(rscMgr)
{
    setObjectName(QStringLiteral("AddIPForm"));
    setWindowTitle(QStringLiteral("Add IP"));
    setModal(true);
    // The toolkit's default border: resizable, like the main window.
    resize(245, 94);
    useWorkspaceBackground(this);

    maskedTextBox1 = new QLineEdit(this);
    maskedTextBox1->setObjectName(QStringLiteral("maskedTextBox1"));
    maskedTextBox1->setGeometry(82, 13, 120, 22);
    QFont f(QStringLiteral("Times New Roman"));
    f.setPointSizeF(9.75);
    maskedTextBox1->setFont(f);
    maskedTextBox1->setAlignment(Qt::AlignCenter);

    label1 = new QLabel(QStringLiteral("IP Address : "), this);
    label1->setObjectName(QStringLiteral("label1"));
    label1->move(12, 16);
    label1->adjustSize();

    btnAdd = new QPushButton(QStringLiteral("Add"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setGeometry(107, 56, 60, 25);
    makeAcceptingButton(btnAdd);

    btnCel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCel->setObjectName(QStringLiteral("btnCel"));
    btnCel->setGeometry(173, 56, 60, 25);
    makePlainButton(btnCel);

    setTabOrder(maskedTextBox1, btnAdd);
    setTabOrder(btnAdd, btnCel);
    maskedTextBox1->setFocus();

    connect(btnAdd, &QPushButton::clicked, this, &AddIPForm::btnAdd_Click);
    connect(btnCel, &QPushButton::clicked, this, &AddIPForm::btnCel_Click);
}

void AddIPForm::btnAdd_Click()
{
    // Exceptions end here because one must not leave a slot and travel through Qt's event loop.
    try {
        QString err;
        // The text goes in as typed; add decides whether it is acceptable and explains a refusal
        // in err.
        if (!Xelo::IpList::add(maskedTextBox1->text(), &err)) {
            Xelo::Debug::line(QStringLiteral("Add New IP Failure! Error MSG:") + err);
            return;
        }
        accept();
        // Both pointers may be null; the address is then added without a reload.
        if (rscMgr && rscMgr->formmain)
            rscMgr->formmain->loadIpList();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Add New IP Failure! Error MSG:") + Xelo::failureText(e));
    }
}

void AddIPForm::btnCel_Click()
{
    reject();
}

} // namespace XeloForm
