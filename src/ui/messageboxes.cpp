/*
 * Turns requests for errors, notices and questions into BoxRequest values and shows them as modal
 * message boxes. The helpers of BoxPresenter only choose kind and caption and then call the
 * virtual present(), so another presenter receives the same requests without a change at the
 * callers.
 */
#include "messageboxes.h"

#include <QApplication>
#include <QMessageBox>

namespace XeloForm {

void BoxPresenter::showText(QWidget *parent, const QString &text)
{
    present(parent, {BoxRequest::Kind::Plain, text, QString()});
}

void BoxPresenter::showError(QWidget *parent, const QString &text)
{
    present(parent, {BoxRequest::Kind::Error, text, QStringLiteral("ERROR")});
}

void BoxPresenter::showInformation(QWidget *parent, const QString &text)
{
    present(parent, {BoxRequest::Kind::Information, text, QStringLiteral("Information")});
}

void BoxPresenter::showWarning(QWidget *parent, const QString &text, const QString &caption)
{
    present(parent, {BoxRequest::Kind::Warning, text, caption});
}

void BoxPresenter::showAbout(QWidget *parent, const QString &text, const QString &caption)
{
    present(parent, {BoxRequest::Kind::About, text, caption});
}

bool BoxPresenter::askYesNo(QWidget *parent, const QString &text, const QString &caption)
{
    // Compared with Yes alone, so a presenter answering Ok counts as a refusal.
    return present(parent, {BoxRequest::Kind::Question, text, caption}) == BoxAnswer::Yes;
}

namespace {

// A box answered while a blocking operation shows the wait cursor gets the
// ordinary one.
class ArrowWhileOpen final
{
public:
    // Whether a cursor override exists is recorded once, so the destructor undoes exactly what the
    // constructor did. Qt stacks overrides: the arrow goes on top and removing it brings the wait
    // cursor back.
    ArrowWhileOpen() : m_active(QApplication::overrideCursor() != nullptr)
    {
        if (m_active)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~ArrowWhileOpen()
    {
        if (m_active)
            QApplication::restoreOverrideCursor();
    }
    Q_DISABLE_COPY_MOVE(ArrowWhileOpen)

private:
    const bool m_active;
};

} // namespace

BoxAnswer QtBoxPresenter::present(QWidget *parent, const BoxRequest &box)
{
    // Lives until the function returns and so covers exec() on both paths.
    const ArrowWhileOpen arrow;
    QMessageBox mb(parent);
    mb.setText(box.text);
    // Keeps markup characters in a message literal; Qt would otherwise guess whether the text is
    // rich text.
    mb.setTextFormat(Qt::PlainText);
    // An empty title is replaced by the application's name on the screen.
    mb.setWindowTitle(box.caption.isEmpty() ? kNoTitle : box.caption);
    switch (box.kind) {
    case BoxRequest::Kind::Plain:
    case BoxRequest::Kind::About:
        mb.setIcon(QMessageBox::NoIcon);
        break;
    case BoxRequest::Kind::Error:
        mb.setIcon(QMessageBox::Critical);
        break;
    case BoxRequest::Kind::Information:
        mb.setIcon(QMessageBox::Information);
        break;
    case BoxRequest::Kind::Warning:
        mb.setIcon(QMessageBox::Warning);
        break;
    case BoxRequest::Kind::Question:
        mb.setIcon(QMessageBox::Question);
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
        // Returns here so that the single OK button set below does not replace Yes and No. Escape
        // counts as No.
        return mb.exec() == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
    }
    mb.setStandardButtons(QMessageBox::Ok);
    mb.exec();
    return BoxAnswer::Ok;
}

} // namespace XeloForm
