#include "account/session/account_session.h"

#include "account/account_failure.h"
#include "account/ai_event_stream.h"
#include "account/cloud_operation.h"
#include "account/ordered_json.h"

#include <QJsonDocument>
#include <QMetaType>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>

namespace app::account {

namespace {

constexpr qsizetype kMaxPasswordChars = 4'096;
constexpr qint64 kMaxLifetimeSeconds = 86'400;
// A token that expires within this margin is renewed before use, so that it cannot run out
// while its request travels.
constexpr qint64 kRenewalMarginMicros = 60'000'000;

const QString kSaveFailed =
    QStringLiteral("The session could not be saved securely. Your local data is unchanged.");
const QString kRollbackFailed =
    QStringLiteral("The account change could not be rolled back securely. Please retry sign out.");
const QString kRemoveFailed =
    QStringLiteral("The session could not be removed securely. Please retry sign out.");
const QString kCancelFailed =
    QStringLiteral("The sign-in could not be cancelled securely. Please retry sign out.");
const QString kStoreFailed =
    QStringLiteral("Secure account storage could not be opened. Please retry.");

std::optional<AccountFailure> accountFailureOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountFailure &accountFailure) {
        return accountFailure;
    } catch (...) {
        return std::nullopt;
    }
}

bool isText(const QJsonValue &value, qsizetype min, qsizetype max)
{
    return value.isString() && value.toString().size() >= min && value.toString().size() <= max;
}

// A lifetime written as a whole number or as the text of one; "3600.0" is neither.
std::optional<qint64> wholeSeconds(const QJsonValue &value)
{
    if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const qint64 seconds = value.toString().toLongLong(&ok);
        if (ok && digits.match(value.toString()).hasMatch())
            return seconds;
        return std::nullopt;
    }
    if (value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong)
        return value.toInteger();
    return std::nullopt;
}

bool isApiVersionOne(const QJsonObject &answer)
{
    const QJsonValue version = answer.value(QLatin1String("apiVersion"));
    return version.isDouble() && version.toDouble() == 1.0;
}

// The account object of an account-record answer when it names `uid`.
std::optional<QJsonObject> accountOf(const QJsonObject &answer, const QString &uid)
{
    const QJsonValue account = answer.value(QLatin1String("account"));
    if (!isApiVersionOne(answer) || !account.isObject() ||
        account.toObject().value(QLatin1String("uid")) != QJsonValue(uid))
        return std::nullopt;
    return account.toObject();
}

QString randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    for (char &byte : random)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(random.toHex());
}

// The AI request's trigger was completed: by a cancel, or by a change of session.
struct AiAborted
{
};

// Ends an AI request whose answer did not come through; a cancel is not a lost connection.
void throwIfBroken(StreamEnd end)
{
    if (end == StreamEnd::Aborted)
        throw AiAborted();
    if (end == StreamEnd::TimedOut || end == StreamEnd::Lost)
        throw std::runtime_error("The AI answer did not arrive.");
}

// The object a body of strict UTF-8 JSON holds, if it holds one.
std::optional<QJsonObject> strictJsonObject(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The failure an AI error answer stands for. Without its body (too long to read) only the
// status decides. The service's code only selects one of the constant failures.
AccountFailure aiRefusal(int status, const std::optional<QByteArray> &body)
{
    QJsonValue code;
    if (const std::optional<QJsonObject> object = body ? strictJsonObject(*body) : std::nullopt) {
        const QJsonValue error = object->value(QLatin1String("error"));
        if (!error.isUndefined() && !error.isObject())
            throw std::runtime_error("The AI error answer is malformed.");
        code = error.toObject().value(QLatin1String("code"));
    }
    if (code == QJsonValue(QStringLiteral("QUOTA_EXCEEDED")) || status == 429)
        return failures::aiQuota();
    if (code == QJsonValue(QStringLiteral("AUTH_REQUIRED")) || status == 401)
        return failures::aiSignIn();
    if (code == QJsonValue(QStringLiteral("CONFLICT")))
        return failures::aiCancelled();
    return failures::aiUnavailable();
}

// The value of a finished text stream.
QJsonObject textValue(const ai::AiEventStream &stream)
{
    if (!stream.done())
        return {{QStringLiteral("code"), QStringLiteral("unavailable")}};
    const QJsonObject done =
        QJsonDocument::fromJson(QByteArray::fromStdString(*stream.done())).object();
    const QJsonValue code = done.value(QLatin1String("code"));
    QJsonObject value{{QStringLiteral("code"), code.isUndefined() ? QJsonValue() : code}};
    const QJsonValue definition = done.value(QLatin1String("definition"));
    if (definition.isObject())
        value.insert(QStringLiteral("definition"), definition);
    else if (code == QJsonValue(QStringLiteral("completed")))
        value.insert(QStringLiteral("text"), QString::fromStdString(stream.text()));
    return value;
}

} // namespace

