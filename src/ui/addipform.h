#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace XeloForm {

class resourceMgr;

// "Add IP": appends the typed text to the address list, then has the main
// window reload its tree.
class AddIPForm final : public QDialog
{
    Q_OBJECT
public:
    explicit AddIPForm(resourceMgr *rscMgr, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AddIPForm)

    void btnAdd_Click();
    void btnCel_Click();

    QLineEdit *maskedTextBox1 = nullptr;
    QLabel *label1 = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnCel = nullptr;

private:
    resourceMgr *rscMgr;
};

} // namespace XeloForm
