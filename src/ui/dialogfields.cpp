/*
 * Builds labels, line edits and buttons as children of the given parent, which owns them, and
 * names each so that findChild can locate it.
 */
#include "dialogfields.h"

#include "dialogstyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {

QLabel *fieldLabel(QWidget *parent, const QString &name, const QString &text, const QRect &r)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(r);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setContentsMargins(3, 3, 3, 3);
    return l;
}

QLineEdit *lineField(QWidget *parent, const QString &name, const QRect &r)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(r);
    return e;
}

QPushButton *plainButton(QWidget *parent, const QString &name, const QString &text, const QRect &r)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    // A push button inside a QDialog is auto-default unless told otherwise, so Enter could press
    // it.
    makePlainButton(b);
    return b;
}

} // namespace XeloForm
