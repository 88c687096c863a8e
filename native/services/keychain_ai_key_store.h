#pragma once

#include "ai_key_store.h"

// The AI key entry in the Secret Service, through qtkeychain. There is no plain-text fallback:
// when no store is reachable, both calls answer Unavailable.
class KeychainAiKeyStore : public AiKeyStore
{
public:
    Status find(const QString &service, const QString &account) override;
    Status remove(const QString &service, const QString &account) override;
};
