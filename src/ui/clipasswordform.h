#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace XeloForm {

class resourceMgr;

// "CLI Password": the enclosures' CLI login password, typed into a masked
// field. OK saves it in the credential store and the settings store; Cancel
// changes nothing. The dialog never shows the current password.
class CliPasswordForm final : public QDialog
{
    Q_OBJECT
public:
    explicit CliPasswordForm(resourceMgr *rscMgr, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CliPasswordForm)

    void btnOk_Click();
    void btnCancel_Click();

    QLabel *labCliPassword = nullptr;
    QLineEdit *txtCliPassword = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    resourceMgr *rscMgr;
};

} // namespace XeloForm
