#pragma once

#include "reader_call.h"
#include "reader_service.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class AiKeyStore;
class AppActivity;
class ReaderBridgeContext;
class ReaderFileActions;
class ReaderFiles;
class ReaderScreenAwake;

namespace channels {
class FilePanels;
class Messenger;
struct MethodCall;
class ReplySink;
} // namespace channels

// On this platform: the executable's end of the method channels to the code library.
// The executable's one entry point for everything the code library asks of the native side: it
// owns the two native channels, keeps the account scope, checks every request before any work,
// routes it to the service that answers it and sends native events back.
class ReaderNativeBridge : public QObject
{
    Q_OBJECT

public:
    static inline const QString kChannel = QStringLiteral("tessik_reader/apple");
    static inline const QString kAiChannel = QStringLiteral("tessik_reader/native_ai");
    // Native events go the other way: the code library's handler is on its own channel name,
    // since a messenger holds one handler per name.
    static inline const QString kEventChannel = QStringLiteral("tessik_reader/apple/events");
    static constexpr qsizetype kMaxRequestBytes = 100'663'296;
    static constexpr qsizetype kMaxAiBytes = 256'000;

    // The edges of the system that tests replace; each empty one takes the system's own.
    struct Hosts
    {
        std::shared_ptr<AiKeyStore> aiKeys;
        std::optional<QDBusConnection> bus;
        AppActivity *activity = nullptr; // not owned
    };

    // The part of the native host that belongs to one account scope (or to none).
    class DataScope
    {
    public:
        DataScope(const std::optional<QString> &scope,
                  const std::shared_ptr<const ReaderBridgeContext> &context,
                  const std::function<void(const QString &, const QString &, const QJsonObject &)>
                      &events);
        ~DataScope();

        ReaderFiles &files() const { return *files_; }
        const ReaderServiceTable &services() const { return services_; }

    private:
        std::unique_ptr<ReaderFiles> files_;
        ReaderServiceTable services_;
    };

    ReaderNativeBridge(channels::Messenger &messenger, QWidget *viewController,
                       channels::FilePanels *panels);
    ReaderNativeBridge(channels::Messenger &messenger, QWidget *viewController,
                       channels::FilePanels *panels, Hosts hosts);
    ~ReaderNativeBridge() override;

    void emitEvent(const QString &plugin, const QString &event, const QJsonObject &value,
                   const std::optional<QString> &scope);
    DataScope &dataScope();

    const std::optional<QString> &accountNamespace() const { return namespace_; }
    bool hasDataScope() const { return scoped_ != nullptr; }
    const ReaderScreenAwake &screenAwake() const { return *screenAwake_; }

private:
    void handle(const channels::MethodCall &call, const channels::ReplySink &reply);
    void configureScope(const channels::MethodCall &call, const channels::ReplySink &reply);
    void request(const QString &argument, const channels::ReplySink &reply);
    void route(const QString &plugin, const QString &method, const ReaderCall &call);
    void handleAi(const channels::MethodCall &call, const channels::ReplySink &reply);
    void appStateChanged(bool active);
    void bindGlobalServices();

    QPointer<channels::Messenger> messenger_;
    std::shared_ptr<const ReaderBridgeContext> context_;
    ReaderServiceTable services_;
    std::optional<QString> namespace_;
    std::unique_ptr<DataScope> scoped_;
    AppActivity *activity_ = nullptr;
    std::unique_ptr<ReaderFileActions> actions_;
    std::unique_ptr<ReaderScreenAwake> screenAwake_;
};
