#include "dialogstyle.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace XeloForm {
namespace {

// Room kept for a window manager's frame before the frame is known.
constexpr int kFrameAllowance = 8;
constexpr int kTitleAllowance = 32;

} // namespace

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

void makeAcceptingButton(QPushButton *button)
{
    button->setAutoDefault(false);
    button->setDefault(true);
}

void fitToScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame is known only once the window is shown; until then a
    // title bar's and a border's worth is kept free.
    QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                   window->geometry().top() - window->frameGeometry().top(),
                   window->frameGeometry().right() - window->geometry().right(),
                   window->frameGeometry().bottom() - window->geometry().bottom());
    if (frame.isNull() && !window->isVisible())
        frame = QMargins(kFrameAllowance, kTitleAllowance, kFrameAllowance, kFrameAllowance);
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
    QRect outer = window->frameGeometry();
    outer.setSize(size.grownBy(frame));
    if (!available.contains(outer) && (window->isVisible() || window->testAttribute(Qt::WA_Moved))) {
        const int x = std::clamp(outer.left(), available.left(), available.right() + 1 - outer.width());
        const int y = std::clamp(outer.top(), available.top(), available.bottom() + 1 - outer.height());
        window->move(x, y);
    }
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
