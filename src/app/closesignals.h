#pragma once

#include <QString>
#include <functional>

class QObject;

namespace XeloApp {

// SIGTERM, SIGINT and SIGHUP no longer end the console at once: each runs
// onSignal on context's thread (the window's), so the window closes in order
// as at a desktop logout. The handler only writes the signal's number to a
// pipe, the one thing it may safely do, and puts the signal back to its
// default: a second one ends a console that does not close. Call once,
// before the window is made. False and the reason when it cannot be set up.
bool closeOnSignals(QObject *context, std::function<void()> onSignal, QString *error);

} // namespace XeloApp
