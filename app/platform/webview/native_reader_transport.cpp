/*
 * Hosts the reader page in a web view: a page server on a local port serves it, and script
 * channels carry JSON text between it and the storage, font, cloud, AI and native services.
 * createReaderTransport constructs the host, runs initialize and hands it over once the page load
 * is requested and the native scope is confirmed. A service request arrives as text, is parsed,
 * runs in a detached coroutine and comes back as a JavaScript call to a respond function. Those
 * coroutines may outlast the host, so they hold a QPointer and test it again after waiting. In the
 * other direction, send and evaluate run scripts in the page, while fetch asks the server directly
 * with the page secret. dispose shuts the parts down in a fixed order and waits for the database
 * to close, which the destructor cannot do.
 */
#include "platform/webview/native_reader_transport.h"

#include "account/cloud_library_channel.h"
#include "core/json_values.h"
#include "platform/database/native_sqlite_service.h"
#include "platform/fonts/native_font_picker.h"
#include "platform/fonts/native_font_store.h"
#include "platform/host/account_namespace.h"
#include "platform/host/channel_call.h"
#include "platform/host/reader_folders.h"
#include "platform/server/page_server.h"
#include "platform/server/reader_page_handler.h"
#include "platform/webview/cloud_downloads.h"
#include "platform/webview/mobile_apple_browser.h"
#include "platform/webview/page_origin.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

#include <detach.h>

#include <stdexcept>

