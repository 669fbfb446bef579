/*
 * Implements the credential store on two public containers, so a test can preset secrets and look
 * at what was written. Clearing the availability flag makes both reading and writing fail without
 * touching what is held.
 */
#pragma once

#include "credentialstore.h"

#include <QMap>
#include <optional>

namespace XeloForm {

// The window's credential store held in memory; can pretend to be unavailable.
class MemoryCredentialStore final : public CredentialStore
{
public:
    ReadResult readSecret(const QString &key) override
    {
        ReadResult r;
        const std::optional<QString> held = key == kCliPasswordKey
            ? stored
            : (others.contains(key) ? std::optional<QString>(others.value(key)) : std::nullopt);
        // Tested before the lookup result, so a held secret stays hidden while the store is
        // unavailable.
        if (!available) {
            r.status = Status::Unavailable;
            r.error = QStringLiteral("no credential store");
        } else if (!held) {
            r.status = Status::NotFound;
            r.error = QStringLiteral("no entry");
        } else {
            r.status = Status::Ok;
            r.secret = *held;
        }
        return r;
    }

    Status writeSecret(const QString &key, const QString &secret, QString *error) override
    {
        // Counted before the availability test, so refused writes count too.
        ++writes;
        if (!available) {
            if (error)
                *error = QStringLiteral("no credential store");
            return Status::Unavailable;
        }
        // An empty secret removes any other key, but is kept as an empty CLI password, which then
        // reads back as Ok.
        if (key == kCliPasswordKey)
            stored = secret;
        else if (secret.isEmpty())
            others.remove(key);
        else
            others.insert(key, secret);
        return Status::Ok;
    }

    // Unset reads as NotFound.
    std::optional<QString> stored; // the CLI password
    QMap<QString, QString> others; // every other key
    bool available = true;
    int writes = 0;
};

} // namespace XeloForm