struct AccountSession::Grant
{
    AccountIdentity identity;
    QString refreshToken;
    QString idToken;
    // On the steady clock.
    qint64 expiryMicros = 0;

    QString persisted() const { return SavedSession{identity, refreshToken}.text(); }
};

AccountSession::AccountSession(AccountConfig config,
                               std::unique_ptr<AccountPersistence> persistence,
                               std::shared_ptr<Scheduler> scheduler, AccountTimeLimits limits)
    : config_(std::move(config))
    , persistence_(std::move(persistence))
    , scheduler_(std::move(scheduler))
    , limits_(limits)
    , self_(std::make_shared<AccountSession *>(this))
    , exchange_(
          scheduler_, [this](quint64 generation) { return isCurrent(generation); }, limits.gap)
{}

AccountSession::~AccountSession()
{
    dispose();
    *self_ = nullptr;
}

std::optional<QString> AccountSession::accountNamespace() const
{
    if (!identity_)
        return std::nullopt;
    return identity_->accountNamespace();
}

bool AccountSession::isCurrent(quint64 generation) const
{
    return !disposed_ && generation == generation_;
}

void AccountSession::ensureCurrent(const Self &self, quint64 generation)
{
    if (!*self || !(*self)->isCurrent(generation))
        throw failures::cancelled();
}

void AccountSession::notify()
{
    emit changed();
}

quint64 AccountSession::begin()
{
    ++generation_;
    renewal_.reset();
    exchange_.abortAll();
    busy_ = true;
    lastError_.reset();
    notify();
    return generation_;
}

QCoro::Task<> AccountSession::persist(quint64 generation, std::function<QCoro::Task<>()> action)
{
    return persistChain_.run([self = self_, generation, action] {
        return [](Self self, quint64 generation,
                  std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
            ensureCurrent(self, generation);
            co_await action();
            ensureCurrent(self, generation);
        }(self, generation, action);
    });
}

QCoro::Task<> AccountSession::move(quint64 generation, std::optional<AccountIdentity> identity,
                                   std::optional<QString> source)
{
    return moveChain_.run([self = self_, generation, identity, source] {
        return [](Self self, quint64 generation, std::optional<AccountIdentity> identity,
                  std::optional<QString> source) -> QCoro::Task<> {
            ensureCurrent(self, generation);
            AccountSession *session = *self;
            session->moving_ = true;
            if (session->workspaceOpener_) {
                try {
                    co_await session->workspaceOpener_(identity, source);
                } catch (...) {
                    if (*self)
                        (*self)->moving_ = false;
                    throw;
                }
            }
            if (!*self)
                throw failures::cancelled();
            session->openNamespace_ =
                identity ? std::optional(identity->accountNamespace()) : std::nullopt;
            session->moving_ = false;
            ensureCurrent(self, generation);
        }(self, generation, identity, source);
    });
}

std::function<QCoro::Task<>()> AccountSession::saving(const Grant &grant)
{
    return [this, text = grant.persisted()] { return persistence_->write(text); };
}

std::function<QCoro::Task<>()> AccountSession::restoreSaved(std::optional<AccountIdentity> identity,
                                                            std::optional<QString> refreshToken)
{
    if (identity && refreshToken) {
        const QString text = SavedSession{*identity, *refreshToken}.text();
        return [this, text] { return persistence_->write(text); };
    }
    return [this] { return persistence_->clear(); };
}

// ---- changes of session

