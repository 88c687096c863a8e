#include "controller_fixture.h"

namespace testsupport {

QJsonObject bookRecord(const QString &id, const QJsonObject &extra)
{
    QJsonObject record{{"id", id}, {"title", "Book " + id}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

ControllerTest::ControllerTest(app::HalvoControllerOptions options)
    : scheduler(std::make_shared<FakeScheduler>())
    , transport(new FakeTransport)
    , bridge(new app::ReaderBridge(transport, scheduler))
    , controller(new app::HalvoController(bridge, std::move(options)))
{
    transport->ready();
    transport->respond("close", QJsonValue());
    transport->respond(
        "open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}, {"controlsVisible", false}});
    transport->respond("state.get", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    transport->respond("ui.controls", QJsonValue());
    transport->respond("ui.dismiss", QJsonValue());
    transport->respond("bookmarks.list", QJsonArray{});
    transport->respond("app.book.opened", QJsonObject{});
    transport->respond("app.library", QJsonObject{{"items", QJsonArray{}}});
    transport->respond("app.settings.get", QJsonObject{});
    transport->respond("annotations.list",
                       QJsonObject{{"total", 0}, {"annotations", QJsonArray{}}});
}

ControllerTest::~ControllerTest()
{
    delete controller;
    drainEvents();
}

void ControllerTest::openBook(const QString &id, const QJsonObject &state)
{
    if (!state.isEmpty())
        transport->respond("open", state);
    run(controller->openBook(bookRecord(id)));
    ASSERT_EQ(controller->current().bookId, id);
}

void ControllerTest::event(const QString &name, const QJsonValue &value)
{
    transport->event(name, value,
                     bridge->sessionId() ? QJsonValue(*bridge->sessionId()) : QJsonValue());
}

} // namespace testsupport
