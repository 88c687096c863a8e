#pragma once

#include <QString>

#include <cerrno>
#include <exception>

// A failed reader file operation. `code` is the system's errno when the system refused, or 0 for
// the refusals of reader storage itself (a path outside it, a bad option, an unreachable linked
// book); `message` describes it for callers that show it.
class ReaderFileError : public std::exception
{
public:
    ReaderFileError(int code, QString message)
        : code_(code)
        , message_(std::move(message))
    {}

    static ReaderFileError system(int code)
    {
        return {code, QStringLiteral("System error %1.").arg(code)};
    }
    // The path is outside reader storage, an option is wrong, or the item is unavailable.
    static ReaderFileError failure()
    {
        return {0, QStringLiteral("File operation is outside reader storage or unavailable.")};
    }
    static ReaderFileError unavailable()
    {
        return {0, QStringLiteral(
                       "The linked book is no longer accessible. Refresh its folder to retry.")};
    }

    int code() const { return code_; }
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return "reader file operation failed"; }

private:
    int code_;
    QString message_;
};