QCoro::Task<> AccountSession::restore()
{
    const Self self = self_;
    const quint64 generation = begin();
    try {
        const std::optional<QString> text = co_await persistence_->read();
        ensureCurrent(self, generation);
        if (text) {
            const SavedSession saved = SavedSession::parse(*text);
            bool reached = true;
            try {
                co_await adopt(generation, saved.identity, saved.refreshToken);
            } catch (const AccountFailure &failure) {
                if (failure.code() != QLatin1String("offline"))
                    throw;
                reached = false;
            }
            ensureCurrent(self, generation);
            if (!reached) {
                // The services could not be reached: signed in from the saved session alone,
                // and the first use of a token renews it.
                identity_ = saved.identity;
                refreshToken_ = saved.refreshToken;
                offline_ = true;
            }
            openNamespace_ = saved.identity.accountNamespace();
        }
    } catch (...) {
        if (!*self || !isCurrent(generation))
            throw failures::cancelled();
        const std::optional<AccountFailure> failure = accountFailureOf(std::current_exception());
        lastError_ = failure ? failure->message() : kStoreFailed;
        busy_ = false;
        notify();
        throw;
    }
    if (isCurrent(generation)) {
        busy_ = false;
        notify();
    }
}

QCoro::Task<> AccountSession::signIn(QString email, QString password, bool copyLocal, bool create)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || email.size() > kMaxEmailChars || password.isEmpty() ||
        password.size() > kMaxPasswordChars)
        throw failures::enterEmailAndPassword();
    if (copyLocal && identity_)
        throw failures::copyOnlySignedOut();
    if (create)
        throw failures::signupClosed();
    const Self self = self_;
    const std::optional<AccountIdentity> previousIdentity = identity_;
    const std::optional<QString> previousToken = refreshToken_;
    const quint64 generation = begin();
    bool persisting = false;
    bool moving = false;
    std::exception_ptr failure;
    try {
        co_await signInSteps(generation, trimmed, password, copyLocal, persisting, moving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A newer change of session owns the session now: nothing is rolled back here.
    if (!*self || !isCurrent(generation))
        std::rethrow_exception(failure);
    std::exception_ptr rollbackFailure;
    try {
        const std::function<QCoro::Task<>()> rollback =
            restoreSaved(previousIdentity, previousToken);
        const std::optional<QString> noSource;
        if (persisting)
            co_await persist(generation, rollback);
        if (moving)
            co_await move(generation, previousIdentity, noSource);
    } catch (...) {
        rollbackFailure = std::current_exception();
    }
    if (!*self || !isCurrent(generation))
        std::rethrow_exception(rollbackFailure ? rollbackFailure : failure);
    if (rollbackFailure) {
        lastError_ = kRollbackFailed;
    } else {
        const std::optional<AccountFailure> accountFailure = accountFailureOf(failure);
        lastError_ = accountFailure ? accountFailure->message() : kSaveFailed;
    }
    busy_ = false;
    notify();
    std::rethrow_exception(rollbackFailure ? rollbackFailure : failure);
}

QCoro::Task<> AccountSession::signInSteps(quint64 generation, QString email, QString password,
                                          bool copyLocal, bool &persisting, bool &moving)
{
    const Self self = self_;
    std::optional<QString> source;
    if (copyLocal && captureLocal_)
        source = co_await captureLocal_();
    ensureCurrent(self, generation);
    if (copyLocal && !source)
        throw failures::copyFailed();
    const QJsonObject answer = co_await signInRequest(email, password, generation);
    ensureCurrent(self, generation);
    const Grant grant = parse(answer, std::nullopt);
    const QJsonObject record = co_await verify(grant, generation);
    ensureCurrent(self, generation);
    persisting = true;
    const std::function<QCoro::Task<>()> save = saving(grant);
    co_await persist(generation, save);
    ensureCurrent(self, generation);
    moving = true;
    const std::optional<AccountIdentity> identity = grant.identity;
    co_await move(generation, identity, source);
    ensureCurrent(self, generation);
    use(grant, record);
    busy_ = false;
    notify();
}

QCoro::Task<> AccountSession::signOut()
{
    const Self self = self_;
    const quint64 generation = begin();
    try {
        const std::function<QCoro::Task<>()> clear = restoreSaved(std::nullopt, std::nullopt);
        co_await persist(generation, clear);
        ensureCurrent(self, generation);
        idToken_.reset();
        refreshToken_.reset();
        idTokenExpiry_.reset();
        const std::optional<AccountIdentity> local;
        const std::optional<QString> noSource;
        co_await move(generation, local, noSource);
        ensureCurrent(self, generation);
    } catch (...) {
        if (*self && isCurrent(generation)) {
            lastError_ = kRemoveFailed;
            busy_ = false;
            notify();
        }
        throw;
    }
    identity_.reset();
    accountRecord_.reset();
    offline_ = false;
    busy_ = false;
    notify();
}

QCoro::Task<> AccountSession::cancelPending()
{
    if (!busy_)
        co_return;
    const Self self = self_;
    // During a sign-in these are still the values from before it.
    const std::optional<AccountIdentity> identity = identity_;
    const std::optional<QString> refreshToken = refreshToken_;
    const std::optional<QString> identityNamespace =
        identity ? std::optional(identity->accountNamespace()) : std::nullopt;
    const quint64 generation = begin();
    try {
        const std::function<QCoro::Task<>()> restoring = restoreSaved(identity, refreshToken);
        const std::optional<QString> noSource;
        co_await persist(generation, restoring);
        ensureCurrent(self, generation);
        if (moving_ || openNamespace_ != identityNamespace)
            co_await move(generation, identity, noSource);
    } catch (...) {
        if (*self && isCurrent(generation)) {
            lastError_ = kCancelFailed;
            busy_ = false;
            notify();
        }
        throw;
    }
    if (*self && isCurrent(generation)) {
        busy_ = false;
        notify();
    }
}

void AccountSession::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    ++generation_;
    renewal_.reset();
    exchange_.abortAll();
}

