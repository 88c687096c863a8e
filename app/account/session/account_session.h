#pragma once

#include "account/account_config.h"
#include "account/account_exchange.h"
#include "account/account_identity.h"
#include "account/account_persistence.h"
#include "core/account_session.h"
#include "core/scheduler.h"
#include "core/serial_chain.h"

#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app::account {

// How long account requests may wait; tests shorten them.
struct AccountTimeLimits
{
    // Longest wait for an answer's head, and between two pieces of its body.
    std::chrono::milliseconds head = std::chrono::seconds(30);
    std::chrono::milliseconds gap = std::chrono::seconds(30);
    // Longest wait for the head of a cloud library answer.
    std::chrono::milliseconds cloudHead = std::chrono::seconds(65);
    // The AI interface and the storage host: the wait for an answer's head, and between two
    // pieces of a text stream, of speech, of an error answer and of a generated pack.
    std::chrono::milliseconds aiHead = std::chrono::seconds(65);
    std::chrono::milliseconds aiTextGap = std::chrono::seconds(300);
    std::chrono::milliseconds aiSpeechGap = std::chrono::seconds(120);
    std::chrono::milliseconds aiErrorGap = std::chrono::seconds(30);
    std::chrono::milliseconds packGap = std::chrono::seconds(60);
};

// The session of account mode: the signed-in identity and its tokens, and every change of
// session (restore, sign-in, sign-out, cancel). Each change takes a new generation and aborts the
// requests in flight; each step checks its generation and ends with cancelled when a newer change
// took over. The saved session and the workspace follow through two serial chains.
class AccountSession final : public QObject, public app::AccountSession
{
    Q_OBJECT

public:
    // Opens the workspace of an identity (the local one for none) and imports the copy source
    // into it when one is given.
    using WorkspaceOpener = std::function<QCoro::Task<>(std::optional<AccountIdentity> identity,
                                                        std::optional<QString> copySource)>;
    // Captures the reading data of the open local workspace as one text.
    using LocalCapture = std::function<QCoro::Task<std::optional<QString>>()>;

    AccountSession(AccountConfig config, std::unique_ptr<AccountPersistence> persistence,
                   std::shared_ptr<Scheduler> scheduler, AccountTimeLimits limits = {});
    ~AccountSession() override;

    void setWorkspaceOpener(WorkspaceOpener opener) { workspaceOpener_ = std::move(opener); }
    void setCaptureLocal(LocalCapture capture) { captureLocal_ = std::move(capture); }

    const std::optional<AccountIdentity> &identity() const { return identity_; }
    std::optional<QString> accountNamespace() const;
    const std::optional<QJsonObject> &accountRecord() const { return accountRecord_; }
    const std::optional<QString> &lastError() const { return lastError_; }
    bool busy() const override { return busy_; }
    bool offline() const { return offline_; }
    quint64 generation() const { return generation_; }
    const std::optional<QString> &openNamespace() const { return openNamespace_; }
    // How many token uses wait for the renewal under way.
    int renewalWaiters() const { return renewalWaiters_; }

    QCoro::Task<> restore();
    QCoro::Task<> signIn(QString email, QString password, bool copyLocal, bool create);
    QCoro::Task<> signOut();
    QCoro::Task<> cancelPending() override;

    // The account record, with a fresh token; clears the offline state.
    QCoro::Task<QJsonObject> account();
    // Succeeds whether or not the address has an account.
    QCoro::Task<> sendPasswordReset(QString email);
    // Checks the password, deletes the account and signs out.
    QCoro::Task<> deleteAccount(QString password);

    // One cloud library operation of the page, for the workspace of `accountNamespace`: the
    // account service's answer. Fails with an AccountFailure, or with std::invalid_argument for
    // a malformed operation (nothing is sent then).
    QCoro::Task<QJsonObject> library(QString accountNamespace, QString operation,
                                     QJsonObject options);

    // A usable identity token for an operation of `generation`, renewed first when it expires
    // within a minute. Every caller that finds it stale shares one renewal.
    QCoro::Task<QString> freshToken(quint64 generation);

    // Aborts every request and ends every later step with cancelled.
    void dispose();

    // The largest AI error answer read before it is mapped; a longer one is mapped by its
    // status alone.
    static constexpr qsizetype kMaxAiErrorBytes = 65'536;
    static constexpr qsizetype kMaxSpeechBytes = 8'000'000;
    static constexpr qsizetype kMaxPackBytes = 10'000'000;

signals:
    void changed();

private:
    struct Grant;
    // Set to null when the session is destroyed: steps that resume afterwards end at once.
    using Self = std::shared_ptr<AccountSession *>;

