#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    XeloForm::Form1 w;
    w.show();
    app.exec();
    return 0;
}
