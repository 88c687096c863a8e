#include "account/account_identity.h"

#include <QCryptographicHash>

namespace app::account {

QString AccountIdentity::accountNamespace() const
{
    const QByteArray input = project.toUtf8() + QByteArray(1, '\0') + uid.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

} // namespace app::account