// ---- token grants

ExchangeRequest AccountSession::exchangeTo(QUrl uri) const
{
    ExchangeRequest request;
    request.uri = std::move(uri);
    request.timeout = limits_.head;
    return request;
}

ExchangeRequest AccountSession::accountRecordRequest(const QString &idToken) const
{
    ExchangeRequest request = exchangeTo(config_.account(QStringLiteral("/v1/account")));
    request.withMethod("GET").withBearer(idToken);
    return request;
}

QCoro::Task<QJsonObject> AccountSession::signInRequest(QString email, QString password,
                                                       quint64 generation)
{
    return exchange_.request(exchangeTo(config_.identity(QStringLiteral("signInWithPassword")))
                                 .withJson(orderedJsonObject({
                                     {QStringLiteral("email"), email},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("returnSecureToken"), true},
                                 })),
                             generation);
}

AccountSession::Grant AccountSession::parse(const QJsonObject &answer,
                                            const std::optional<AccountIdentity> &previous) const
{
    // Either spelling of a member; the first one present wins.
    auto member = [&answer](const char *first, const char *second) {
        const QLatin1String name(first);
        return answer.contains(name) ? answer.value(name) : answer.value(QLatin1String(second));
    };
    const QJsonValue uid = member("localId", "user_id");
    const QJsonValue idToken = member("idToken", "id_token");
    const QJsonValue refreshToken = member("refreshToken", "refresh_token");
    const std::optional<qint64> lifetime = wholeSeconds(member("expiresIn", "expires_in"));
    const QJsonValue email = answer.value(QLatin1String("email"));
    const bool valid = isText(uid, 1, kMaxUidChars) && isText(idToken, 1, kMaxTokenChars) &&
                       isText(refreshToken, 1, kMaxTokenChars) && lifetime && *lifetime >= 1 &&
                       *lifetime <= kMaxLifetimeSeconds &&
                       (!previous || previous->uid == uid.toString()) &&
                       (email.isUndefined() || isText(email, 0, kMaxEmailChars));
    if (!valid)
        throw failures::responseMismatch();
    Grant grant;
    grant.identity.uid = uid.toString();
    grant.identity.email = !email.isUndefined() ? email.toString()
                           : previous           ? previous->email
                                                : QString();
    grant.refreshToken = refreshToken.toString();
    grant.idToken = idToken.toString();
    grant.expiryMicros = scheduler_->steadyMicros() + *lifetime * 1'000'000;
    return grant;
}

QCoro::Task<QJsonObject> AccountSession::verify(Grant grant, quint64 generation)
{
    ExchangeRequest request = accountRecordRequest(grant.idToken);
    const QJsonObject answer = co_await exchange_.request(std::move(request), generation);
    const std::optional<QJsonObject> account = accountOf(answer, grant.identity.uid);
    if (!account)
        throw failures::backendDidNotVerify();
    const QJsonObject verified = *account;
    co_return verified;
}

