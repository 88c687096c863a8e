#include "reader_native_bridge.h"

#include "app_activity.h"
#include "background_narration_service.h"
#include "json_writable.h"
#include "messenger.h"
#include "native_ai_service.h"
#include "native_book_folders_service.h"
#include "native_epub_import_service.h"
#include "reader_account_storage.h"
#include "reader_bridge_context.h"
#include "reader_external_links.h"
#include "reader_file_actions.h"
#include "reader_files.h"
#include "reader_screen_awake.h"
#include "reader_service_dispatch.h"
#include "system_narration_service.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

namespace {

const QString kInvalidRequest = QStringLiteral("invalid-request");

bool isScopeText(const QString &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// The JSON object that `text` holds when its UTF-8 form has at most `limit` bytes.
std::optional<QJsonObject> objectOf(const QString &text, qsizetype limit)
{
    if (text.size() > limit)
        return std::nullopt; // at least one byte per UTF-16 unit
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > limit)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> scopeOf(const QJsonValue &value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

ReaderCall::Reply replyTo(const channels::ReplySink &sink)
{
    return [sink](const channels::ChannelReply &reply) { sink(reply); };
}

} // namespace

ReaderNativeBridge::DataScope::DataScope(
    const std::optional<QString> &scope, const std::shared_ptr<const ReaderBridgeContext> &context,
    const std::function<void(const QString &, const QString &, const QJsonObject &)> &events)
    : files_(std::make_unique<ReaderFiles>(scope))
{
    services_.emplace(QStringLiteral("NativeEpubImport"),
                      std::make_shared<NativeEpubImportService>());
    services_.emplace(QStringLiteral("NativeBookFolders"),
                      std::make_shared<NativeBookFoldersService>());
    for (auto &[name, service] : services_) {
        service->setAccountNamespace(scope);
        service->setBridge(context);
        service->setEvents([events, name = name](const QString &event, const QJsonObject &value) {
            events(name, event, value);
        });
        service->load();
    }
}

ReaderNativeBridge::DataScope::~DataScope() = default;

ReaderNativeBridge::ReaderNativeBridge(channels::Messenger &messenger, QWidget *viewController,
                                       channels::FilePanels *panels)
    : ReaderNativeBridge(messenger, viewController, panels, Hosts())
{}

ReaderNativeBridge::ReaderNativeBridge(channels::Messenger &messenger, QWidget *viewController,
                                       channels::FilePanels *panels, Hosts hosts)
    : messenger_(&messenger)
    , context_(std::make_shared<ReaderBridgeContext>(viewController, panels))
    , activity_(hosts.activity != nullptr ? hosts.activity : new AppActivity(this))
{
    services_.emplace(QStringLiteral("NativeAi"), std::make_shared<NativeAiService>(hosts.aiKeys));
    services_.emplace(QStringLiteral("SystemNarration"),
                      std::make_shared<SystemNarrationService>());
    const QDBusConnection bus = hosts.bus.value_or(QDBusConnection::sessionBus());
    services_.emplace(QStringLiteral("BackgroundNarration"),
                      std::make_shared<BackgroundNarrationService>(bus));
    actions_ = std::make_unique<ReaderFileActions>(context_);
    screenAwake_ = std::make_unique<ReaderScreenAwake>(
        bus,
        [activity = QPointer<AppActivity>(activity_)] { return activity && activity->isActive(); });
    bindGlobalServices();

    const QPointer<ReaderNativeBridge> self(this);
    messenger.setHandler(kChannel,
                         [self](const channels::MethodCall &call, channels::ReplySink reply) {
                             if (self)
                                 self->handle(call, reply);
                             else
                                 reply.success();
                         });
    messenger.setHandler(
        kAiChannel, [self](const channels::MethodCall &call, channels::ReplySink reply) {
            if (self)
                self->handleAi(call, reply);
            else
                reply.error(QStringLiteral("invalid-ai"), QStringLiteral("Invalid AI request."));
        });
    connect(activity_, &AppActivity::becameActive, this, [this] { appStateChanged(true); });
    connect(activity_, &AppActivity::resigningActive, this, [this] { appStateChanged(false); });
}

ReaderNativeBridge::~ReaderNativeBridge()
{
    screenAwake_.reset();
    if (messenger_) {
        messenger_->removeHandler(kChannel);
        messenger_->removeHandler(kAiChannel);
    }
}

void ReaderNativeBridge::bindGlobalServices()
{
    const QPointer<ReaderNativeBridge> self(this);
    for (auto &[name, service] : services_) {
        service->setBridge(context_);
        service->setEvents([self, name = name](const QString &event, const QJsonObject &value) {
            if (self)
                self->emitEvent(name, event, value, self->namespace_);
        });
        service->load();
    }
}

void ReaderNativeBridge::emitEvent(const QString &plugin, const QString &event,
                                   const QJsonObject &value, const std::optional<QString> &scope)
{
    const QJsonObject message{{QStringLiteral("plugin"), plugin},
                              {QStringLiteral("event"), event},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("accountScope"),
                               scope ? QJsonValue(*scope) : QJsonValue(QJsonValue::Null)}};
    if (!isJsonWritable(value))
        return; // an event JSON cannot carry is dropped
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [messenger = messenger_, text] {
            if (messenger)
                messenger->invoke(kEventChannel, {QStringLiteral("event"), text});
        },
        Qt::QueuedConnection);
}

