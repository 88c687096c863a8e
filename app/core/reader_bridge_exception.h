#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace app {

// A failure told by a short code and a message; prints as "<code>: <message>".
class CodedFailure : public std::exception
{
public:
    CodedFailure(QString code, QString message)
        : code_(std::move(code))
        , message_(std::move(message))
        , text_((code_ + QStringLiteral(": ") + message_).toUtf8())
    {}

    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return text_.constData(); }

private:
    QString code_;
    QString message_;
    QByteArray text_;
};

// The failure of a reader protocol operation.
class ReaderBridgeException : public CodedFailure
{
public:
    using CodedFailure::CodedFailure;
};

// A wait that ran out of time (the readiness wait of the reader runtime).
class TimeoutException : public std::exception
{
public:
    explicit TimeoutException(const QString &text)
        : text_(text.toUtf8())
    {}
    const char *what() const noexcept override { return text_.constData(); }

private:
    QByteArray text_;
};

} // namespace app
