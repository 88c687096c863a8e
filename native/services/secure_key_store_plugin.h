#pragma once

#include "platform_plugins.h"

// The secure key store over the Secret Service (qtkeychain). There is no plain-text fallback:
// when no store is reachable, every operation answers Unavailable.
class SecureKeyStorePlugin : public channels::SecureKeyStore
{
    Q_OBJECT

public:
    using SecureKeyStore::SecureKeyStore;

    void read(const QString &service, const QString &key, ReadAnswer answer) override;
    void write(const QString &service, const QString &key, const QString &secret,
               Answer answer) override;
    void remove(const QString &service, const QString &key, Answer answer) override;
};
