#include "keychain_ai_key_store.h"

#include <qt6keychain/keychain.h>

namespace {

void run(QKeychain::Job *job, const QString &account, AiKeyStore::Answer answer)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [answer = std::move(answer)](QKeychain::Job *finished) {
                         switch (finished->error()) {
                         case QKeychain::NoError:
                             answer(AiKeyStore::Status::Ok);
                             break;
                         case QKeychain::EntryNotFound:
                             answer(AiKeyStore::Status::NotFound);
                             break;
                         default:
                             answer(AiKeyStore::Status::Unavailable);
                             break;
                         }
                     });
    job->start();
}

} // namespace

void KeychainAiKeyStore::find(const QString &service, const QString &account, Answer answer)
{
    // qtkeychain has no look-up without the secret; the job's copy goes with the job.
    run(new QKeychain::ReadPasswordJob(service), account, std::move(answer));
}

void KeychainAiKeyStore::remove(const QString &service, const QString &account, Answer answer)
{
    run(new QKeychain::DeletePasswordJob(service), account, std::move(answer));
}
