#pragma once

class QPushButton;
class QWidget;

namespace XeloForm {

// The console's default font: the layouts' sizes assume an average character
// of 6 x 13 pixels, which "Arial" 8.25 pt (or its metric twin) gives at 96 dpi.
void useDesignFont();

// The dialogs' background: the system colour of the application workspace.
void useWorkspaceBackground(QWidget *dialog);
// A button that Enter does not press.
void makePlainButton(QPushButton *button);
// The dialog's accepting button: Enter presses it (Escape cancels any dialog).
void makeAcceptingButton(QPushButton *button);

// Bounds the window's size to its screen's available area, leaving room for
// the window manager's frame, and moves it inside when it lies partly out.
void fitToScreen(QWidget *window);

// Wait cursor while a dialog blocks on a send.
class WaitCursor final
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace XeloForm
