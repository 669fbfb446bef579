#pragma once

#include <QString>

class QWidget;

namespace XeloForm {

// One message box the console asks the operator to read or answer.
struct BoxRequest
{
    enum class Kind {
        Plain,       // the text alone: no title, no icon, one OK button
        Error,       // validation and failure results: caption "ERROR", error icon, OK
        Information, // results: caption "Information", information icon, OK
        Warning,     // caption as given, warning icon, OK
        Question,    // caption as given, question icon, Yes and No, Yes default
        About,       // caption as given, no icon, OK
    };
    Kind kind = Kind::Plain;
    QString text;
    QString caption;
};

enum class BoxAnswer { Ok, Yes, No };

// Shows message boxes. The console uses QtBoxPresenter; tests install one that
// records the requests and answers without a person.
class BoxPresenter
{
public:
    virtual ~BoxPresenter() = default;
    virtual BoxAnswer present(QWidget *parent, const BoxRequest &box) = 0;

    void showText(QWidget *parent, const QString &text);
    void showError(QWidget *parent, const QString &text);
    void showInformation(QWidget *parent, const QString &text);
    void showWarning(QWidget *parent, const QString &text, const QString &caption);
    void showAbout(QWidget *parent, const QString &text, const QString &caption);
    // True only when the operator answers Yes.
    bool askYesNo(QWidget *parent, const QString &text, const QString &caption);
};

// Modal QMessageBox over parent.
class QtBoxPresenter final : public BoxPresenter
{
public:
    // The title of a box without caption: blank, since the platform shows
    // the application's name in place of an empty one.
    static inline const QString kNoTitle = QStringLiteral(" ");
    BoxAnswer present(QWidget *parent, const BoxRequest &box) override;
};

} // namespace XeloForm
