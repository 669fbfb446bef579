#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace XeloForm {

// The settings dialogs' controls, placed at fixed positions of the layout.
// A field label: text middle-left with a margin of 3.
QLabel *fieldLabel(QWidget *parent, const QString &name, const QString &text, const QRect &r);
QLineEdit *lineField(QWidget *parent, const QString &name, const QRect &r);
// A button that Enter does not press.
QPushButton *plainButton(QWidget *parent, const QString &name, const QString &text, const QRect &r);

} // namespace XeloForm
