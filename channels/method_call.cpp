#include "method_call.h"

namespace channels {

QString MethodCall::text() const
{
    if (const auto *value = std::get_if<QString>(&argument))
        return *value;
    return {};
}

} // namespace channels
