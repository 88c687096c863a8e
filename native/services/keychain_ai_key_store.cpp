#include "keychain_ai_key_store.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

// Runs `job` to its end on the calling thread's own event loop.
AiKeyStore::Status run(QKeychain::Job &job, const QString &account)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    switch (job.error()) {
    case QKeychain::NoError:
        return AiKeyStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return AiKeyStore::Status::NotFound;
    default:
        return AiKeyStore::Status::Unavailable;
    }
}

} // namespace

AiKeyStore::Status KeychainAiKeyStore::find(const QString &service, const QString &account)
{
    // qtkeychain has no look-up without the secret; the job's copy goes with the job.
    QKeychain::ReadPasswordJob job(service);
    return run(job, account);
}

AiKeyStore::Status KeychainAiKeyStore::remove(const QString &service, const QString &account)
{
    QKeychain::DeletePasswordJob job(service);
    return run(job, account);
}