    bool isCurrent(quint64 generation) const;
    static void ensureCurrent(const Self &self, quint64 generation);

    quint64 begin();
    void notify();
    QCoro::Task<> persist(quint64 generation, std::function<QCoro::Task<>()> action);
    QCoro::Task<> move(quint64 generation, std::optional<AccountIdentity> identity,
                       std::optional<QString> source);
    std::function<QCoro::Task<>()> saving(const Grant &grant);
    std::function<QCoro::Task<>()> restoreSaved(std::optional<AccountIdentity> identity,
                                                std::optional<QString> refreshToken);

    ExchangeRequest exchangeTo(QUrl uri) const;
    ExchangeRequest accountRecordRequest(const QString &idToken) const;
    QCoro::Task<QJsonObject> signInRequest(QString email, QString password, quint64 generation);
    Grant parse(const QJsonObject &answer, const std::optional<AccountIdentity> &previous) const;
    QCoro::Task<QJsonObject> verify(Grant grant, quint64 generation);
    void use(const Grant &grant, const QJsonObject &record);
    // Renews with `refreshToken`, verifies, saves and adopts the new grant.
    QCoro::Task<> adopt(quint64 generation, AccountIdentity previous, QString refreshToken);
    QCoro::Task<> renew(quint64 generation);
    QCoro::Task<> shareRenewal(quint64 generation, Completer<bool> renewal);
    // How a successful AI answer's body is read: the longest gap between two pieces, and what
    // takes each piece (false stops reading).
    struct AiBody
    {
        std::chrono::milliseconds gap;
        std::function<bool(QByteArray piece)> piece;
    };
    // Judges a successful answer's content type: its body's reader, or none to refuse it.
    using AiAccept = std::function<std::optional<AiBody>(const QByteArray &contentType)>;
    using AiCall = std::function<QCoro::Task<QJsonObject>(Completer<bool> trigger)>;
    struct AiRequest
    {
        quint64 handle = 0;
        Completer<bool> trigger;
    };

    // Runs one AI request under `key`, cancellable by that key and by any change of session.
    QCoro::Task<QJsonObject> aiRun(quint64 generation, QString accountNamespace, QString key,
                                   AiCall call);
    QCoro::Task<> aiSend(QString path, QByteArray body, QString token, Completer<bool> trigger,
                         AiAccept accept);
    QCoro::Task<QJsonObject> textAnswer(QByteArray body, QString token, Completer<bool> trigger);
    QCoro::Task<QJsonObject> speechAnswer(QByteArray body, QString token, Completer<bool> trigger);
    QCoro::Task<QJsonObject> packDownload(quint64 generation, QString accountNamespace,
                                          QString token, QString lookupPath, QString jobId);
    QCoro::Task<QJsonObject> packAnswer(QUrl address, Completer<bool> trigger);
    bool isPackAddress(const QUrl &address) const;
    void cancelAi(const QString &requestId);

    QCoro::Task<> signInSteps(quint64 generation, QString email, QString password, bool copyLocal,
                              bool &persisting, bool &moving);

    const AccountConfig config_;
    const std::unique_ptr<AccountPersistence> persistence_;
    const std::shared_ptr<Scheduler> scheduler_;
    const AccountTimeLimits limits_;
    WorkspaceOpener workspaceOpener_;
    LocalCapture captureLocal_;

    std::optional<AccountIdentity> identity_;
    std::optional<QJsonObject> accountRecord_;
    std::optional<QString> lastError_;
    bool busy_ = false;
    bool offline_ = false;
    quint64 generation_ = 0;
    std::optional<QString> idToken_;
    std::optional<QString> refreshToken_;
    std::optional<qint64> idTokenExpiry_;
    SerialChain persistChain_;
    SerialChain moveChain_;
    bool moving_ = false;
    std::optional<QString> openNamespace_;
    std::optional<Completer<bool>> renewal_;
    int renewalWaiters_ = 0;
    bool disposed_ = false;
    // The running AI requests by their key; a new request under a key replaces the entry.
    std::map<QString, AiRequest> aiRequests_;
    Self self_;
    // Last: destroyed first, while the members its requests' steps read still exist.
    AccountExchange exchange_;
};

} // namespace app::account
