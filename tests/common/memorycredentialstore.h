#pragma once

#include "credentialstore.h"

#include <optional>

namespace XeloForm {

// The window's credential store held in memory; can pretend to be unavailable.
class MemoryCredentialStore final : public CredentialStore
{
public:
    ReadResult readPassword() override
    {
        ReadResult r;
        if (!available) {
            r.status = Status::Unavailable;
            r.error = QStringLiteral("no credential store");
        } else if (!stored) {
            r.status = Status::NotFound;
            r.error = QStringLiteral("no entry");
        } else {
            r.status = Status::Ok;
            r.secret = *stored;
        }
        return r;
    }

    Status writePassword(const QString &secret, QString *error) override
    {
        ++writes;
        if (!available) {
            if (error)
                *error = QStringLiteral("no credential store");
            return Status::Unavailable;
        }
        stored = secret;
        return Status::Ok;
    }

    std::optional<QString> stored;
    bool available = true;
    int writes = 0;
};

} // namespace XeloForm
