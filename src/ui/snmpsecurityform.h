#pragma once

#include "monitor/snmptrap.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace XeloForm {

class resourceMgr;

// "SNMP Security", opened from the SNMP dialog: SNMPv2c (the community
// traps) or SNMPv3 with a user, its level, authentication and keys, and the
// console's engine ID to register at the receiver. It edits the SNMP
// dialog's copy, which that dialog's OK stores. The key fields never show a
// held key, and left empty keep it. Choosing SNMPv3 makes the engine ID when
// there is none yet; it never changes afterwards.
class SnmpSecurityForm final : public QDialog
{
    Q_OBJECT
public:
    SnmpSecurityForm(resourceMgr *rscMgr, const Xelo::TrapSettings &current, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SnmpSecurityForm)

    // The settings as accepted by OK.
    Xelo::TrapSettings settings() const { return m_settings; }

    void btnOk_Click();
    void btnCancel_Click();

    QLabel *labVersion = nullptr;
    QComboBox *cmbVersion = nullptr;
    QLabel *labUser = nullptr;
    QLineEdit *txtUser = nullptr;
    QLabel *labLevel = nullptr;
    QComboBox *cmbLevel = nullptr;
    QLabel *labAuth = nullptr;
    QComboBox *cmbAuth = nullptr;
    QLabel *labAuthKey = nullptr;
    QLineEdit *txtAuthKey = nullptr;
    QLabel *labPrivKey = nullptr;
    QLineEdit *txtPrivKey = nullptr;
    QLabel *labEngineId = nullptr;
    QLineEdit *txtEngineId = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    void showVersion();

    resourceMgr *rscMgr;
    Xelo::TrapSettings m_settings;
    QString m_heldEngineId; // the one stored: when the dialog opened, or made by it
};

} // namespace XeloForm