void AccountSession::use(const Grant &grant, const QJsonObject &record)
{
    identity_ = grant.identity;
    refreshToken_ = grant.refreshToken;
    idToken_ = grant.idToken;
    idTokenExpiry_ = grant.expiryMicros;
    accountRecord_ = record;
    offline_ = false;
}

QCoro::Task<> AccountSession::adopt(quint64 generation, AccountIdentity previous,
                                    QString refreshToken)
{
    const Self self = self_;
    const QByteArray form =
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    ExchangeRequest request = exchangeTo(config_.token());
    request.headers.emplaceBack("Content-Type", "application/x-www-form-urlencoded");
    request.body = form;
    const QJsonObject answer = co_await exchange_.request(std::move(request), generation);
    ensureCurrent(self, generation);
    const Grant grant = parse(answer, previous);
    const QJsonObject record = co_await verify(grant, generation);
    ensureCurrent(self, generation);
    // The saved session always holds the newest refresh token.
    const std::function<QCoro::Task<>()> save = saving(grant);
    co_await persist(generation, save);
    ensureCurrent(self, generation);
    use(grant, record);
}

QCoro::Task<> AccountSession::renew(quint64 generation)
{
    if (!identity_ || !refreshToken_)
        throw failures::signInToContinue();
    const Self self = self_;
    const bool wasOffline = offline_;
    co_await adopt(generation, *identity_, *refreshToken_);
    ensureCurrent(self, generation);
    // Leaving the offline state is a change the account screens show.
    if (wasOffline)
        notify();
}

QCoro::Task<> AccountSession::shareRenewal(quint64 generation, Completer<bool> renewal)
{
    const Self self = self_;
    std::exception_ptr failure;
    try {
        co_await renew(generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*self && generation_ == generation)
        renewal_.reset();
    if (failure)
        renewal.fail(failure);
    else
        renewal.complete(true);
}

QCoro::Task<QString> AccountSession::freshToken(quint64 generation)
{
    const Self self = self_;
    const bool usable = idToken_ && idTokenExpiry_ &&
                        *idTokenExpiry_ > scheduler_->steadyMicros() + kRenewalMarginMicros;
    if (!usable) {
        Completer<bool> renewal;
        if (renewal_) {
            renewal = *renewal_;
        } else {
            renewal_ = renewal;
            shareRenewal(generation, renewal);
        }
        ++renewalWaiters_;
        std::exception_ptr failure;
        try {
            co_await renewal;
        } catch (...) {
            failure = std::current_exception();
        }
        if (*self)
            --renewalWaiters_;
        if (failure)
            std::rethrow_exception(failure);
    }
    ensureCurrent(self, generation);
    if (!idToken_)
        throw failures::signInToContinue();
    const QString token = *idToken_;
    co_return token;
}

// ---- account operations

QCoro::Task<QJsonObject> AccountSession::account()
{
    if (busy_ || !identity_)
        throw failures::signInToContinue();
    const Self self = self_;
    const quint64 generation = generation_;
    const QString token = co_await freshToken(generation);
    ExchangeRequest request = accountRecordRequest(token);
    const QJsonObject answer = co_await exchange_.request(std::move(request), generation);
    ensureCurrent(self, generation);
    const std::optional<QJsonObject> account = accountOf(answer, identity_->uid);
    if (!account)
        throw failures::accountChanged();
    const QJsonObject record = *account;
    accountRecord_ = record;
    offline_ = false;
    notify();
    co_return record;
}

QCoro::Task<> AccountSession::sendPasswordReset(QString email)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxEmailChars)
        throw failures::enterEmail();
    ExchangeRequest request = exchangeTo(config_.identity(QStringLiteral("sendOobCode")));
    request.withJson(orderedJsonObject({
        {QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")},
        {QStringLiteral("email"), trimmed},
    }));
    try {
        co_await exchange_.request(std::move(request), generation_);
    } catch (const AccountFailure &failure) {
        // Whether an address has an account is not told to whoever asks.
        if (failure.code() != QLatin1String("auth"))
            throw;
    }
}

