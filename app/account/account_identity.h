#pragma once

#include <QString>

namespace app::account {

// How long an identity's fields and a session's tokens may be, in what the service answers and in
// what is saved between runs.
inline constexpr qsizetype kMaxUidChars = 128;
inline constexpr qsizetype kMaxEmailChars = 320;
inline constexpr qsizetype kMaxTokenChars = 16'384;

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
