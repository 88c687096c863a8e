#include "account/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app::account {

namespace {

// Qt writes JSON only for documents: write a one-element array and keep what is inside it.
QByteArray encoded(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

} // namespace

QByteArray orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members)
{
    QByteArray text("{");
    for (const auto &[name, value] : members) {
        if (text.size() > 1)
            text += ',';
        text += encoded(name) + ':' + encoded(value);
    }
    return text + '}';
}

} // namespace app::account