QCoro::Task<> AccountSession::deleteAccount(QString password)
{
    if (busy_ || !identity_)
        throw failures::signInToContinue();
    if (password.isEmpty() || password.size() > kMaxPasswordChars)
        throw failures::enterPassword();
    const Self self = self_;
    const quint64 generation = generation_;
    const AccountIdentity identity = *identity_;
    Grant grant;
    QJsonObject record;
    try {
        const QJsonObject answer = co_await signInRequest(identity.email, password, generation);
        ensureCurrent(self, generation);
        grant = parse(answer, identity);
        record = co_await verify(grant, generation);
    } catch (const AccountFailure &failure) {
        if (failure.code() == QLatin1String("auth"))
            throw failures::incorrectPassword();
        throw;
    }
    ensureCurrent(self, generation);
    ExchangeRequest deletion = exchangeTo(config_.account(QStringLiteral("/v1/account")));
    deletion.withMethod("DELETE")
        .withBearer(grant.idToken)
        .withJson(orderedJsonObject({
            {QStringLiteral("requestId"), randomHex(8)},
            {QStringLiteral("idempotencyKey"), randomHex(8)},
            {QStringLiteral("expectedVersion"), record.value(QLatin1String("version"))},
            {QStringLiteral("retainLocalData"), true},
        }));
    co_await exchange_.request(std::move(deletion), generation);
    ensureCurrent(self, generation);
    // The account is gone from here on: a failure must not read as if nothing had changed.
    bool signedOut = true;
    try {
        co_await signOut();
    } catch (...) {
        signedOut = false;
    }
    if (!signedOut)
        throw failures::deletedButStillSignedIn();
}

// ---- cloud library

QCoro::Task<QJsonObject> AccountSession::library(QString accountNamespace, QString operation,
                                                 QJsonObject options)
{
    if (busy_ || !identity_ || identity_->accountNamespace() != accountNamespace)
        throw failures::workspaceChanged();
    const Self self = self_;
    const quint64 generation = generation_;
    const QString token = co_await freshToken(generation);
    ensureCurrent(self, generation);
    if (identity_->accountNamespace() != accountNamespace)
        throw failures::workspaceChanged();
    if (operation == QLatin1String("aiStatus")) {
        if (!options.isEmpty())
            throw std::invalid_argument("The cloud library operation has an unexpected option.");
        const QJsonObject record = co_await account();
        const QJsonValue cloudAi =
            record.value(QLatin1String("entitlements")).toObject().value(QLatin1String("cloudAi"));
        co_return QJsonObject{{QStringLiteral("available"), cloudAi == QJsonValue(true)}};
    }
    const CloudOperation call = CloudOperation::of(operation, options);
    const bool speech = operation == QLatin1String("aiSpeech");
    if (operation == QLatin1String("aiText") || speech) {
        const QJsonValue requestId = options.value(QLatin1String("requestId"));
        if (!requestId.isString())
            throw std::invalid_argument("An AI request needs a text requestId.");
        const QByteArray body = *call.body;
        const AiCall answer = [this, body, token, speech](Completer<bool> trigger) {
            return speech ? speechAnswer(body, token, trigger) : textAnswer(body, token, trigger);
        };
        const QString key = requestId.toString();
        const QJsonObject value = co_await aiRun(generation, accountNamespace, key, answer);
        co_return value;
    }
    if (operation == QLatin1String("jobDownload")) {
        const QString jobId = QString::fromLatin1(
            QUrl::toPercentEncoding(options.value(QLatin1String("jobId")).toString()));
        const QJsonObject value =
            co_await packDownload(generation, accountNamespace, token, call.path, jobId);
        co_return value;
    }
    ExchangeRequest request = exchangeTo(
        call.onAiInterface ? config_.ai(call.path) : config_.account(call.path, call.query));
    request.withMethod(call.method).withBearer(token);
    if (call.body)
        request.withJson(*call.body);
    if (call.onAiInterface) {
        cancelAi(options.value(QLatin1String("requestId")).toString());
        // Cancelling is a courtesy to the service: the page has stopped waiting either way.
        try {
            co_await exchange_.request(std::move(request), generation);
        } catch (...) {
        }
        co_return QJsonObject{{QStringLiteral("cancelled"), true}};
    }
    request.maxBytes = call.sync ? 2'000'000 : 1'048'576;
    request.timeout = limits_.cloudHead;
    const QJsonObject answer = co_await exchange_.request(std::move(request), generation);
    ensureCurrent(self, generation);
    if (identity_->accountNamespace() != accountNamespace || !isApiVersionOne(answer))
        throw failures::workspaceChanged();
    co_return answer;
}

