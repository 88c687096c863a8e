#include "account/account_failure.h"
#include "account/account_persistence.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "memory_key_store.h"
#include "secure_key_store_plugin.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using app::account::AccountFailure;
using app::account::NativeAccountPersistence;
using app::account::SavedSession;
using testsupport::awaitTask;

namespace {

QString savedText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject validSaved()
{
    return {{"version", 1},
            {"project", ""},
            {"uid", "user-1"},
            {"email", "reader@example.org"},
            {"refreshToken", "refresh-secret"}};
}

std::optional<AccountFailure> failureOfParse(const QString &text)
{
    try {
        SavedSession::parse(text);
    } catch (const AccountFailure &failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

TEST(SavedSession, IsWrittenWithItsKeysInOrder)
{
    const SavedSession saved{{QString(), QStringLiteral("u\"1"), QStringLiteral("a@b.c")},
                             QStringLiteral("tok")};
    EXPECT_EQ(saved.text(), QStringLiteral("{\"version\":1,\"project\":\"\",\"uid\":\"u\\\"1\","
                                           "\"email\":\"a@b.c\",\"refreshToken\":\"tok\"}"));
    const SavedSession back = SavedSession::parse(saved.text());
    EXPECT_EQ(back.identity.uid, QStringLiteral("u\"1"));
    EXPECT_EQ(back.identity.email, QStringLiteral("a@b.c"));
    EXPECT_EQ(back.refreshToken, QStringLiteral("tok"));
}

TEST(SavedSession, RefusesTextsThatBreakARule)
{
    const auto unreadable = app::account::failures::savedSessionUnreadable();
    struct Case
    {
        const char *name;
        const char *member;
        QJsonValue value;
    };
    const Case cases[] = {
        {"uid of 129 characters", "uid", QString(129, QLatin1Char('u'))},
        {"empty uid", "uid", ""},
        {"project not empty", "project", "p"},
        {"version as text", "version", "1"},
        {"version 2", "version", 2},
        {"email of 321 characters", "email", QString(321, QLatin1Char('e'))},
        {"email missing", "email", QJsonValue::Undefined},
        {"token of 16,385 characters", "refreshToken", QString(16385, QLatin1Char('t'))},
        {"token a number", "refreshToken", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject saved = validSaved();
        if (c.value.isUndefined())
            saved.remove(QLatin1String(c.member));
        else
            saved.insert(QLatin1String(c.member), c.value);
        EXPECT_EQ(failureOfParse(savedText(saved)), unreadable);
    }
    EXPECT_EQ(failureOfParse(QStringLiteral("[1]")), unreadable);
}

TEST(SavedSession, AcceptsAnEmptyEmailAndLimitsTheTextBeforeDecodingIt)
{
    QJsonObject saved = validSaved();
    saved.insert("email", "");
    EXPECT_EQ(SavedSession::parse(savedText(saved)).identity.email, QString());

    // Padding with white space keeps the text valid JSON at any length.
    const QString text = savedText(validSaved());
    const QString atLimit = text + QString(40'000 - text.size(), QLatin1Char(' '));
    EXPECT_EQ(SavedSession::parse(atLimit).refreshToken, QStringLiteral("refresh-secret"));
    EXPECT_EQ(failureOfParse(atLimit + QLatin1Char(' ')),
              app::account::failures::savedSessionInvalid());
    EXPECT_THROW(SavedSession::parse(QStringLiteral("{not json")), std::invalid_argument);
}

TEST(NativeAccountPersistence, KeepsOneItemUnderTheSessionKey)
{
    accounttest::MemoryKeyStore store;
    const auto persistence = app::account::createAccountPersistence(&store);
    EXPECT_EQ(static_cast<NativeAccountPersistence &>(*persistence).key(),
              QStringLiteral("tessik-reader-account:session-v1:"));
    EXPECT_EQ(awaitTask(persistence->read()), std::nullopt);
    awaitTask(persistence->write(QStringLiteral("one")));
    EXPECT_EQ(store.saved(), QStringLiteral("one"));
    EXPECT_EQ(awaitTask(persistence->read()), QStringLiteral("one"));
    awaitTask(persistence->clear());
    EXPECT_EQ(store.saved(), std::nullopt);
    // Clearing what is already gone succeeds.
    awaitTask(persistence->clear());
}

TEST(NativeAccountPersistence, ProvesEveryChangeByReadingItBack)
{
    accounttest::MemoryKeyStore store;
    NativeAccountPersistence persistence(&store, QString());
    store.keepsWrites = false;
    try {
        awaitTask(persistence.write(QStringLiteral("one")));
        ADD_FAILURE() << "a lost write succeeded";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Secure account storage did not retain the session.");
    }
    store.keepsWrites = true;
    awaitTask(persistence.write(QStringLiteral("one")));
    store.keepsRemovals = false;
    try {
        awaitTask(persistence.clear());
        ADD_FAILURE() << "a lost removal succeeded";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Secure account storage did not remove the session.");
    }
}

TEST(NativeAccountPersistence, AnUnreachableStoreFailsEveryCall)
{
    accounttest::MemoryKeyStore store;
    store.reachable = false;
    NativeAccountPersistence persistence(&store, QString());
    EXPECT_THROW(awaitTask(persistence.read()), std::runtime_error);
    EXPECT_THROW(awaitTask(persistence.write(QStringLiteral("x"))), std::runtime_error);
    EXPECT_THROW(awaitTask(persistence.clear()), std::runtime_error);
    EXPECT_TRUE(store.items.isEmpty());
}

// The real Secret Service, started for this run by the private-bus wrapper.
TEST(SecretServiceAccountPersistence, WritesReadsAndClearsTheSavedSession)
{
    SecureKeyStorePlugin store;
    NativeAccountPersistence persistence(&store, QString());
    const QString text =
        SavedSession{{QString(), QStringLiteral("uid-7"), QString()}, QStringLiteral("refresh-7")}
            .text();
    awaitTask(persistence.write(text));
    NativeAccountPersistence again(&store, QString());
    EXPECT_EQ(awaitTask(again.read()), text);
    awaitTask(again.clear());
    EXPECT_EQ(awaitTask(persistence.read()), std::nullopt);
}

TEST(AccountPersistenceWithoutBus, FailsInsteadOfKeepingTheSessionElsewhere)
{
    SecureKeyStorePlugin store;
    NativeAccountPersistence persistence(&store, QString());
    EXPECT_THROW(awaitTask(persistence.write(QStringLiteral("x"))), std::runtime_error);
    EXPECT_THROW(awaitTask(persistence.read()), std::runtime_error);
}