ReaderNativeBridge::DataScope &ReaderNativeBridge::dataScope()
{
    if (!scoped_) {
        const QPointer<ReaderNativeBridge> self(this);
        scoped_ = std::make_unique<DataScope>(namespace_, context_,
                                              [self, scope = namespace_](const QString &plugin,
                                                                         const QString &event,
                                                                         const QJsonObject &value) {
                                                  if (self)
                                                      self->emitEvent(plugin, event, value, scope);
                                              });
    }
    return *scoped_;
}

void ReaderNativeBridge::handle(const channels::MethodCall &call, const channels::ReplySink &reply)
{
    if (call.method == QStringLiteral("configureScope"))
        configureScope(call, reply);
    else if (call.method == QStringLiteral("request") && call.hasText())
        request(call.text(), reply);
    else
        reply.error(kInvalidRequest, QStringLiteral("Invalid native request."));
}

void ReaderNativeBridge::configureScope(const channels::MethodCall &call,
                                        const channels::ReplySink &reply)
{
    std::optional<QString> requested;
    if (call.hasText()) {
        if (!isScopeText(call.text())) {
            reply.error(QStringLiteral("invalid-scope"),
                        QStringLiteral("Invalid account workspace."));
            return;
        }
        requested = call.text();
    }
    if (ReaderAccountStorage::prepare(requested)) {
        reply.error(QStringLiteral("storage-unavailable"),
                    QStringLiteral("Account storage is unavailable."));
        return;
    }
    if (requested != namespace_) {
        scoped_.reset();
        namespace_ = requested;
    }
    reply.success();
}

void ReaderNativeBridge::request(const QString &argument, const channels::ReplySink &reply)
{
    const std::optional<QJsonObject> object = objectOf(argument, kMaxRequestBytes);
    const QJsonValue plugin = object ? object->value(QStringLiteral("plugin")) : QJsonValue();
    const QJsonValue method = object ? object->value(QStringLiteral("method")) : QJsonValue();
    if (!plugin.isString() || !method.isString()) {
        reply.error(kInvalidRequest, QStringLiteral("Invalid native request."));
        return;
    }
    if (scopeOf(object->value(QStringLiteral("accountScope"))) != namespace_) {
        reply.error(QStringLiteral("account-changed"),
                    QStringLiteral("The account workspace changed."));
        return;
    }
    dataScope();
    const QJsonValue options = object->value(QStringLiteral("options"));
    route(plugin.toString(), method.toString(),
          ReaderCall(options.isObject() ? options.toObject() : QJsonObject(), replyTo(reply)));
}

void ReaderNativeBridge::route(const QString &plugin, const QString &method, const ReaderCall &call)
{
    if (plugin == QStringLiteral("ReaderScreenAwake")) {
        const QJsonValue enabled = call.options().value(QStringLiteral("enabled"));
        if (method != QStringLiteral("setEnabled") || !enabled.isBool()) {
            call.reject(QStringLiteral("Invalid screen awake request."));
            return;
        }
        screenAwake_->setEnabled(enabled.toBool());
        call.resolve({});
    } else if (plugin == QStringLiteral("Filesystem")) {
        dataScope().files().request(method, call);
    } else if (plugin == QStringLiteral("ReaderExternalLinks")) {
        ReaderExternalLinks::open(method, call);
    } else if (plugin == QStringLiteral("ReaderFileActions")) {
        actions_->request(
            method, call,
            ReaderAccountStorage::root(ReaderAccountStorage::Directory::Caches, namespace_));
    } else if (plugin == QStringLiteral("App")) {
        if (method == QStringLiteral("getState"))
            call.resolve({{QStringLiteral("isActive"), activity_->isActive()}});
        else
            call.reject(QStringLiteral("Unsupported application operation."));
    } else {
        ReaderServiceTable table = dataScope().services();
        table.insert(services_.begin(), services_.end()); // a scope's service wins a shared name
        dispatchReaderService(plugin, method, call, table);
    }
}

void ReaderNativeBridge::handleAi(const channels::MethodCall &call,
                                  const channels::ReplySink &reply)
{
    const std::optional<QJsonObject> options =
        call.hasText() ? objectOf(call.text(), kMaxAiBytes) : std::nullopt;
    if (!options) {
        reply.error(QStringLiteral("invalid-ai"), QStringLiteral("Invalid AI request."));
        return;
    }
    dispatchReaderService(QStringLiteral("NativeAi"), call.method,
                          ReaderCall(*options, replyTo(reply)), services_);
}

void ReaderNativeBridge::appStateChanged(bool active)
{
    screenAwake_->update(active);
    emitEvent(QStringLiteral("App"), QStringLiteral("appStateChange"),
              {{QStringLiteral("isActive"), active}}, namespace_);
}
