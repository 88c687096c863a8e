#pragma once

#include "ai_key_store.h"
#include "reader_call.h"
#include "reader_service.h"

#include <memory>

// On this platform: the saved AI key's status in the Secret Service, through qtkeychain.
// Whether an AI key is saved in the secure store, and its removal. The store answers one request
// at a time, in order, without blocking the main thread.
class NativeAiService : public ReaderService
{
    Q_OBJECT

public:
    static inline const QString kAccount = QStringLiteral("gemini");

    // Without a store, the system's secure store is used.
    explicit NativeAiService(std::shared_ptr<AiKeyStore> store = {});

    // The store's service name: the application's identifier followed by ".ai".
    static QString keyService();

    void getStatus(const ReaderCall &call);
    void removeKey(const ReaderCall &call);

private:
    std::shared_ptr<AiKeyStore> store_;
};
