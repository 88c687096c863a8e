#include "account/account_persistence.h"

#include "account/account_failure.h"
#include "account/ordered_json.h"
#include "core/completer.h"
#include "platform_plugins.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace app::account {

namespace {

using Status = channels::SecureKeyStore::Status;

constexpr qsizetype kMaxSavedChars = 40'000;

std::runtime_error storeUnavailable()
{
    return std::runtime_error("The secure key store could not be reached.");
}

bool isTextOfLength(const QJsonValue &value, qsizetype min, qsizetype max)
{
    return value.isString() && value.toString().size() >= min && value.toString().size() <= max;
}

// The stored value under `key`, absent when there is none. Takes its arguments by value: the
// persistence may be gone when the store answers.
QCoro::Task<std::optional<QString>> readItem(QPointer<channels::SecureKeyStore> store, QString key)
{
    if (!store)
        throw storeUnavailable();
    Completer<std::optional<QString>> answer;
    store->read(NativeAccountPersistence::service(), key, [answer](Status status, QString value) {
        if (status == Status::Ok)
            answer.complete(std::move(value));
        else if (status == Status::NotFound)
            answer.complete(std::nullopt);
        else
            answer.fail(std::make_exception_ptr(storeUnavailable()));
    });
    // Named before it is returned, as every argument of an awaited call in this folder: GCC 12
    // destroys some temporaries of co_await expressions twice.
    std::optional<QString> value = co_await answer;
    co_return value;
}

QCoro::Task<> changeItem(QPointer<channels::SecureKeyStore> store, QString key,
                         std::optional<QString> text)
{
    if (!store)
        throw storeUnavailable();
    Completer<bool> answer;
    auto settle = [answer, removing = !text.has_value()](Status status) {
        // Removing an item that is already absent is a removal that succeeded.
        if (status == Status::Ok || (removing && status == Status::NotFound))
            answer.complete(true);
        else
            answer.fail(std::make_exception_ptr(storeUnavailable()));
    };
    if (text)
        store->write(NativeAccountPersistence::service(), key, *text, settle);
    else
        store->remove(NativeAccountPersistence::service(), key, settle);
    co_await answer;
}

} // namespace

QString SavedSession::text() const
{
    return QString::fromUtf8(orderedJsonObject({
        {QStringLiteral("version"), 1},
        {QStringLiteral("project"), identity.project},
        {QStringLiteral("uid"), identity.uid},
        {QStringLiteral("email"), identity.email},
        {QStringLiteral("refreshToken"), refreshToken},
    }));
}

SavedSession SavedSession::parse(const QString &text)
{
    if (text.size() > kMaxSavedChars)
        throw failures::savedSessionInvalid();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::invalid_argument("The saved account session is not JSON.");
    const QJsonObject saved = document.object();
    const QJsonValue version = saved.value(QLatin1String("version"));
    const bool valid =
        document.isObject() && version.isDouble() && version.toDouble() == 1 &&
        isTextOfLength(saved.value(QLatin1String("project")), 0, 0) &&
        isTextOfLength(saved.value(QLatin1String("uid")), 1, kMaxUidChars) &&
        isTextOfLength(saved.value(QLatin1String("email")), 0, kMaxEmailChars) &&
        isTextOfLength(saved.value(QLatin1String("refreshToken")), 1, kMaxTokenChars);
    if (!valid)
        throw failures::savedSessionUnreadable();
    return SavedSession{{QString(), saved.value(QLatin1String("uid")).toString(),
                         saved.value(QLatin1String("email")).toString()},
                        saved.value(QLatin1String("refreshToken")).toString()};
}

NativeAccountPersistence::NativeAccountPersistence(channels::SecureKeyStore *store,
                                                   QString keySuffix)
    : store_(store)
    , keySuffix_(std::move(keySuffix))
{}

QString NativeAccountPersistence::service()
{
    return QStringLiteral("tessik-reader-account");
}

QString NativeAccountPersistence::key() const
{
    return service() + QStringLiteral(":session-v1:") + keySuffix_;
}

QCoro::Task<std::optional<QString>> NativeAccountPersistence::read()
{
    return readItem(store_, key());
}

QCoro::Task<> NativeAccountPersistence::write(QString text)
{
    return
        [](QPointer<channels::SecureKeyStore> store, QString key, QString text) -> QCoro::Task<> {
            const std::optional<QString> replacement = text;
            co_await changeItem(store, key, replacement);
            const std::optional<QString> kept = co_await readItem(store, key);
            if (kept != text)
                throw std::runtime_error("Secure account storage did not retain the session.");
        }(store_, key(), std::move(text));
}

QCoro::Task<> NativeAccountPersistence::clear()
{
    return [](QPointer<channels::SecureKeyStore> store, QString key) -> QCoro::Task<> {
        const std::optional<QString> removal;
        co_await changeItem(store, key, removal);
        const std::optional<QString> left = co_await readItem(store, key);
        if (left)
            throw std::runtime_error("Secure account storage did not remove the session.");
    }(store_, key());
}

std::unique_ptr<AccountPersistence> createAccountPersistence(channels::SecureKeyStore *store)
{
    return std::make_unique<NativeAccountPersistence>(store, QString());
}

} // namespace app::account