namespace app {

namespace {

// Carries both the configureScope call and the page's plugin requests, so the order in which they
// are made on this one channel matters.
const QString kNativeChannel = QStringLiteral("tessik_reader/apple");
const QString kAiChannel = QStringLiteral("tessik_reader/native_ai");
// The largest cloud library message, an AI text request; the account layer bounds each
// operation more tightly and answers every message it is given.
constexpr qsizetype kMaxCloudMessage = 3'000'000;

// The bytes come from the system generator and are written in the URL-safe base64 alphabet without
// padding, so the token can stand in an address or a header unescaped. 12 bytes give 16 characters
// and 32 bytes give 43.
QString randomToken(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    for (char &byte : random)
        byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Any JSON value, not only the objects and arrays that QJsonDocument takes alone.
std::optional<QJsonValue> parseJson(const QString &text)
{
    QJsonParseError error;
    // Wrapping the text in brackets turns any single value into an array of one: 5 becomes [5].
    // The size test below then refuses both empty text, which gives [], and 1,2, which gives two
    // elements.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

// Arrays, strings, numbers and null are refused along with broken text. The channel handlers drop
// such a message without a reply, as it has no id to answer to.
std::optional<QJsonObject> parseObject(const QString &text)
{
    const auto value = parseJson(text);
    if (!value || !value->isObject())
        return std::nullopt;
    return value->toObject();
}

// A plugin's answer {"id", "value"} as the JS string literal of its JSON text, the value's text
// taken as it came rather than parsed and written again; nothing when that text is not one JSON
// value.
std::optional<QString> answerLiteral(const QString &id, const QString &value)
{
    // The value is pasted in unescaped, so this check is what keeps the joined text valid. With id
    // 7 and value [1] the text is {"id":7,"value":[1]}, which compactJson then quotes as one
    // string. The id must already be JSON text.
    if (!parseJson(value))
        return std::nullopt;
    return compactJson(QStringLiteral("{\"id\":") + id + QStringLiteral(",\"value\":") + value +
                       QLatin1Char('}'));
}

// Answers above this size (a catalog of thousands of books) are checked and written on a worker
// thread, so they never hold the window's thread, nor the page's other answers behind them.
constexpr qsizetype kLargeAnswer = 64 * 1024;

QCoro::Task<std::optional<QString>> answerLiteralOf(QString id, QString value)
{
    // The size counts UTF-16 units, not bytes; a value of exactly 65,536 is still handled on the
    // calling thread.
    if (value.size() <= kLargeAnswer)
        co_return answerLiteral(id, value);
    // QPromise can be moved but not copied; holding it through a shared pointer keeps the lambda
    // below copyable, as a std::function requires.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> written = promise->future();
    promise->start();
    // Both strings move into the task, so the worker shares no data with the suspended coroutine
    // except the promise.
    QThreadPool::globalInstance()->start([promise, id = std::move(id), value = std::move(value)] {
        promise->addResult(answerLiteral(id, value));
        promise->finish();
    });
    co_return co_await written;
}

// No account is written as an explicit null rather than left out. In handleNativeEvent this means
// an event lacking accountScope does not match even a host without an account, because undefined
// and null differ.
QJsonValue scopeValue(const std::optional<QString> &scope)
{
    return scope ? QJsonValue(*scope) : QJsonValue(QJsonValue::Null);
}

// Throwing here makes a missing bootstrap script fail the whole start, instead of leaving a page
// that loads without its bridge.
QString loadAsset(const channels::AssetBundle &assets, const QString &key)
{
    const auto bytes = assets.load(key);
    if (!bytes)
        throw std::runtime_error(QStringLiteral("The asset %1 is missing").arg(key).toStdString());
    return QString::fromUtf8(*bytes);
}

} // namespace

// Only prepares values and the font picker; folders, server, database and browser wait for
// initialize. Both tokens are drawn anew for each host, so addresses and headers from an earlier
// one do not carry over.
NativeReaderTransport::NativeReaderTransport(ReaderTransportSetup setup, QObject *parent)
    : ReaderTransport(parent)
    , setup_(std::move(setup))
    , fileToken_(randomToken(12))
    , secret_(randomToken(32).toLatin1())
{
    if (!setup_.fontPanels) {
        QPointer<NativeReaderTransport> self(this);
        // The window is looked up when a panel opens, not now: browser_ does not exist until
        // initialize, and the host may be gone by then. In either case the dialogs get a null
        // parent.
        auto window = [self]() -> QWidget * {
            return self && self->browser_ ? self->browser_->view()->window() : nullptr;
        };
        FontPickerPanels panels;
        panels.openFonts = [window](FontPickerPanels::FilesAnswer answer) {
            FontPickerPanels::dialogs(window()).openFonts(std::move(answer));
        };
        panels.chooseFolder = [window](FontPickerPanels::FolderAnswer answer) {
            FontPickerPanels::dialogs(window()).chooseFolder(std::move(answer));
        };
        panels.applicationSupport = [] { return ReaderFolders::applicationSupport(); };
        setup_.fontPanels = panels;
    }
    // The support folder is set even on panels the caller supplied, so the picker and
    // prepareAccountFolder work from the same root. This has to come before the picker is built
    // from the panels.
    if (setup_.applicationSupport.isEmpty())
        setup_.fontPanels->applicationSupport = [] { return ReaderFolders::applicationSupport(); };
    else
        setup_.fontPanels->applicationSupport = [root = setup_.applicationSupport] { return root; };
    fontPicker_ = std::make_unique<NativeFontPicker>(*setup_.fontPanels);
    // The namespace later becomes a folder name and a query value, so a bad one must stop
    // construction before either is made from it.
    validateAccountNamespace(setup_.accountNamespace);
}

NativeReaderTransport::~NativeReaderTransport()
{
    // Downloads under way end and their files go before anything else of the workspace.
    downloads_.reset();
    // The database fails its waiting requests as it goes; that happens first, while the page
    // those requests would answer still exists.
    database_.reset();
    // dispose clears the flag after removing the handler, so a host that was disposed first does
    // not remove it again here, when another host may have installed its own.
    if (eventsInstalled_ && setup_.messenger)
        setup_.messenger->removeHandler(kEventChannel);
    if (server_)
        server_->close();
}

// Without an account the support folder itself is used. With support /data and namespace a1 the
// result is /data/accounts/a1. Failures are thrown and end the start.
QString NativeReaderTransport::prepareAccountFolder() const
{
    const QString support = setup_.applicationSupport.isEmpty()
                                ? ReaderFolders::applicationSupport()
                                : setup_.applicationSupport;
    if (!setup_.accountNamespace) {
        ReaderFolders::ensurePrivateFolder(support);
        return support;
    }
    const QString accounts = support + QStringLiteral("/accounts");
    const QString folder = accounts + QLatin1Char('/') + *setup_.accountNamespace;
    // Both levels are tested before the folder is made, since a link at either one would place the
    // account's files elsewhere. A path that does not exist yet is not a link, so a first run
    // passes.
    if (QFileInfo(accounts).isSymLink() || QFileInfo(folder).isSymLink())
        throw std::runtime_error("Account storage cannot use links.");
    ReaderFolders::ensurePrivateFolder(folder);
    return folder;
}

QCoro::Task<> NativeReaderTransport::configureScope()
{
    if (!setup_.messenger)
        throw std::runtime_error("The native channel is unavailable");
    // Without an account the call is still made, with an empty argument, so the native side is
    // told of that case too.
    channels::MethodCall call{QStringLiteral("configureScope"), std::monostate{}};
    if (setup_.accountNamespace)
        call.argument = *setup_.accountNamespace;
    auto configured = invokeChannelForText(*setup_.messenger, kNativeChannel, call);
    co_await configured;
}

// The order of steps matters: the server gives the port the browser needs, the browser must exist
// before its channels, and the channels must be wired before the page loads. An exception leaves a
// half-built host, which createReaderTransport disposes.
QCoro::Task<> NativeReaderTransport::initialize()
{
    QPointer<NativeReaderTransport> self(this);
    accountFolder_ = prepareAccountFolder();
    // Downloads need both an account and a handler. When either is lacking, downloads_ stays null,
    // handleCloud uses the plain handler and the page gets no storage origin.
    if (setup_.accountNamespace && setup_.cloudHandler)
        downloads_ = std::make_unique<CloudDownloads>(
            CloudDownloads::folderOf(ReaderFolders::temporary(), *setup_.accountNamespace),
            setup_.cloudHandler, setup_.cloudStorage);
    // The folder is captured by value, so the store's callback does not depend on this host being
    // alive.
    fontStore_ = std::make_unique<NativeFontStore>([folder = accountFolder_] { return folder; });
    // The scope is asked first: the native side takes calls in the order they are made, so it
    // is in place before anything the page asks, and its answer is awaited only once the web
    // engine, which takes the longest to start, is under way.
    auto scoped = configureScope();
    const QString library = setup_.library.isEmpty() ? ReaderFolders::library() : setup_.library;
    database_ = std::make_unique<NativeSqliteService>();
    auto opened = database_->initialize(
        NativeSqliteService::readerDatabasePath(library, setup_.accountNamespace));
    co_await opened;
    // The host may have been destroyed while the database opened; from here on members are used,
    // so the start ends quietly.
    if (!self)
        co_return;
    startServer();
    // Checked when the downloads were made; without them the page reaches no storage.
    const QUrl storage = downloads_ ? setup_.cloudStorage : QUrl();
    browser_ = std::make_unique<MobileAppleBrowser>(origin_.port(), secret_, storage);
    wireChannels();
    browser_->navigationPolicy(
        origin_, [this](const QString &description) { reportLoadError(description); });
    // A fallback for a page that asks for no sub-resource: the end of its load also releases the
    // work waiting in pageRuns_.
    browser_->onLoadEnded([this] { settlePageRuns(); });
    QUrl page = origin_.resolved(QUrl(QStringLiteral("reader.html")));
    // The page learns its scope from the address, as in reader.html?accountScope=a1. isReaderPage
    // compares the path alone, so the query does not disturb it.
    if (setup_.accountNamespace) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("accountScope"), *setup_.accountNamespace);
        page.setQuery(query);
    }
    browser_->loadRequest(page);
    // A refused scope surfaces here, after the page load has begun, and still fails the start.
    co_await scoped;
}

// Builds the handler's setup completely before the handler is made from it. The assets must hold
// the three bootstrap scripts, or this throws before a port is opened.
void NativeReaderTransport::startServer()
{
    ReaderPageSetup page;
    page.fileToken = fileToken_;
    page.accountNamespace = setup_.accountNamespace;
    page.messenger = setup_.messenger;
    page.assets = setup_.assets;
    page.storageBootstrap =
        loadAsset(setup_.assets, QStringLiteral("assets/reader-native-storage.js"));
    page.aiBootstrap = loadAsset(setup_.assets, QStringLiteral("assets/reader-native-ai.js"));
    page.androidBootstrap = loadAsset(setup_.assets, QStringLiteral("assets/reader-android.js"));
    // Only keys below assets/reader/ are listed as reader assets; the bootstrap scripts lie beside
    // that folder and are passed as text instead.
    for (const QString &key : setup_.assets.keys()) {
        if (key.startsWith(QLatin1String("assets/reader/")))
            page.readerAssets.insert(key);
    }
    page.speechFolder = setup_.speechFolder.isEmpty()
                            ? setup_.assets.root() + QStringLiteral("/desktop-speech")
                            : setup_.speechFolder;
    page.secret = secret_;
    // Checked when the downloads were made; without them the page reaches no storage.
    if (downloads_)
        page.cloudStorage = setup_.cloudStorage;

    server_ = std::make_unique<PageServer>();
    server_->listen(setup_.port);
    // The port is read back from the server after listening, so the handler, the origin and the
    // browser all use the same value.
    page.port = server_->port();
    origin_ = pageServerOrigin(page.port);
    handler_ = std::make_shared<ReaderPageHandler>(page);
    // The callbacks share ownership of the handler but hold the host weakly, so a request that
    // arrives late can still be answered without the host.
    server_->setHandler([handler = handler_, self = QPointer<NativeReaderTransport>(this)](
                            HttpRequest request, std::shared_ptr<PageResponse> response) {
        // Anything asked after the page itself comes from the page's own renderer, which then
        // reads and runs its scripts without the window's thread.
        if (self && request.path() != "/reader.html")
            self->settlePageRuns();
        return ReaderPageHandler::handle(handler, std::move(request), std::move(response));
    });
    server_->setBaseHeaders([] { return ReaderPageHandler::responseHeaders(QByteArray()); });
    server_->setGate([handler = handler_](const HttpRequest &request) {
        return handler->isFromReaderView(request);
    });
    server_->setBodyLimit(
        [handler = handler_](const HttpRequest &head) { return handler->bodyLimit(head); });
}

// Needs browser_ in place. The callbacks capture a QPointer rather than this, since a message or a
// native event may be delivered after the host is gone.
void NativeReaderTransport::wireChannels()
{
    QPointer<NativeReaderTransport> self(this);
    // A channel callback returns at once and cannot await, so each request runs as a detached task
    // and replies may come back in a different order from the requests.
    auto launch = [](QCoro::Task<> task) { channels::detach(std::move(task), {}); };
    browser_->addChannel(QStringLiteral("TessikReaderCloud"),
                         [self, launch](const QString &text) { launch(handleCloud(self, text)); });
    browser_->addChannel(
        QStringLiteral("TessikReaderStorage"),
        [self, launch](const QString &text) { launch(handleStorage(self, text)); });
    setup_.messenger->setHandler(
        kEventChannel, [self](const channels::MethodCall &call, channels::ReplySink reply) {
            // The sender gets a success reply even when the host is gone, so it is not left
            // waiting.
            if (self)
                self->handleNativeEvent(call, reply);
            else
                reply.success();
        });
    // Tells dispose and the destructor that there is a handler of this host to remove; a start
    // that failed earlier leaves it false.
    eventsInstalled_ = true;
    browser_->addChannel(
        QStringLiteral("TessikReaderAndroid"),
        [self, launch](const QString &text) { launch(handleAndroid(self, text)); });
    browser_->addChannel(QStringLiteral("TessikReaderAi"),
                         [self, launch](const QString &text) { launch(handleAi(self, text)); });
    browser_->addChannel(QStringLiteral("TessikReaderHost"), [self](const QString &text) {
        if (self)
            self->handleHost(text);
    });
}

// The service handlers ask this before reading a message, so text sent while the view shows
// another address is dropped without a reply.
bool NativeReaderTransport::isReaderPage() const
{
    if (!browser_)
        return false;
    const QUrl current = browser_->currentUrl();
    return isOnOrigin(current, origin_) && current.path() == QLatin1String("/reader.html");
}

void NativeReaderTransport::callPage(const QString &function, const QJsonObject &answer,
                                     bool optional)
{
    if (!browser_)
        return;
    // The inner call writes the object as JSON text and the outer one quotes that text, so the
    // page function receives a string to parse: {"id":1} is passed as "{\"id\":1}".
    callPageWith(function, compactJson(compactJson(answer)), optional);
}

// The literal goes into the script as it stands, so callers must pass finished JavaScript. With
// optional set the call reads window.f?.(...), which does nothing when the page has not defined f;
// otherwise that raises an error in the page.
void NativeReaderTransport::callPageWith(const QString &function, const QString &literal,
                                         bool optional)
{
    if (!browser_)
        return;
    browser_->runJavaScript(QStringLiteral("window.") + function +
                            (optional ? QStringLiteral("?.(") : QStringLiteral("(")) + literal +
                            QStringLiteral(");"));
}

// The work is held until settlePageRuns completes pageRuns_. As dispose also completes it, running
// does not prove that the page loaded.
void NativeReaderTransport::whenPageRuns(std::function<void()> running)
{
    pageRuns_.onSettled(std::move(running));
}

void NativeReaderTransport::settlePageRuns()
{
    // This is called for every sub-resource and load end, but only the first call queues the
    // completion. The queued flag covers the time before the timer fires, when pageRuns_ is not
    // yet settled.
    if (pageRunsQueued_ || pageRuns_.isSettled())
        return;
    pageRunsQueued_ = true;
    // Its waiters' work runs on a turn of its own, not inside the request or event that told.
    QTimer::singleShot(0, this, [this] { pageRuns_.complete(true); });
}

void NativeReaderTransport::reportLoadError(const QString &description)
{
    // Messages stay open until dispose has finished closing the database; after that, errors are
    // dropped.
    if (!messagesClosed_)
        emit message(QJsonObject{{QStringLiteral("kind"), QStringLiteral("transport.error")},
                                 {QStringLiteral("message"), description}});
}

// Text that is not one JSON value is dropped. There is no id and no reply here: the value goes to
// whoever listens to the message signal.
void NativeReaderTransport::handleHost(const QString &text)
{
    const auto value = parseJson(text);
    if (value && !messagesClosed_)
        emit message(*value);
}

void NativeReaderTransport::handleNativeEvent(const channels::MethodCall &call,
                                              const channels::ReplySink &reply)
{
    // The reply comes before any check, so it confirms receipt only; an event dropped below still
    // counts as delivered to the sender.
    reply.success();
    if (call.method != QLatin1String("event") || !call.hasText() || !browser_)
        return;
    const auto event = parseObject(call.text());
    // Events reach every host through one channel name, so those meant for another account are
    // dropped here.
    if (!event ||
        event->value(QStringLiteral("accountScope")) != scopeValue(setup_.accountNamespace))
        return;
    // The text is a checked JSON object, so it runs in the page as a literal and nothing else.
    browser_->runJavaScript(QStringLiteral("window.tessikReaderAndroidEvent?.(") + call.text() +
                            QStringLiteral(");"));
}

// Static with its arguments by value: they live in the coroutine's frame, so the text and the weak
// pointer stay valid across the wait even when the host does not.
QCoro::Task<> NativeReaderTransport::handleStorage(QPointer<NativeReaderTransport> self,
                                                   QString text)
{
    if (!self || !self->isReaderPage() || !self->database_)
        co_return;
    const auto request = parseObject(text);
    if (!request)
        co_return;
    // The id is echoed unchanged for the page to match the answer to its request. A request
    // without one gets an answer without one, since inserting an undefined value adds no key.
    QJsonObject answer{{QStringLiteral("id"), request->value(QStringLiteral("id"))}};
    try {
        auto result = self->database_->request(*request);
        const QJsonValue value = co_await result;
        answer.insert(QStringLiteral("value"), value);
    } catch (const std::exception &e) {
        // Unlike the plugin and AI handlers, this one passes the exception's own text on to the
        // page.
        answer.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    if (self)
        self->callPage(QStringLiteral("tessikReaderNativeSqliteRespond"), answer);
}

// → the JSON text of the plugin's answer, as the plugin wrote it.
QCoro::Task<QString> NativeReaderTransport::relayPlugin(QJsonObject request)
{
    const QString plugin = request.value(QStringLiteral("plugin")).toString();
    const QString method = request.value(QStringLiteral("method")).toString();
    const QJsonObject options = request.value(QStringLiteral("options")).toObject();
    // These two plugins are answered in this process; any other name goes to the native side,
    // which decides whether it exists. No member is touched after a wait, as the host may be gone
    // by then.
    if (plugin == QLatin1String("ReaderFontStore") || plugin == QLatin1String("ReaderFontPicker")) {
        try {
            auto answered = plugin == QLatin1String("ReaderFontStore")
                                ? fontStore_->request(method, options)
                                : fontPicker_->request(method, options);
            const QJsonObject value = co_await answered;
            co_return compactJson(value);
        } catch (const std::exception &) {
            // The page learns only that the request failed; the store's texts stay here.
            throw std::runtime_error("Native operation failed.");
        }
    }
    if (!setup_.messenger)
        throw std::runtime_error("Native operation failed.");
    // The whole request is sent, not only its options, so the native side also sees the plugin,
    // the method and the scope that handleAndroid stamped on it.
    const QString requestText =
        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    auto replied =
        invokeChannelForText(*setup_.messenger, kNativeChannel,
                             channels::MethodCall{QStringLiteral("request"), requestText});
    co_return co_await replied;
}

QCoro::Task<> NativeReaderTransport::handleAndroid(QPointer<NativeReaderTransport> self,
                                                   QString text)
{
    if (!self || !self->isReaderPage())
        co_return;
    auto request = parseObject(text);
    if (!request)
        co_return;
    // Overwrites whatever scope the page wrote, so a plugin request always carries the account
    // this host was built for.
    request->insert(QStringLiteral("accountScope"), scopeValue(self->setup_.accountNamespace));
    const QString respond = QStringLiteral("tessikReaderAndroidRespond");
    QJsonObject answer{{QStringLiteral("id"), request->value(QStringLiteral("id"))}};
    try {
        auto relayed = self->relayPlugin(*request);
        const QString value = co_await relayed;
        // The plugin's text is checked and quoted without being rebuilt as a JSON tree, which
        // spares a large answer a second writing. Text that is not one JSON value is reported as a
        // failed operation.
        auto written = answerLiteralOf(compactJson(answer.value(QStringLiteral("id"))), value);
        const std::optional<QString> literal = co_await written;
        if (!literal)
            throw std::runtime_error("Native operation failed.");
        if (self)
            self->callPageWith(respond, *literal);
        co_return;
    } catch (const ChannelFailure &failure) {
        // A channel failure is the one kind whose message, code and details reach the page; the
        // handler below reduces every other exception to a fixed text.
        const channels::ChannelError &error = failure.error();
        answer.insert(QStringLiteral("error"), error.message.isEmpty()
                                                   ? QStringLiteral("Native operation failed.")
                                                   : error.message);
        answer.insert(QStringLiteral("code"), error.code);
        QJsonValue details = error.details;
        // Details may arrive as JSON inside a string. {"status":404} becomes an object and 404 a
        // number, while plain words such as timed out do not parse and stay a string.
        if (details.isString())
            details = parseJson(details.toString()).value_or(details);
        answer.insert(QStringLiteral("details"), details);
    } catch (const std::exception &) {
        answer.insert(QStringLiteral("error"), QStringLiteral("Native operation failed."));
    }
    if (self)
        self->callPage(respond, answer);
}

QCoro::Task<> NativeReaderTransport::handleAi(QPointer<NativeReaderTransport> self, QString text)
{
    if (!self || !self->isReaderPage())
        co_return;
    const auto request = parseObject(text);
    if (!request)
        co_return;
    QJsonObject answer{{QStringLiteral("id"), request->value(QStringLiteral("id"))}};
    try {
        const QString method = request->value(QStringLiteral("method")).toString();
        // Only these two methods are relayed; any other name ends in the same general error as a
        // failed call.
        if (method != QLatin1String("getStatus") && method != QLatin1String("removeKey"))
            throw std::runtime_error("Unknown AI method");
        if (!self->setup_.messenger)
            throw std::runtime_error("The native channel is unavailable");
        const QJsonObject options = request->value(QStringLiteral("options")).toObject();
        auto replied = invokeChannelForText(
            *self->setup_.messenger, kAiChannel,
            channels::MethodCall{
                method, QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))});
        const QString reply = co_await replied;
        // Here the reply is parsed and written again as part of the answer, unlike in
        // handleAndroid, which keeps the plugin's text.
        const auto value = parseJson(reply);
        if (!value)
            throw std::runtime_error("The AI reply is not JSON");
        answer.insert(QStringLiteral("value"), *value);
    } catch (const std::exception &) {
        answer.insert(QStringLiteral("error"), QStringLiteral("Native AI request failed."));
    }
    if (self)
        self->callPage(QStringLiteral("tessikReaderNativeAiRespond"), answer);
}

