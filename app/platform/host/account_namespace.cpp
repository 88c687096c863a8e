#include "platform/host/account_namespace.h"

#include <stdexcept>

namespace app {

void validateAccountNamespace(const std::optional<QString> &accountNamespace)
{
    if (!accountNamespace)
        return;
    const bool valid = accountNamespace->size() == 64 &&
                       std::all_of(accountNamespace->begin(), accountNamespace->end(), [](QChar c) {
                           return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                  (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
                       });
    if (!valid)
        throw std::runtime_error("Invalid account workspace.");
}

} // namespace app
