#include "account/cloud_library_channel.h"

#include "account/account_failure.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <stdexcept>

namespace app::account {

namespace {

// Sync pushes and AI texts may be large; everything else the page sends is small.
qsizetype byteLimit(const QJsonValue &operation)
{
    if (operation == QLatin1String("syncPush"))
        return 2'000'000;
    if (operation == QLatin1String("aiText"))
        return 3'000'000;
    return 131'072;
}

QJsonObject reply(const QJsonValue &id)
{
    return {{QStringLiteral("channel"), QStringLiteral("tessik-cloud")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("kind"), QStringLiteral("reply")},
            {QStringLiteral("id"), id}};
}

// Account failures reach the page unchanged; anything else is one general failure.
QJsonObject failureReply(const QJsonValue &id, const std::exception_ptr &failure)
{
    AccountFailure reported(QStringLiteral("UNAVAILABLE"),
                            QStringLiteral("The cloud library request could not be completed."));
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const AccountFailure &accountFailure) {
        reported = accountFailure;
    } catch (...) {
    }
    QJsonObject answer = reply(id);
    answer.insert(QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("code"), reported.code()},
                              {QStringLiteral("message"), reported.message()}});
    return answer;
}

struct Envelope
{
    QString operation;
    QJsonObject options;
};

// Checks everything but the id, which the caller reads first to address its reply.
Envelope envelopeOf(const QJsonObject &message)
{
    const QJsonValue operation = message.value(QLatin1String("operation"));
    const QJsonValue options = message.value(QLatin1String("options"));
    if (!operation.isString() || !options.isObject())
        throw std::invalid_argument("The cloud library message names no operation.");
    return {operation.toString(), options.toObject()};
}

} // namespace

QCoro::Task<QJsonObject> handleCloudLibraryMessage(QJsonValue message, CloudHandler handler)
{
    static const QRegularExpression idPattern(QStringLiteral("^cloud-[0-9]{1,12}$"));
    const QJsonObject object = message.toObject();
    const bool wellFormed =
        message.isObject() &&
        QJsonDocument(object).toJson(QJsonDocument::Compact).size() <=
            byteLimit(object.value(QLatin1String("operation"))) &&
        object.value(QLatin1String("channel")) == QLatin1String("tessik-cloud") &&
        object.value(QLatin1String("version")).isDouble() &&
        object.value(QLatin1String("version")).toDouble() == 1.0 &&
        object.value(QLatin1String("kind")) == QLatin1String("request");
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!wellFormed || !id.isString()) {
        co_return failureReply(QJsonValue::Null, nullptr);
    }
    std::exception_ptr failure;
    try {
        if (!idPattern.match(id.toString()).hasMatch())
            throw std::invalid_argument("The cloud library message has an invalid id.");
        const Envelope envelope = envelopeOf(object);
        if (!handler)
            throw failures::authRequired();
        // A named task: GCC 12 mishandles temporaries that live across a co_await.
        auto pending = handler(envelope.operation, envelope.options);
        const QJsonValue value = co_await pending;
        QJsonObject success = reply(id);
        success.insert(QStringLiteral("value"), value);
        co_return success;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failureReply(id, failure);
}

} // namespace app::account