QCoro::Task<> NativeReaderTransport::handleCloud(QPointer<NativeReaderTransport> self, QString text)
{
    // The length counts UTF-16 units; exactly 3,000,000 passes, and a longer message is dropped
    // with no reply because it is not even parsed for an id.
    if (!self || !self->isReaderPage() || text.size() > kMaxCloudMessage)
        co_return;
    const auto message = parseJson(text);
    if (!message)
        co_return;
    const CloudMessageHandler handle = self->setup_.cloudMessages
                                           ? self->setup_.cloudMessages
                                           : account::handleCloudLibraryMessage;
    // Copied into this coroutine's frame, so it stays usable during the wait even if the host and
    // its setup are destroyed.
    CloudHandler handler = self->setup_.cloudHandler;
    // When downloads exist, operations pass through them instead of going straight to the
    // account's handler. The weak pointer lets the account layer keep this handler longer than the
    // host; a later call then throws.
    if (self->downloads_) {
        QPointer<CloudDownloads> downloads(self->downloads_.get());
        handler = [downloads](QString operation, QJsonObject options) -> QCoro::Task<QJsonValue> {
            if (!downloads)
                throw std::runtime_error("The page host is gone.");
            co_return co_await downloads->request(std::move(operation), std::move(options));
        };
    }
    auto handled = handle(*message, handler);
    const QJsonObject reply = co_await handled;
    // Called as optional, so a page that has not defined the respond function ignores the reply.
    if (self && self->browser_)
        self->callPage(QStringLiteral("tessikReaderCloudRespond"), reply, true);
}

