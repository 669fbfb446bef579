#include "snmpform.h"

#include "dialogstyle.h"
#include "messageboxes.h"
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

QPushButton *button(QWidget *parent, const QString &name, const QString &text, const QRect &r)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    makePlainButton(b);
    return b;
}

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
    btnSendTest = button(flowLayoutPanel1, QStringLiteral("btnSendTest"), QStringLiteral("Send Test Message"),
                         {3, 3, 113, 25});
    btnOk = button(flowLayoutPanel1, QStringLiteral("btnOk"), QStringLiteral("OK"), {122, 3, 60, 25});
    btnCancel = button(flowLayoutPanel1, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), {188, 3, 60, 25});

    setTabOrder(chkEnSnmp, txtRecvIp);
    setTabOrder(txtRecvIp, btnSendTest);
    setTabOrder(btnSendTest, btnOk);
    setTabOrder(btnOk, btnCancel);
    chkEnSnmp->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &SNMPForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &SNMPForm::btnCancel_Click);
    connect(btnSendTest, &QPushButton::clicked, this, &SNMPForm::btnSendTest_Click);

    SnmpMail_Load();
}

void SNMPForm::SnmpMail_Load()
{
    try {
        const Xelo::GUIConf conf;
        chkEnSnmp->setChecked(Xelo::isOn(conf.enSnmp()));
        txtRecvIp->setText(conf.snmpRecvIp());
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void SNMPForm::btnOk_Click()
{
    try {
        const QString receiver = txtRecvIp->text().trimmed();
        const bool enabled = chkEnSnmp->isChecked();
        if (receiver.isEmpty() && enabled) {
            rscMgr->boxes->showError(this, kNoReceiver);
            return;
        }
        Xelo::GUIConf conf;
        conf.setEnSnmp(enabled ? QStringLiteral("true") : QStringLiteral("false"));
        conf.setSnmpRecvIp(receiver);
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void SNMPForm::btnCancel_Click()
{
    reject();
}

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
            receiver, Xelo::GUIConf().testCommunity(),
            [this, boxes](Xelo::TestTrapOutcome outcome) {
                switch (outcome) {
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
                }
            },
            rscMgr->trapPort);
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

} // namespace XeloForm
