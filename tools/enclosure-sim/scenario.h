#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One simulated enclosure: its values, its dialogue texts and its fault knobs,
// read from a JSON scenario file (format in README.md).
namespace XeloSim {

enum class WrongPassword { Retry, Close };

struct Faults
{
    int replyDelayMs = 0;     // before the first byte of every reply (not the greeting)
    int chunkBytes = 0;       // 0: every message in one piece
    int chunkDelayMs = 0;     // between two chunks of one message
    int hangAfter = -1;       // messages sent (greeting counts) before going silent; -1 never
    QString closeMidReply;    // command whose reply is cut off by a close
    int closeAfterBytes = -1; // bytes of that reply sent before the close; -1 half
    bool highBytes = false;   // IAC WILL ECHO (FF FB 01) in front of every message
};

struct Layout
{
    QString separator = QStringLiteral(":");  // after the echoed command (not "gui link")
    QString linkSeparator;                      // after "gui link"
    QString lineEnd = QStringLiteral("\r\n");
    bool trailingComma = true;                  // record lists end with ","
};

struct Scenario
{
    QString password; // empty: no login step
    QString greeting; // default built from banner and prompt
    QString passwordPrompt = QStringLiteral("Password >");
    QString prompt = QStringLiteral("cmd >");
    WrongPassword wrongPassword = WrongPassword::Retry;
    QString wrongPasswordReply = QStringLiteral("Password incorrect");
    int maxPasswordAttempts = 3; // wrong attempts before the close; 0 unlimited

    QString model, serial, firmware;
    QList<QStringList> devices, counters, temperatures, fans, powers, voltages;
    QStringList links;
    QHash<QString, QString> replies; // command -> verbatim reply text

    Layout layout;
    Faults faults;

    // The reply to a status command, or nullopt for a line that is none.
    std::optional<QString> replyTo(const QString &command) const;
    // Unknown keys, each as one warning text.
    QStringList warnings;
};

// Reads and checks a scenario file; on failure gives nullopt and sets error.
std::optional<Scenario> loadScenario(const QString &path, QString *error);

// The eight status commands, in the console's order.
const QStringList &statusCommands();

} // namespace XeloSim
