#include "native_ai_service.h"

#include "keychain_ai_key_store.h"

#include <QGuiApplication>

NativeAiService::NativeAiService(std::shared_ptr<AiKeyStore> store)
    : store_(store ? std::move(store) : std::make_shared<KeychainAiKeyStore>())
{}

QString NativeAiService::keyService()
{
    const QString identifier = QGuiApplication::desktopFileName();
    return (identifier.isEmpty() ? QStringLiteral("com.corvanto.tessikreader.ios") : identifier) +
           QStringLiteral(".ai");
}

void NativeAiService::getStatus(const ReaderCall &call)
{
    store_->find(keyService(), kAccount, [call](AiKeyStore::Status status) {
        switch (status) {
        case AiKeyStore::Status::Ok:
            call.resolve({{QStringLiteral("hasKey"), true}});
            break;
        case AiKeyStore::Status::NotFound:
            call.resolve({{QStringLiteral("hasKey"), false}});
            break;
        case AiKeyStore::Status::Unavailable:
            call.reject(QStringLiteral("Secure storage could not be opened."));
            break;
        }
    });
}

void NativeAiService::removeKey(const ReaderCall &call)
{
    store_->remove(keyService(), kAccount, [call](AiKeyStore::Status status) {
        if (status == AiKeyStore::Status::Unavailable)
            call.reject(QStringLiteral("The saved key could not be removed."));
        else
            call.resolve({});
    });
}