QCoro::Task<> NativeReaderTransport::send(QJsonObject message)
{
    if (!browser_)
        throw std::runtime_error("The web view does not exist");
    // The message is written as JSON here and quoted once more below, so receive gets a string.
    // The void discards its result: an exception thrown at once is caught, but a promise that
    // rejects later is not noticed.
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // An exception in the page must fail the send, not look like success.
    const QString script =
        QStringLiteral("(function(){try{void window.tessikReaderRuntime.receive(") +
        compactJson(text) + QStringLiteral(");return true;}catch(e){return false;}})()");
    auto ran = browser_->runJavaScriptReturningResult(script);
    const QVariant result = co_await ran;
    // The type is tested as well as the value, so a script that gave no result at all counts as a
    // failure too.
    if (result.typeId() != QMetaType::Bool || !result.toBool())
        throw std::runtime_error("The page could not take the message");
}

QCoro::Task<QJsonValue> NativeReaderTransport::evaluate(QString expression)
{
    if (!browser_)
        throw std::runtime_error("The web view does not exist");
    auto ran = browser_->runJavaScriptReturningResult(expression);
    const QVariant ranResult = co_await ran;
    const QJsonValue result = QJsonValue::fromVariant(ranResult);
    // A null or undefined result is an error, while false, 0 and an empty string are returned as
    // values. An expression that may rightly yield null has to wrap it, for instance in an array.
    if (result.isNull() || result.isUndefined())
        throw std::runtime_error("The page gave no result");
    co_return result;
}

