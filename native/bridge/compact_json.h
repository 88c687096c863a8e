#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

// The compact UTF-8 JSON text of `object`, or nothing when it holds a value that JSON cannot
// carry (a number that is not finite). Linear in the size of the text: replies carry file
// contents of many megabytes, which the toolkit's own writer copies over and over.
std::optional<QByteArray> compactJson(const QJsonObject &object);
