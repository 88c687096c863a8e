#pragma once

#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "fake_transport.h"
#include "task_probe.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace testsupport {

QJsonObject bookRecord(const QString &id, const QJsonObject &extra = {});

// A controller over the fake page: the runtime is ready and answers the everyday commands; a
// test replaces or holds an answer with transport->respond / hold before it acts.
class ControllerTest : public ::testing::Test
{
protected:
    explicit ControllerTest(app::HalvoControllerOptions options = {});
    ~ControllerTest() override;

    // Runs a task and the event loop until it ends.
    template<typename T> std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task)
    {
        auto outcome = probe(std::move(task));
        EXPECT_TRUE(waitUntil([&] { return outcome->done; })) << "task did not end";
        return outcome;
    }
    std::shared_ptr<Outcome<bool>> run(QCoro::Task<> task)
    {
        auto outcome = probe(std::move(task));
        EXPECT_TRUE(waitUntil([&] { return outcome->done; })) << "task did not end";
        return outcome;
    }
    void settle() { drainEvents(); }

    // Opens a book with the given reader state ("open" reply).
    void openBook(const QString &id, const QJsonObject &state = {});
    // Emits an event of the current session.
    void event(const QString &name, const QJsonValue &value);
    QStringList overlays() const { return controller->current().overlays; }
    QStringList sentSince(qsizetype from) const { return transport->types().mid(from); }

    std::shared_ptr<FakeScheduler> scheduler;
    FakeTransport *transport;
    app::ReaderBridge *bridge;
    app::HalvoController *controller;
};

} // namespace testsupport
