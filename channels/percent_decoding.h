#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace channels {

// Decodes the %XX escapes of a URL or one of its parts, "+" staying "+"; none for a malformed
// escape. The bytes are not checked further: callers that need text check it is UTF-8.
std::optional<QByteArray> percentDecode(QByteArrayView text);

} // namespace channels
