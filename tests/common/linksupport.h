#pragma once

#include "link/enclosurelink.h"

// The calling order of node selection and Rescan.
inline void selectEnclosure(Xelo::EnclosureLink &link, const QString &ip)
{
    link.ConnectSocket(ip);
    link.startReader();
    if (link.isOpen()) {
        link.setXeloCmdNum(0);
        link.SendMessage(Xelo::Wire::XeloCmd(0));
    }
}
