#pragma once

#include "account/account_failure.h"

#include <ostream>

namespace app::account {

// Failures in test messages as "code: message".
inline void PrintTo(const AccountFailure &failure, std::ostream *out)
{
    *out << failure.what();
}

} // namespace app::account