// ---- AI calls

QCoro::Task<QJsonObject> AccountSession::aiRun(quint64 generation, QString accountNamespace,
                                               QString key, AiCall call)
{
    const Self self = self_;
    const Completer<bool> trigger;
    const quint64 handle = exchange_.track(trigger);
    aiRequests_.insert_or_assign(key, AiRequest{handle, trigger});
    QJsonObject value;
    std::exception_ptr failure;
    try {
        value = co_await call(trigger);
    } catch (...) {
        failure = std::current_exception();
    }
    trigger.complete(true);
    if (*self) {
        AccountSession *session = *self;
        session->exchange_.forget(handle);
        const auto entry = session->aiRequests_.find(key);
        if (entry != session->aiRequests_.end() && entry->second.handle == handle)
            session->aiRequests_.erase(entry);
    }
    ensureCurrent(self, generation);
    if ((*self)->accountNamespace() != accountNamespace)
        throw failures::workspaceChanged();
    if (!failure)
        co_return value;
    try {
        std::rethrow_exception(failure);
    } catch (const AccountFailure &) {
        throw;
    } catch (const AiAborted &) {
        throw failures::aiCancelled();
    } catch (...) {
        throw failures::aiUnreachable();
    }
}

void AccountSession::cancelAi(const QString &requestId)
{
    const auto entry = aiRequests_.find(requestId);
    if (entry == aiRequests_.end())
        return;
    const Completer<bool> trigger = entry->second.trigger;
    aiRequests_.erase(entry);
    trigger.complete(true);
}

QCoro::Task<> AccountSession::aiSend(QString path, QByteArray body, QString token,
                                     Completer<bool> trigger, AiAccept accept)
{
    struct Answer
    {
        int status = 0;
        std::optional<AiBody> body;
        bool refused = false;
        QByteArray error;
        bool errorTooLong = false;
    };
    const auto answer = std::make_shared<Answer>();
    const std::chrono::milliseconds errorGap = limits_.aiErrorGap;
    StreamReader reader;
    reader.head = [answer, accept,
                   errorGap](int status,
                             QByteArray contentType) -> std::optional<std::chrono::milliseconds> {
        answer->status = status;
        if (status < 200 || status > 299)
            return errorGap;
        answer->body = accept(contentType);
        if (!answer->body) {
            answer->refused = true;
            return std::nullopt;
        }
        return answer->body->gap;
    };
    reader.piece = [answer](QByteArray piece) {
        if (answer->body)
            return answer->body->piece(piece);
        answer->error += piece;
        answer->errorTooLong = answer->error.size() > kMaxAiErrorBytes;
        return !answer->errorTooLong;
    };
    ExchangeRequest request = exchangeTo(config_.ai(path));
    request.timeout = limits_.aiHead;
    request.withBearer(token).withJson(body);
    const StreamEnd end = co_await exchange_.stream(std::move(request), trigger, reader);
    throwIfBroken(end);
    if (answer->refused)
        throw failures::aiUnavailable();
    if (answer->body)
        co_return;
    const std::optional<QByteArray> error =
        answer->errorTooLong ? std::nullopt : std::optional(answer->error);
    throw aiRefusal(answer->status, error);
}

QCoro::Task<QJsonObject> AccountSession::textAnswer(QByteArray body, QString token,
                                                    Completer<bool> trigger)
{
    const auto stream = std::make_shared<ai::AiEventStream>();
    const std::chrono::milliseconds gap = limits_.aiTextGap;
    const AiAccept accept = [stream, gap](const QByteArray &) -> std::optional<AiBody> {
        return AiBody{gap, [stream](QByteArray piece) {
                          return stream->feed(
                                     std::string_view(piece.constData(), size_t(piece.size()))) ==
                                 ai::AiEventStream::Failure::None;
                      }};
    };
    const QString path = QStringLiteral("/v1/ai/text");
    co_await aiSend(path, body, token, trigger, accept);
    switch (stream->finish()) {
    case ai::AiEventStream::Failure::None:
        break;
    case ai::AiEventStream::Failure::TooLong:
        throw failures::aiUnavailable();
    case ai::AiEventStream::Failure::MalformedText:
    case ai::AiEventStream::Failure::MalformedEvent:
        throw std::runtime_error("The AI answer is malformed.");
    }
    co_return textValue(*stream);
}

