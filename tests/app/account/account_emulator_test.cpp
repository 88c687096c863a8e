// The account emulator as a harness in another process drives it: through its "/emulator/"
// routes on the plain port, while the client under test talks to it over TLS.
#include "account_emulator.h"
#include "event_loop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using testsupport::AccountEmulator;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class AccountEmulatorRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.useOverTls();
    }

    Answer call(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
        EXPECT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll()};
    }

    Answer drive(const QByteArray &method, const QString &route, const QJsonObject &body = {})
    {
        return call(method, QUrl(emulator.origin() + "/emulator/" + route),
                    QJsonDocument(body).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}});
    }

    Answer signIn(const QString &email, const QString &password)
    {
        return call(
            "POST",
            QUrl(emulator.origin() +
                 "/accounts.test/v1/accounts:signInWithPassword?key=" + AccountEmulator::kApiKey),
            QJsonDocument(
                QJsonObject{{"email", email}, {"password", password}, {"returnSecureToken", true}})
                .toJson(QJsonDocument::Compact),
            {{"Content-Type", "application/json"}});
    }

    AccountEmulator emulator;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(AccountEmulatorRoutesTest, UsersTokensMailsAndFaultsAreManagedOverHttp)
{
    EXPECT_EQ(signIn("a@example.org", "pw").status, 400);
    EXPECT_EQ(
        drive("POST", "users", {{"uid", "u1"}, {"email", "a@example.org"}, {"password", "pw"}})
            .status,
        200);
    EXPECT_EQ(drive("POST", "token-lifetime", {{"expiresIn", "59"}}).status, 200);
    const QJsonObject grant = signIn("a@example.org", "pw").json();
    EXPECT_EQ(grant.value("localId"), "u1");
    EXPECT_EQ(grant.value("expiresIn"), "59") << "the lifetime keeps the spelling it was given";

    // The account record over TLS, with the granted token.
    const QByteArray bearer = "Bearer " + grant.value("idToken").toString().toLatin1();
    EXPECT_EQ(call("GET", QUrl("https://account.test/v1/account"), {}, {{"Authorization", bearer}})
                  .json()
                  .value("account")
                  .toObject()
                  .value("uid"),
              "u1");

    EXPECT_EQ(drive("POST", "faults",
                    {{"route", "account"}, {"kind", "answer"}, {"status", 503}, {"body", "{}"}})
                  .status,
              200);
    EXPECT_EQ(call("GET", QUrl("https://account.test/v1/account"), {}, {{"Authorization", bearer}})
                  .status,
              503);
    EXPECT_EQ(drive("POST", "faults", {{"route", "account"}, {"kind", "explode"}}).status, 400);

    call("POST",
         QUrl(emulator.origin() +
              "/accounts.test/v1/accounts:sendOobCode?key=" + AccountEmulator::kApiKey),
         R"({"requestType":"PASSWORD_RESET","email":"a@example.org"})",
         {{"Content-Type", "application/json"}});
    EXPECT_EQ(drive("GET", "mails").json().value("mails"), QJsonArray{"a@example.org"});

    // The log holds the clients' own requests only, each with its raw query, headers and body.
    const QJsonArray log = drive("GET", "log").json().value("requests").toArray();
    ASSERT_EQ(log.size(), 5);
    const QJsonObject first = log.at(0).toObject();
    EXPECT_EQ(first.value("method"), "POST");
    EXPECT_EQ(first.value("rawQuery"), QStringLiteral("key=") + AccountEmulator::kApiKey);
    EXPECT_EQ(
        QJsonDocument::fromJson(first.value("body").toString().toUtf8()).object().value("email"),
        "a@example.org");
    EXPECT_EQ(log.at(2).toObject().value("host"), AccountEmulator::kAccountHost);
    EXPECT_TRUE(log.at(2).toObject().value("headers").toArray().contains(
        QJsonArray{"authorization", QString::fromLatin1(bearer)}));
    EXPECT_EQ(drive("DELETE", "log").status, 200);
    EXPECT_TRUE(drive("GET", "log").json().value("requests").toArray().isEmpty());

    EXPECT_EQ(drive("POST", "revoke", {{"uid", "u1"}}).status, 200);
    const QByteArray form = "grant_type=refresh_token&refresh_token=" +
                            grant.value("refreshToken").toString().toLatin1();
    EXPECT_EQ(call("POST",
                   QUrl(emulator.origin() + "/token.test/v1/token?key=" + AccountEmulator::kApiKey),
                   form, {{"Content-Type", "application/x-www-form-urlencoded"}})
                  .json()
                  .value("error")
                  .toObject()
                  .value("message"),
              "INVALID_REFRESH_TOKEN");
}

