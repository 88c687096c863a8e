#pragma once

#include <QString>

namespace app::account {

// The signed-in identity. Identities are compared by their namespace, which names the account's
// workspace everywhere (reader database, page host, download folder).
struct AccountIdentity
{
    // Always empty in this system; still part of the namespace's digest input.
    QString project;
    QString uid;
    QString email;

    // 64 lowercase hexadecimal digits: SHA-256 of project, U+0000 and uid in UTF-8.
    QString accountNamespace() const;
};

} // namespace app::account
