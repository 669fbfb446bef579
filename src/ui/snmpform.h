#pragma once

#include "monitor/snmptrap.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace XeloForm {

class resourceMgr;

// "SNMP": trap alerts on or off, the trap receiver's address, and (through
// "Security...") SNMPv2c or SNMPv3. Filled from the settings store when it
// opens; OK stores, Cancel stores nothing; the test trap goes to the address
// in the dialog with the dialog's security.
class SNMPForm final : public QDialog
{
    Q_OBJECT
public:
    explicit SNMPForm(resourceMgr *rscMgr, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SNMPForm)

    void SnmpMail_Load();
    void btnOk_Click();
    void btnCancel_Click();
    void btnSendTest_Click();
    void btnSecurity_Click();

    QCheckBox *chkEnSnmp = nullptr;
    QLabel *labRecvIP = nullptr;
    QLineEdit *txtRecvIp = nullptr;
    QWidget *flowLayoutPanel1 = nullptr;
    QPushButton *btnSendTest = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    // Opens "SNMP Security"; what it sets is stored with this dialog's OK.
    QPushButton *btnSecurity = nullptr;

private:
    resourceMgr *rscMgr;
    Xelo::TrapSettings m_security;
};

} // namespace XeloForm