QCoro::Task<QByteArray> NativeReaderTransport::fetch(QUrl address)
{
    // Nothing a page serves to the screens is bigger than the largest cover file.
    constexpr qint64 kLargestAnswer = 10'000'000;
    constexpr std::chrono::seconds kTimeLimit{30};
    // The origin is checked before the request is built, because the page secret is attached to it
    // below.
    if (disposed_ || !server_ || !isOnOrigin(address, origin_))
        throw std::runtime_error("The address is not served by the reader page");
    if (!network_) {
        network_ = std::make_shared<QNetworkAccessManager>();
        // The page's secret must never travel through a proxy named by the environment.
        network_->setProxy(QNetworkProxy::NoProxy);
    }
    // This copy keeps the manager alive during the wait. It is declared before the reply, so the
    // reply is destroyed first; the manager owns its replies as a parent and would otherwise
    // delete it beforehand.
    const std::shared_ptr<QNetworkAccessManager> network = network_;
    QNetworkRequest request(address);
    request.setRawHeader(kPageSecretHeader, secret_);
    // Redirects are not followed, so the secret goes to the checked address only; a redirect
    // answer then fails the status test.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    QNetworkReply *const pending = reply.get();
    // Stops an oversized answer while it is still arriving instead of holding it all in memory.
    // Exactly 10,000,000 bytes are still accepted.
    QObject::connect(pending, &QNetworkReply::downloadProgress, pending,
                     [pending](qint64 received) {
                         if (received > kLargestAnswer)
                             pending->abort();
                     });
    auto finished = qCoro(pending).waitForFinished(kTimeLimit);
    // False means the 30 seconds ran out with the reply unfinished; the throw below then destroys
    // it, which closes its connection.
    const bool done = co_await finished;
    // Without an HTTP answer the attribute is empty and converts to 0, which fails the test for
    // 200.
    const int status = pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!done || pending->error() != QNetworkReply::NoError || status != 200)
        throw std::runtime_error("The reader page did not serve the address");
    QByteArray bytes = pending->readAll();
    // Measured again because the last progress signal need not have covered the final bytes.
    if (bytes.size() > kLargestAnswer)
        throw std::runtime_error("The reader page did not serve the address");
    co_return bytes;
}

