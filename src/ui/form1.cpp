#include "form1.h"

namespace XeloForm {

Form1::Form1(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Xelo GUI"));
}

} // namespace XeloForm
