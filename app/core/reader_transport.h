#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace app {

// The page host's narrow interface: reader commands go in through `send`, the values the page
// posts on its host channel (and transport errors) come out through `message`, in arrival order.
class ReaderTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ReaderTransport() override = default;

    // Delivers one reader-protocol map to the page; fails (throws) when the page could not take it.
    virtual QCoro::Task<> send(QJsonObject message) = 0;
    // Runs the debug snapshot expression in the page and gives its result; null is a failure.
    virtual QCoro::Task<QJsonValue> evaluate(QString expression) = 0;
    // The bytes at an address of the page's own server, fetched with the page's credentials (book
    // covers are served there); fails for any other address and for anything but a full answer.
    virtual QCoro::Task<QByteArray> fetch(QUrl address) = 0;
    // The visual element that shows the web view.
    virtual QWidget *view() = 0;
    virtual void setInteractive(bool interactive) = 0;
    // Tears the page host down; no message is emitted afterwards.
    virtual QCoro::Task<> dispose() = 0;
    // Calls `running` once, when the page has begun running its own scripts or can no longer
    // (its load failed, the host is gone); at once where there is no page start to wait for. A
    // later call is made on a turn of the event loop of its own, never inside the host's work.
    virtual void whenPageRuns(std::function<void()> running) { running(); }

signals:
    void message(const QJsonValue &value);
};

} // namespace app
