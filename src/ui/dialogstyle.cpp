#include "dialogstyle.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

namespace XeloForm {

void useDesignFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(8.25);
    QApplication::setFont(f);
}

void useWorkspaceBackground(QWidget *dialog)
{
    // A window colour, not a background role: a role would be inherited and
    // turn the children's text light.
    QPalette p = dialog->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Dark));
    dialog->setPalette(p);
    dialog->setAutoFillBackground(true);
}

void makePlainButton(QPushButton *button)
{
    button->setAutoDefault(false);
    button->setDefault(false);
}

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace XeloForm
