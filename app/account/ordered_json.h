#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <QList>

#include <utility>

namespace app::account {

// A compact JSON object whose keys keep the given order (QJsonObject sorts them), for the bodies
// and saved texts whose key order is part of their format.
QByteArray orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members);

} // namespace app::account
