#include "account/cloud_operation.h"

#include "account/ordered_json.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <stdexcept>

namespace app::account {

namespace {

enum class Body { None, Options, Named };

struct QueryItem
{
    const char *name;
    // The fixed value; without one, the option of that name when it is a text.
    const char *fixed;
};

struct OperationShape
{
    const char *name;
    QStringList keys;
    const char *method;
    // "{x}" stands for the option x as one segment.
    const char *path;
    QList<QueryItem> query;
    Body body;
    QStringList bodyKeys;
};

const QList<OperationShape> &operationShapes()
{
    static const QList<OperationShape> table{
        {"syncPush",
         {"requestId", "deviceId", "operations"},
         "POST",
         "/v1/sync/push",
         {},
         Body::Options,
         {}},
        {"syncPull",
         {"cursor", "limit"},
         "GET",
         "/v1/sync/pull",
         {{"limit", "20"}, {"cursor", nullptr}},
         Body::None,
         {}},
        {"syncBaseline",
         {"cursor", "limit"},
         "GET",
         "/v1/sync/baseline",
         {{"limit", "20"}, {"cursor", nullptr}},
         Body::None,
         {}},
        {"list",
         {"cursor", "limit"},
         "GET",
         "/v1/library",
         {{"cursor", nullptr}, {"limit", "50"}},
         Body::None,
         {}},
        {"book", {"bookId"}, "GET", "/v1/library/{bookId}", {}, Body::None, {}},
        {"reserve",
         {"requestId", "idempotencyKey", "bookId", "expectedVersion", "restoreDeleted",
          "sourceFormat", "bytes", "sourceSha256", "title", "author", "coverPng"},
         "POST",
         "/v1/library/uploads",
         {},
         Body::Options,
         {}},
        {"upload", {"uploadId"}, "GET", "/v1/library/uploads/{uploadId}", {}, Body::None, {}},
        {"complete",
         {"uploadId", "requestId", "idempotencyKey"},
         "POST",
         "/v1/library/uploads/{uploadId}/complete",
         {},
         Body::Named,
         {"requestId", "idempotencyKey"}},
        {"download",
         {"bookId", "revisionId"},
         "GET",
         "/v1/library/{bookId}/download",
         {{"revisionId", nullptr}},
         Body::None,
         {}},
        {"remove",
         {"bookId", "requestId", "idempotencyKey", "expectedVersion"},
         "DELETE",
         "/v1/library/{bookId}",
         {},
         Body::Named,
         {"requestId", "idempotencyKey", "expectedVersion"}},
        {"export",
         {"requestId", "idempotencyKey"},
         "POST",
         "/v1/account/export",
         {},
         Body::Options,
         {}},
        {"exportStatus", {"exportId"}, "GET", "/v1/account/exports/{exportId}", {}, Body::None, {}},
        {"jobCreate",
         {"requestId", "idempotencyKey", "bookId", "language"},
         "POST",
         "/v1/vocabulary/jobs",
         {},
         Body::Options,
         {}},
        {"jobStatus", {"jobId"}, "GET", "/v1/vocabulary/jobs/{jobId}", {}, Body::None, {}},
        {"jobCancel",
         {"jobId", "requestId"},
         "POST",
         "/v1/vocabulary/jobs/{jobId}/cancel",
         {},
         Body::Named,
         {"requestId"}},
        {"jobRetry",
         {"jobId", "requestId"},
         "POST",
         "/v1/vocabulary/jobs/{jobId}/retry",
         {},
         Body::Named,
         {"requestId"}},
        {"jobDownload",
         {"jobId"},
         "GET",
         "/v1/vocabulary/jobs/{jobId}/download",
         {},
         Body::None,
         {}},
        {"aiText",
         {"requestId", "operation", "instruction", "text", "messages"},
         "POST",
         "/v1/ai/text",
         {},
         Body::Options,
         {}},
        {"aiSpeech",
         {"requestId", "text", "model", "voice", "whisper"},
         "POST",
         "/v1/ai/speech",
         {},
         Body::Options,
         {}},
        {"aiCancel",
         {"requestId"},
         "POST",
         "/v1/ai/{requestId}/cancel",
         {},
         Body::Named,
         {"requestId"}},
    };
    return table;
}

QString pathSegment(const QJsonObject &options, const QString &name)
{
    const QJsonValue value = options.value(name);
    const QString text = value.toString();
    const bool valid = value.isString() && !text.isEmpty() && text.size() <= 512 &&
                       !text.contains(QChar(u'\0')) && text != QLatin1String(".") &&
                       text != QLatin1String("..");
    if (!valid)
        throw std::invalid_argument("A cloud library path option is invalid.");
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString filledPath(const char *path, const QJsonObject &options)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z]+)\\}"));
    QString filled = QString::fromLatin1(path);
    QRegularExpressionMatch match;
    while ((match = placeholder.match(filled)).hasMatch())
        filled.replace(match.capturedStart(), match.capturedLength(),
                       pathSegment(options, match.captured(1)));
    return filled;
}

QString queryOf(const QList<QueryItem> &items, const QJsonObject &options)
{
    QStringList parts;
    for (const QueryItem &item : items) {
        const QString name = QString::fromLatin1(item.name);
        if (item.fixed) {
            parts.append(name + QLatin1Char('=') + QString::fromLatin1(item.fixed));
        } else if (options.value(name).isString()) {
            parts.append(
                name + QLatin1Char('=') +
                QString::fromLatin1(QUrl::toPercentEncoding(options.value(name).toString())));
        }
    }
    return parts.join(QLatin1Char('&'));
}

} // namespace

CloudOperation CloudOperation::of(const QString &operation, const QJsonObject &options)
{
    const QList<OperationShape> &shapes = operationShapes();
    const auto shape = std::find_if(shapes.begin(), shapes.end(), [&operation](const auto &s) {
        return operation == QLatin1String(s.name);
    });
    if (shape == shapes.end())
        throw std::invalid_argument("The cloud library operation is unknown.");
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (!shape->keys.contains(it.key()))
            throw std::invalid_argument("The cloud library operation has an unexpected option.");
    }
    CloudOperation call;
    call.method = shape->method;
    call.path = filledPath(shape->path, options);
    call.query = queryOf(shape->query, options);
    call.onAiInterface = operation.startsWith(QLatin1String("ai"));
    call.sync = operation.startsWith(QLatin1String("sync"));
    if (shape->body == Body::Options) {
        call.body = QJsonDocument(options).toJson(QJsonDocument::Compact);
    } else if (shape->body == Body::Named) {
        QList<std::pair<QString, QJsonValue>> members;
        for (const QString &key : shape->bodyKeys)
            members.append({key, options.contains(key) ? options.value(key) : QJsonValue()});
        call.body = orderedJsonObject(members);
    }
    return call;
}

} // namespace app::account