TEST_F(AccountEmulatorRoutesTest, StorageObjectsAreSignedPerMethodAndAnswerCorsLikeARealHost)
{
    const QJsonObject stored = drive("POST", "objects", {{"path", "/big"}, {"size", 1000}}).json();
    EXPECT_EQ(stored.value("bytes"), 1000);
    const QUrl readable(drive("POST", "sign", {{"method", "GET"}, {"path", "/big"}})
                            .json()
                            .value("url")
                            .toString());
    EXPECT_EQ(readable.host(), AccountEmulator::kStorageHost);
    EXPECT_EQ(call("GET", readable).body.size(), 1000);
    EXPECT_EQ(call("PUT", readable, "overwritten").status, 403) << "signed for reading only";
    QUrl forged = readable;
    forged.setPath("/other");
    EXPECT_EQ(call("GET", forged).status, 403);

    const QByteArray page = "http://127.0.0.1:41234";
    drive("POST", "cors", {{"allowedOrigin", QString::fromLatin1(page)}});
    struct Case
    {
        const char *name;
        QByteArray origin;
        QByteArray method;
        bool refused;
        int status;
    };
    const Case cases[] = {
        {"allowed upload", page, "PUT", false, 204},
        {"allowed read", page, "GET", false, 204},
        {"another origin", "http://127.0.0.1:54017", "PUT", false, 403},
        {"another method", page, "DELETE", false, 403},
        {"refused", page, "PUT", true, 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drive("POST", "cors", {{"refusePreflight", c.refused}});
        QNetworkRequest request(readable);
        request.setRawHeader("Origin", c.origin);
        request.setRawHeader("Access-Control-Request-Method", c.method);
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, "OPTIONS"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        EXPECT_EQ(reply->rawHeader("Access-Control-Allow-Origin"),
                  c.status == 204 ? page : QByteArray());
    }
}

TEST_F(AccountEmulatorRoutesTest, AddedRoutesAnswerOnTheServiceHostAndTakeFaultsByName)
{
    emulator.addRoute(
        {QStringLiteral("extra"),
         [](const AccountEmulator::Request &request) { return request.path == "/v1/extra"; },
         [](const AccountEmulator::Request &request) {
             return AccountEmulator::Answer{200, "{\"seen\":\"" + request.body + "\"}", {}};
         }});
    const QUrl extra("https://account.test/v1/extra");
    EXPECT_EQ(call("POST", extra, "x").json().value("seen"), "x");
    drive("POST", "faults", {{"route", "extra"}, {"kind", "answer"}, {"status", 429}});
    EXPECT_EQ(call("POST", extra, "y").status, 429);
    EXPECT_EQ(emulator.requestsTo(QStringLiteral("extra")).size(), 2);
    // Another path of the service is still the service's.
    EXPECT_EQ(call("GET", QUrl("https://account.test/v1/other")).status, 401);
}

TEST(AccountEmulatorRunner, ServesFromItsOwnProcessWithItsAuthorityWrittenOut)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString home = folder.filePath("home");
    QProcess runner;
    runner.start(QStringLiteral(TESSIK_EMULATOR_RUNNER),
                 {"--ca-file", folder.filePath("ca.pem"), "--nss-home", home});
    ASSERT_TRUE(runner.waitForReadyRead(30000)) << runner.readAllStandardError().constData();
    const QByteArray line = runner.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("account-emulator port=")) << line.constData();
    const quint16 port = quint16(line.sliced(line.indexOf('=') + 1).toUInt());

    const QList<QSslCertificate> authority =
        QSslCertificate::fromPath(folder.filePath("ca.pem"), QSsl::Pem);
    ASSERT_EQ(authority.size(), 1);
    QProcess listing;
    listing.start(QStringLiteral("certutil"), {"-L", "-d", "sql:" + home + "/.pki/nssdb"});
    ASSERT_TRUE(listing.waitForFinished(30000));
    EXPECT_TRUE(listing.readAllStandardOutput().contains("Tessik test CA")) << "web views trust it";

    // A client trusting only that authority reaches the storage host through the runner.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(authority);
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port));
    QNetworkRequest sign(QUrl(QStringLiteral("http://127.0.0.1:%1/emulator/sign").arg(port)));
    sign.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkAccessManager direct;
    direct.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    std::unique_ptr<QNetworkReply> signing(
        direct.post(sign, R"({"method":"GET","path":"/missing"})"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return signing->isFinished(); }));
    QNetworkRequest fetch(
        QUrl(QJsonDocument::fromJson(signing->readAll()).object().value("url").toString()));
    fetch.setSslConfiguration(configuration);
    std::unique_ptr<QNetworkReply> fetched(network.get(fetch));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fetched->isFinished(); }));
    EXPECT_EQ(fetched->error(), QNetworkReply::ContentNotFoundError)
        << "TLS held, the object is absent";
    runner.kill();
    runner.waitForFinished();
}
