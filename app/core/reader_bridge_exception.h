#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace app {

// The failure of a reader protocol operation; prints as "<code>: <message>".
class ReaderBridgeException : public std::exception
{
public:
    ReaderBridgeException(QString code, QString message)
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
