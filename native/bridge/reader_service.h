#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ReaderBridgeContext;

// Base of every native service. The bridge binds a service once (context, event sink and, for
// the services of an account scope, that scope) and then calls `load`.
class ReaderService : public QObject
{
    Q_OBJECT

public:
    using Events = std::function<void(const QString &event, const QJsonObject &value)>;

    using QObject::QObject;

    const std::optional<QString> &accountNamespace() const { return accountNamespace_; }
    void setAccountNamespace(std::optional<QString> scope) { accountNamespace_ = std::move(scope); }
    const std::shared_ptr<const ReaderBridgeContext> &bridge() const { return bridge_; }
    void setBridge(std::shared_ptr<const ReaderBridgeContext> context)
    {
        bridge_ = std::move(context);
    }
    const Events &events() const { return events_; }
    void setEvents(Events events) { events_ = std::move(events); }

    virtual void load() {}

private:
    std::optional<QString> accountNamespace_;
    std::shared_ptr<const ReaderBridgeContext> bridge_;
    Events events_;
};

using ReaderServiceTable = std::map<QString, std::shared_ptr<ReaderService>>;
