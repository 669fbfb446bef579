#pragma once

#include "fleet/fleetpoller.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace XeloForm {

class resourceMgr;

// "Fleet": where the fleet view reads the enclosures Prometheus probes through
// the exporter, and their alerts from Alertmanager. OK stores the settings
// (the passwords in the credential store, never the file); Test asks
// Prometheus for the job's targets off the window's thread.
class FleetForm final : public QDialog
{
    Q_OBJECT
public:
    explicit FleetForm(resourceMgr *rscMgr, QWidget *parent = nullptr);
    ~FleetForm() override;
    Q_DISABLE_COPY_MOVE(FleetForm)

    void btnTest_Click();
    void btnOk_Click();

    // The settings held in the store, as the poller takes them.
    static Xelo::Fleet::Settings stored();

    QLineEdit *txtPrometheusUrl = nullptr;
    QLineEdit *txtPrometheusCaFile = nullptr;
    QLineEdit *txtPrometheusUser = nullptr;
    QLineEdit *txtPrometheusPassword = nullptr;
    QLineEdit *txtAlertmanagerUrl = nullptr;
    QLineEdit *txtAlertmanagerCaFile = nullptr;
    QLineEdit *txtAlertmanagerUser = nullptr;
    QLineEdit *txtAlertmanagerPassword = nullptr;
    QLineEdit *txtJob = nullptr;
    QLabel *labTest = nullptr;
    QPushButton *btnTest = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

signals:
    void tested(const QString &text);

private:
    // The dialog's fields as settings; empty with *problem set when one is wrong.
    std::optional<Xelo::Fleet::Settings> fromFields(QString *problem) const;

    resourceMgr *rscMgr;
    QString m_heldPrometheusPassword, m_heldAlertmanagerPassword;
    std::unique_ptr<Xelo::Fleet::Poller> m_tester;
};

} // namespace XeloForm
