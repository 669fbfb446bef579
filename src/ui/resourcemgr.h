#pragma once

#include "monitor/snmptrap.h"

#include <functional>

namespace XeloForm {

class BoxPresenter;
class CredentialStore;
class Form1;

// What the main window hands to each dialog it opens. Nothing here is owned.
class resourceMgr final
{
public:
    // The main window; the add dialog reloads its tree after an add.
    Form1 *formmain = nullptr;
    // Message boxes of the dialogs.
    BoxPresenter *boxes = nullptr;
    // Where the CLI password dialog saves the password.
    CredentialStore *credentials = nullptr;
    // UDP port of the SNMP dialog's test trap.
    quint16 trapPort = Xelo::kTrapPort;
    // Writes the settings store to the configuration file; the dialogs call
    // it when they have stored what the operator accepted. May be empty.
    std::function<void()> writeSettings;

    void settingsChanged() const
    {
        if (writeSettings)
            writeSettings();
    }
};

} // namespace XeloForm
