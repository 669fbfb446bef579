#pragma once

#include <QString>
#include <stdexcept>

namespace Xelo {

// The one exception type of the console: every handler's catch-all writes its
// prefix followed by message().
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Message text of any exception caught by a catch-all.
inline QString failureText(const std::exception &e)
{
    if (auto *f = dynamic_cast<const Failure *>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

} // namespace Xelo
