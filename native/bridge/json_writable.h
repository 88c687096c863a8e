#pragma once

#include <QJsonObject>

// Whether `object` can be written as JSON: QJsonValue also holds numbers that are not finite,
// which JSON cannot carry.
bool isJsonWritable(const QJsonObject &object);
