/*
 * Runs each key store operation as its own asynchronous qtkeychain job. The read, write and remove
 * methods build it through prepare, connect its end to the caller's answer and start it last.
 * statusOf reduces the job's error to the three statuses the channel knows.
 */
#include "secure_key_store_plugin.h"

#include <qt6keychain/keychain.h>

namespace {

using Status = channels::SecureKeyStore::Status;

Status statusOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        return Status::Unavailable;
    }
}

// The job deletes itself once it has finished, so callers keep no pointer to it beyond start.
template<typename JobType> JobType *prepare(const QString &service, const QString &key)
{
    auto *job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

void SecureKeyStorePlugin::read(const QString &service, const QString &key, ReadAnswer answer)
{
    auto *job = prepare<QKeychain::ReadPasswordJob>(service, key);
    // With this as the context, the connection goes when the plugin is destroyed, and the answer
    // is then not called.
    connect(job, &QKeychain::Job::finished, this, [answer = std::move(answer)](QKeychain::Job *j) {
        const Status status = statusOf(*j);
        // The text is empty unless the status is Ok; the status tells a missing entry from an
        // empty secret.
        answer(status, status == Status::Ok
                           ? static_cast<QKeychain::ReadPasswordJob *>(j)->textData()
                           : QString());
    });
    job->start();
}

void SecureKeyStorePlugin::write(const QString &service, const QString &key, const QString &secret,
                                 Answer answer)
{
    auto *job = prepare<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(secret);
    connect(job, &QKeychain::Job::finished, this,
            [answer = std::move(answer)](QKeychain::Job *j) { answer(statusOf(*j)); });
    job->start();
}

void SecureKeyStorePlugin::remove(const QString &service, const QString &key, Answer answer)
{
    auto *job = prepare<QKeychain::DeletePasswordJob>(service, key);
    connect(job, &QKeychain::Job::finished, this,
            [answer = std::move(answer)](QKeychain::Job *j) { answer(statusOf(*j)); });
    job->start();
}
