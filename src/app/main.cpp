#include "dialogstyle.h"
#include "form1.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    XeloForm::useDesignFont();
    {
        XeloForm::Form1 w;
        w.show();
        app.exec();
        // The closing step has written the configuration. The reader loop
        // never ends and a monitoring cycle may be blocked on an enclosure;
        // destroying the window would join them, so the process ends here
        // without waiting, as the workers are meant to end with it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}
