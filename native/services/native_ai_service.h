#pragma once

#include "ai_key_store.h"
#include "reader_call.h"
#include "reader_service.h"
#include "serial_queue.h"

#include <memory>

// Whether an AI key is saved in the secure store, and its removal. The store is only asked on
// the service's own queue, one request at a time.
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
    SerialQueue queue_{QStringLiteral("tessik-reader.ai-credentials")};
};
