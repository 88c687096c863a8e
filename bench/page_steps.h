#pragma once

// Steps the database benchmarks run inside the reader page: seeding and reading rows through the
// runtime's own SQL client, as the runtime itself would.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "event_loop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace bench {

// Runs `body` (the text of an async function over the runtime's SQL client `client` and
// `load(path)`, which imports one of the runtime's modules) in the page and returns its value.
// Its outcome lands in a global polled from here, since evaluating a script does not wait for
// its promise; a step that throws ends the benchmark with its message.
inline QJsonValue runPageStep(app::ReaderBridge &bridge, const QString &body, int waitMs)
{
    const auto evaluate = [&](const QString &expression) {
        return testsupport::awaitTask(bridge.transport().evaluate(expression), waitMs);
    };
    evaluate(QStringLiteral(R"((() => {
  window.__tessikBenchStep = { done: false };
  (async () => {
    const load = (path) => import(new URL(path, location.href).href);
    const { SqlClient } = await load('src/db/sql-client.js');
    const client = new SqlClient((message) => window.tessikReaderNativeStorage.request(message));
    %1
  })().then(
    (value) => { window.__tessikBenchStep = { done: true, value }; },
    (failure) => { window.__tessikBenchStep = { done: true, error: String(failure.message) }; });
  return true;
})())")
                 .arg(body));
    QJsonObject outcome;
    testsupport::waitUntil(
        [&] {
            outcome = QJsonDocument::fromJson(
                          evaluate("JSON.stringify(window.__tessikBenchStep)").toString().toUtf8())
                          .object();
            return outcome["done"].toBool();
        },
        waitMs);
    if (outcome.contains("error"))
        throw std::runtime_error(outcome["error"].toString().toStdString());
    return outcome["value"];
}

} // namespace bench
