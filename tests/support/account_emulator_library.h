#pragma once

#include "account_emulator.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// The account service's cloud library and reading-data sync, as routes of the account emulator,
// each user with a library and a sync log of their own. Book files travel through the
// emulator's storage host: a reservation hands out a signed PUT address, completing checks what
// arrived against the reserved size and SHA-256, a download hands out a signed GET address.
// Writes that carry an idempotency key answer a repeat with the first answer.
class AccountEmulatorLibrary
{
public:
    explicit AccountEmulatorLibrary(AccountEmulator &account);

    struct Book
    {
        QString bookId;
        int version = 0;
        QString revisionId;
        QString sourceSha256;
        QString sourceFormat;
        qint64 bytes = 0;
        QString title;
        QString author;
        bool deleted = false;
        QByteArray objectPath;

        QJsonObject json() const;
    };

    struct Upload
    {
        QString uploadId;
        QJsonObject reserved;
        QByteArray objectPath;
        bool completed = false;
    };

    // An EPUB that another device of the user uploaded: the account holds it, its file is on the
    // storage host.
    Book addBook(const QString &uid, const QString &title, const QByteArray &source);

    // What the user's account holds, in the order the books were first completed.
    QList<Book> books(const QString &uid) const;
    QList<Upload> uploads(const QString &uid) const;
    // The accepted sync operations of the user, oldest first, each with its "deviceId" and
    // "sequence".
    QJsonArray syncLog(const QString &uid) const;
    // Every pull cursor the user was given stops working (CURSOR_EXPIRED).
    void expireCursors(const QString &uid);

private:
    struct Library
    {
        QStringList order;
        QHash<QString, Book> books;
        QList<Upload> uploads;
        QJsonArray log;
        // The first cursor that still works: older ones expired.
        int oldestCursor = 0;
        QHash<QString, AccountEmulator::Answer> repeats;
        QHash<QString, bool> exports;
    };

    using Handler = AccountEmulator::Answer (AccountEmulatorLibrary::*)(
        Library &, const AccountEmulator::Request &, const QStringList &);
    void add(const char *name, const char *method, const char *pattern, Handler handler);

    AccountEmulator::Answer list(Library &, const AccountEmulator::Request &, const QStringList &);
    AccountEmulator::Answer book(Library &, const AccountEmulator::Request &, const QStringList &);
    AccountEmulator::Answer reserve(Library &, const AccountEmulator::Request &,
                                    const QStringList &);
    AccountEmulator::Answer upload(Library &, const AccountEmulator::Request &,
                                   const QStringList &);
    AccountEmulator::Answer complete(Library &, const AccountEmulator::Request &,
                                     const QStringList &);
    AccountEmulator::Answer download(Library &, const AccountEmulator::Request &,
                                     const QStringList &);
    AccountEmulator::Answer remove(Library &, const AccountEmulator::Request &,
                                   const QStringList &);
    AccountEmulator::Answer exportData(Library &, const AccountEmulator::Request &,
                                       const QStringList &);
    AccountEmulator::Answer exportStatus(Library &, const AccountEmulator::Request &,
                                         const QStringList &);
    AccountEmulator::Answer syncPush(Library &, const AccountEmulator::Request &,
                                     const QStringList &);
    AccountEmulator::Answer syncPull(Library &, const AccountEmulator::Request &,
                                     const QStringList &);
    AccountEmulator::Answer syncBaseline(Library &, const AccountEmulator::Request &,
                                         const QStringList &);

    AccountEmulator &account_;
    QHash<QString, Library> libraries_;
    int lastId_ = 0;
};

} // namespace testsupport