// Null until initialize has made the browser, so callers must allow for that.
QWidget *NativeReaderTransport::view()
{
    return browser_ ? browser_->view() : nullptr;
}

// The value itself is ignored; the call only insists that initialize has already made the browser.
void NativeReaderTransport::setInteractive(bool)
{
    if (!browser_)
        throw std::logic_error("The web view does not exist");
}

// A second call returns at once, even while the first is still waiting for the database, so its
// return does not mean that everything is closed.
QCoro::Task<> NativeReaderTransport::dispose()
{
    if (disposed_)
        co_return;
    disposed_ = true;
    // Releases work still waiting for the page, which would otherwise wait forever if the load
    // never got that far. It runs on a later turn of the event loop.
    settlePageRuns();
    QPointer<NativeReaderTransport> self(this);
    if (downloads_)
        downloads_->dispose();
    if (eventsInstalled_ && setup_.messenger)
        setup_.messenger->removeHandler(kEventChannel);
    eventsInstalled_ = false;
    // The page stops before its server, and both before the database, so no new storage requests
    // come in while it closes.
    if (browser_)
        browser_->dispose();
    if (server_)
        server_->close();
    if (database_) {
        auto closed = database_->dispose();
        co_await closed;
    }
    // The host may have been destroyed while the database closed, so the member is written only if
    // it still exists.
    if (self)
        messagesClosed_ = true;
}

// The caller receives sole ownership of a started host. If the constructor throws, the exception
// passes straight through, as there is nothing to dispose yet.
QCoro::Task<std::unique_ptr<NativeReaderTransport>>
createReaderTransport(ReaderTransportSetup setup)
{
    auto transport = std::make_unique<NativeReaderTransport>(std::move(setup));
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the
    // awaited dispose happens after the block.
    std::exception_ptr failure;
    try {
        auto started = transport->initialize();
        co_await started;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto disposed = transport->dispose();
        co_await disposed;
        // Rethrown only after dispose has finished, so the port, handler and database are released
        // before the caller can try again.
        std::rethrow_exception(failure);
    }
    co_return transport;
}

} // namespace app
