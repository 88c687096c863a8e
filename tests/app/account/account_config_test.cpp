#include "account/account_config.h"
#include "account/account_identity.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using app::account::AccountConfig;

namespace {

AccountConfig validConfig()
{
    AccountConfig config;
    config.apiKey = QStringLiteral("k&y=1");
    config.accountApi = QUrl(QStringLiteral("https://api.example.org/base?x=1"));
    config.aiApi = QUrl(QStringLiteral("https://ai.example.org/"));
    config.accountsHost = QStringLiteral("accounts.example.org");
    config.tokenHost = QStringLiteral("token.example.org");
    config.storageHost = QUrl(QStringLiteral("https://storage.example.org"));
    return config;
}

} // namespace

TEST(AccountConfig, ThisBuildSuppliesNoConfiguration)
{
    EXPECT_FALSE(app::account::accountConfiguration().has_value());
}

TEST(AccountConfig, ProviderEndpointsUsePublicHostsOverHttpsWithOnlyTheKey)
{
    const AccountConfig config = validConfig();
    EXPECT_EQ(config.identity(QStringLiteral("signInWithPassword")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://accounts.example.org/v1/accounts:signInWithPassword"
                             "?key=k%26y%3D1"));
    EXPECT_EQ(config.token().toString(QUrl::FullyEncoded),
              QStringLiteral("https://token.example.org/v1/token?key=k%26y%3D1"));
}

TEST(AccountConfig, EmulatorGetsThePublicHostAsFirstSegmentAndNothingOfItsOwnPath)
{
    AccountConfig config = validConfig();
    config.identityEmulator = QUrl(QStringLiteral("http://127.0.0.1:9099/own/path?own=1"));
    EXPECT_EQ(config.token().toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:9099/token.example.org/v1/token?key=k%26y%3D1"));
    EXPECT_EQ(config.identity(QStringLiteral("sendOobCode")).toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:9099/accounts.example.org/v1/accounts:sendOobCode"
                             "?key=k%26y%3D1"));
}

TEST(AccountConfig, AccountPathsReplaceTheBasePathAndQuery)
{
    EXPECT_EQ(validConfig().account(QStringLiteral("/v1/account")).toString(),
              QStringLiteral("https://api.example.org/v1/account"));
}

TEST(AccountConfig, RefusesAddressesThatWouldCarryTokensInTheClear)
{
    struct Case
    {
        const char *accountApi;
        const char *aiApi;
        const char *emulator;
        const char *refusal;
    };
    const Case cases[] = {
        {"https://api.example.org", "https://ai.example.org", nullptr, nullptr},
        {"http://127.0.0.1:8080", "http://[::1]:8081", "http://localhost:9099", nullptr},
        {"http://api.example.org", "https://ai.example.org", nullptr, "accountApi"},
        {"https://api.example.org", "http://ai.example.org", nullptr, "aiApi"},
        {"ftp://127.0.0.1", "https://ai.example.org", nullptr, "accountApi"},
        {"https://user:pw@api.example.org", "https://ai.example.org", nullptr, "accountApi"},
        {"not a url", "https://ai.example.org", nullptr, "accountApi"},
        {"https://api.example.org", "https://ai.example.org", "http://10.0.0.2:9099",
         "identityEmulator"},
        {"https://api.example.org", "https://ai.example.org", "file:///tmp/x", "identityEmulator"},
        {"http://127.0.0.2.example.org", "https://ai.example.org", nullptr, "accountApi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accountApi);
        AccountConfig config = validConfig();
        config.accountApi = QUrl(QString::fromUtf8(c.accountApi));
        config.aiApi = QUrl(QString::fromUtf8(c.aiApi));
        if (c.emulator)
            config.identityEmulator = QUrl(QString::fromUtf8(c.emulator));
        if (!c.refusal) {
            EXPECT_NO_THROW(app::account::checkAccountConfig(config));
            continue;
        }
        try {
            app::account::checkAccountConfig(config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(c.refusal)))
                << error.what();
        }
    }
}

TEST(AccountConfig, TheStorageHostIsABareOriginThatCarriesNoFileInTheClear)
{
    struct Case
    {
        const char *storageHost;
        bool accepted;
    };
    const Case cases[] = {
        {"https://storage.example.org", true},
        {"http://127.0.0.1:9000", true},
        {"", false},
        {"http://storage.example.org", false},
        {"https://storage.example.org:8443", false},
        {"https://storage.example.org/bucket", false},
        {"https://storage.example.org?x=1", false},
        {"https://user@storage.example.org", false},
        {"ftp://127.0.0.1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storageHost);
        AccountConfig config = validConfig();
        config.storageHost = QUrl(QString::fromUtf8(c.storageHost));
        if (c.accepted) {
            EXPECT_NO_THROW(app::account::checkAccountConfig(config));
            continue;
        }
        try {
            app::account::checkAccountConfig(config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("storageHost")))
                << error.what();
        }
    }
}

TEST(AccountConfig, RefusesAMissingKeyAndHostNamesThatAreNotHostNames)
{
    AccountConfig noKey = validConfig();
    noKey.apiKey.clear();
    EXPECT_THROW(app::account::checkAccountConfig(noKey), std::invalid_argument);
    AccountConfig badHost = validConfig();
    badHost.accountsHost = QStringLiteral("accounts.example.org/evil?");
    EXPECT_THROW(app::account::checkAccountConfig(badHost), std::invalid_argument);
    AccountConfig noTokenHost = validConfig();
    noTokenHost.tokenHost.clear();
    EXPECT_THROW(app::account::checkAccountConfig(noTokenHost), std::invalid_argument);
}

TEST(AccountIdentity, NamespaceIsTheDigestOfProjectNulAndUid)
{
    const app::account::AccountIdentity identity{QString(), QStringLiteral("abc"), QString()};
    EXPECT_EQ(
        identity.accountNamespace(),
        QString::fromLatin1(
            QCryptographicHash::hash(QByteArray("\0abc", 4), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(identity.accountNamespace().size(), 64);
    const app::account::AccountIdentity other{QString(), QStringLiteral("abd"), QString()};
    EXPECT_NE(identity.accountNamespace(), other.accountNamespace());
}