QCoro::Task<QJsonObject> AccountSession::speechAnswer(QByteArray body, QString token,
                                                      Completer<bool> trigger)
{
    struct Audio
    {
        QByteArray bytes;
        bool tooLong = false;
    };
    const auto audio = std::make_shared<Audio>();
    const std::chrono::milliseconds gap = limits_.aiSpeechGap;
    const AiAccept accept = [audio, gap](const QByteArray &contentType) -> std::optional<AiBody> {
        if (contentType.split(';').constFirst() != QByteArrayLiteral("audio/wav"))
            return std::nullopt;
        return AiBody{gap, [audio](QByteArray piece) {
                          audio->bytes += piece;
                          audio->tooLong = audio->bytes.size() > kMaxSpeechBytes;
                          return !audio->tooLong;
                      }};
    };
    const QString path = QStringLiteral("/v1/ai/speech");
    co_await aiSend(path, body, token, trigger, accept);
    if (audio->tooLong)
        throw failures::aiUnavailable();
    co_return QJsonObject{{QStringLiteral("audio"), QString::fromLatin1(audio->bytes.toBase64())}};
}

bool AccountSession::isPackAddress(const QUrl &address) const
{
    const QUrl &storage = config_.storageHost;
    return isStorageOrigin(storage) && address.isValid() && address.scheme() == storage.scheme() &&
           address.host() == storage.host() && address.port() == storage.port() &&
           address.userInfo().isEmpty();
}

QCoro::Task<QJsonObject> AccountSession::packDownload(quint64 generation, QString accountNamespace,
                                                      QString token, QString lookupPath,
                                                      QString jobId)
{
    ExchangeRequest lookup = exchangeTo(config_.account(lookupPath));
    lookup.withMethod("GET").withBearer(token);
    const QJsonObject answer = co_await exchange_.request(std::move(lookup), generation);
    const QJsonValue url = answer.value(QLatin1String("url"));
    if (!url.isString())
        throw std::invalid_argument("The generated pack has no address.");
    const QUrl address(url.toString(), QUrl::StrictMode);
    if (!isPackAddress(address))
        throw std::invalid_argument("The generated pack is not on the storage host.");
    const AiCall download = [this, address](Completer<bool> trigger) {
        return packAnswer(address, trigger);
    };
    const QString key = QStringLiteral("pack-") + jobId;
    const QJsonObject value = co_await aiRun(generation, accountNamespace, key, download);
    co_return value;
}

QCoro::Task<QJsonObject> AccountSession::packAnswer(QUrl address, Completer<bool> trigger)
{
    struct Pack
    {
        bool headArrived = false;
        bool refused = false;
        QByteArray bytes;
        bool tooLong = false;
    };
    const auto pack = std::make_shared<Pack>();
    const std::chrono::milliseconds gap = limits_.packGap;
    StreamReader reader;
    reader.head = [pack, gap](int status, QByteArray) -> std::optional<std::chrono::milliseconds> {
        pack->headArrived = true;
        pack->refused = status != 200;
        if (pack->refused)
            return std::nullopt;
        return gap;
    };
    reader.piece = [pack](QByteArray piece) {
        pack->bytes += piece;
        pack->tooLong = pack->bytes.size() > kMaxPackBytes;
        return !pack->tooLong;
    };
    ExchangeRequest request;
    request.uri = address;
    request.method = "GET";
    request.timeout = limits_.aiHead;
    const StreamEnd end = co_await exchange_.stream(std::move(request), trigger, reader);
    // Without a head of 200 there is no pack; once it has begun, a break is a lost connection.
    if (end != StreamEnd::Aborted && (!pack->headArrived || pack->refused))
        throw failures::packNotDownloaded();
    throwIfBroken(end);
    if (pack->tooLong)
        throw std::runtime_error("The generated pack is too large.");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString contents = decoder(pack->bytes);
    if (decoder.hasError())
        throw std::runtime_error("The generated pack is not UTF-8.");
    co_return QJsonObject{{QStringLiteral("contents"), contents}};
}

} // namespace app::account
