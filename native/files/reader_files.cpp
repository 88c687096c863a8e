#include "reader_files.h"

#include "reader_file_error.h"

ReaderFiles::ReaderFiles(std::optional<QString> scope)
    : storage_(std::move(scope))
{
    // Before any request: what a crash cut short is not a stored file.
    queue_.async([storage = storage_] {
        try {
            storage.discardPartialWrites();
        } catch (const ReaderFileError &error) {
            qWarning("Partial writes of an earlier run could not be removed: %s",
                     qPrintable(error.message()));
        }
    });
}

void ReaderFiles::request(const QString &method, const ReaderCall &call)
{
    // The work holds a copy of the storage, not this object, so a dropped scope still answers.
    queue_.async([storage = storage_, method, call] {
        try {
            const ReaderStorage::Result result = storage.execute(method, call.options());
            if (const auto *bytes = std::get_if<QByteArray>(&result))
                call.resolveData(*bytes);
            else
                call.resolve(std::get<QJsonObject>(result));
        } catch (const ReaderFileError &error) {
            call.complete(replyError(error));
        } catch (const std::exception &) {
            call.complete(replyError(ReaderFileError::failure()));
        }
    });
}

channels::ChannelError ReaderFiles::replyError(const ReaderFileError &error)
{
    switch (error.code()) {
    case ENOENT:
        return {QStringLiteral("not-found"), QStringLiteral("File does not exist."), {}};
    case ENOSPC:
        return {
            QStringLiteral("insufficient-storage"), QStringLiteral("Not enough free space."), {}};
    default:
        return {
            QStringLiteral("native-reader"), QStringLiteral("Reader file operation failed."), {}};
    }
}
