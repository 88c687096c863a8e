/*
 * Answers the library, export and sync requests of the account service from memory. The
 * constructor registers one route per operation; add() wraps each so that the user is resolved
 * first and the handler gets that user's Library. A book enters in two steps: reserve() records
 * the client's promise and hands out an address, then complete() checks the stored bytes and
 * publishes a new version, while remove() keeps a marked entry. Sync edits go to an append-only
 * log whose positions serve as pull cursors. Ids of books, revisions, uploads and exports draw on
 * one counter shared by the users.
 */
#include "account_emulator_library.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace testsupport {

namespace {

using Answer = AccountEmulator::Answer;
using Request = AccountEmulator::Request;

// Both the default page size and the largest a query may ask for: a limit of 51 is refused, not
// cut to 50.
constexpr int kListPage = 50;
// Serves pulls and baselines alike. A log of 45 edits takes three pulls of 20, 20 and 5.
constexpr int kSyncPage = 20;

// The object is taken by value, so adding the API version leaves the caller's copy alone. Error
// bodies are built by failure() and carry no version.
Answer answer(QJsonObject value)
{
    value.insert(QStringLiteral("apiVersion"), 1);
    return {200, QJsonDocument(value).toJson(QJsonDocument::Compact), {}};
}

// Clients find the code and message nested under "error", whatever the HTTP status.
Answer failure(int status, const char *code, const char *message)
{
    const QJsonObject error{{"code", code}, {"message", message}};
    return {
        status, QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact), {}};
}

Answer invalid(const char *message)
{
    return failure(400, "INVALID_REQUEST", message);
}

Answer notFound()
{
    return failure(404, "NOT_FOUND", "The book is not in the cloud library.");
}

Answer conflict()
{
    return failure(409, "CONFLICT", "The book changed in the cloud library.");
}

// A request without a host counts as one for the service; any other host than the account host
// fails the route's match.
bool isService(const Request &request)
{
    return request.host.isEmpty() || request.host == AccountEmulator::kAccountHost;
}

// A body that is not JSON, or not an object, gives an empty object. Handlers then see missing
// fields and refuse through their own checks, so there is no separate parse error.
QJsonObject bodyOf(const Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A missing parameter and an empty one both give an empty string, so "?cursor=" means the first
// page.
QString queryValue(const Request &request, const char *name)
{
    return QUrlQuery(QString::fromLatin1(request.rawQuery))
        .queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// The page size a query asks for, within 1 and `largest`; `largest` when it asks for none.
std::optional<int> limitOf(const Request &request, int largest)
{
    const QString asked = queryValue(request, "limit");
    if (asked.isEmpty())
        return largest;
    // An unreadable or out-of-range limit gives nullopt, which callers turn into a 400. That keeps
    // "limit=0" or "limit=abc" apart from no limit at all.
    bool number = false;
    const int limit = asked.toInt(&number);
    if (!number || limit < 1 || limit > largest)
        return std::nullopt;
    return limit;
}

// The number after `prefix` in a cursor such as "c50", at most `largest`.
std::optional<qsizetype> cursorNumber(const QString &cursor, const QString &prefix,
                                      qsizetype largest)
{
    // Nine digits at most keeps the conversion below from overflowing, and the pattern leaves no
    // room for a sign.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    // The prefix test must come first: sliced() requires a cursor at least as long as the prefix.
    if (!cursor.startsWith(prefix) || !digits.match(cursor.sliced(prefix.size())).hasMatch())
        return std::nullopt;
    const qsizetype number = cursor.sliced(prefix.size()).toLongLong();
    // A number equal to `largest` is accepted: it points just past the last item and gives an
    // empty page.
    return number <= largest ? std::optional<qsizetype>(number) : std::nullopt;
}

// Gives 64 lowercase hex digits, the form the request checks demand, so digests can be compared as
// plain strings.
QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A sync operation the account can hold: an id, a kind, the book's SHA-256 and a key.
bool isSyncOperation(const QJsonValue &value)
{
    // Uppercase digits are refused; otherwise one book could appear under two spellings and split
    // its edits over two sync keys.
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonObject operation = value.toObject();
    // "value" has to be present but may be any JSON, null included. "key" has to be a string but
    // may be empty, unlike "id".
    return value.isObject() && operation.value("id").isString() &&
           !operation.value("id").toString().isEmpty() &&
           QStringList{"bookmark", "position", "bookState"}.contains(
               operation.value("kind").toString()) &&
           sha.match(operation.value("book").toString()).hasMatch() &&
           operation.value("key").isString() && operation.contains("value") &&
           operation.value("changedAt").isDouble();
}

// Two edits with the same result concern the same thing, whichever device sent them. JSON quoting
// keeps the three parts apart, so no text inside a key can make it look like another combination.
QString syncKey(const QJsonObject &operation)
{
    return QJsonDocument(
               QJsonArray{operation.value("kind"), operation.value("book"), operation.value("key")})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Leaves out objectPath: clients reach the file through a signed address from download(). The
// deleted flag is sent so that other devices learn of a removal.
QJsonObject AccountEmulatorLibrary::Book::json() const
{
    return {{"bookId", bookId},
            {"version", version},
            {"revisionId", revisionId},
            {"sourceSha256", sourceSha256},
            {"sourceFormat", sourceFormat},
            {"bytes", bytes},
            {"title", title},
            {"author", author},
            {"deleted", deleted}};
}

// The routes capture this object, so it has to stay alive while the emulator can still call them,
// and the emulator has to outlive the reference held here.
AccountEmulatorLibrary::AccountEmulatorLibrary(AccountEmulator &account)
    : account_(account)
{
    add("list", "GET", "^/v1/library$", &AccountEmulatorLibrary::list);
    add("reserve", "POST", "^/v1/library/uploads$", &AccountEmulatorLibrary::reserve);
    add("upload", "GET", "^/v1/library/uploads/([^/]+)$", &AccountEmulatorLibrary::upload);
    add("complete", "POST", "^/v1/library/uploads/([^/]+)/complete$",
        &AccountEmulatorLibrary::complete);
    add("download", "GET", "^/v1/library/([^/]+)/download$", &AccountEmulatorLibrary::download);
    // The patterns are anchored and a captured segment holds no slash, so "/v1/library/x/download"
    // cannot match here. This route and "remove" share a path and differ in the method.
    add("book", "GET", "^/v1/library/([^/]+)$", &AccountEmulatorLibrary::book);
    add("remove", "DELETE", "^/v1/library/([^/]+)$", &AccountEmulatorLibrary::remove);
    add("export", "POST", "^/v1/account/export$", &AccountEmulatorLibrary::exportData);
    add("exportStatus", "GET", "^/v1/account/exports/([^/]+)$",
        &AccountEmulatorLibrary::exportStatus);
    add("syncPush", "POST", "^/v1/sync/push$", &AccountEmulatorLibrary::syncPush);
    add("syncPull", "GET", "^/v1/sync/pull$", &AccountEmulatorLibrary::syncPull);
    add("syncBaseline", "GET", "^/v1/sync/baseline$", &AccountEmulatorLibrary::syncBaseline);
}

// Turns a method, a path pattern and a member function into a matcher and an answering function
// for the emulator.
void AccountEmulatorLibrary::add(const char *name, const char *method, const char *pattern,
                                 Handler handler)
{
    // Compiled once and copied into both functions. The matcher reports just yes or no, so the
    // answering function matches again to get the captured segments.
    const QRegularExpression path(QString::fromLatin1(pattern));
    const QByteArray verb(method);
    account_.addRoute(
        {QString::fromLatin1(name),
         [path, verb](const Request &request) {
             return isService(request) && request.method == verb &&
                    path.match(QString::fromLatin1(request.path)).hasMatch();
         },
         [this, path, handler](const Request &request) {
             // Checked before the handler looks at anything, so a signed-out caller gets 401 even
             // for an id that does not exist.
             const std::optional<QString> uid = account_.userOf(request);
             if (!uid)
                 return failure(401, "UNAUTHENTICATED", "Sign in again.");
             QStringList segments;
             const QRegularExpressionMatch match = path.match(QString::fromLatin1(request.path));
             // Starts at 1 because capture 0 is the whole path. Decoding after the match lets an
             // id contain an encoded slash: "a%2Fb" stays one segment and becomes "a/b".
             for (int index = 1; index <= match.lastCapturedIndex(); ++index)
                 segments.append(QUrl::fromPercentEncoding(match.captured(index).toLatin1()));
             // The lookup creates an empty library at a user's first request. Handlers receive a
             // reference into this hash, so they must not insert users into it while they run:
             // growth could move the entry.
             return (this->*handler)(libraries_[*uid], request, segments);
         }});
}

// Skips the reservation and publishes directly at version 1. Each call takes two numbers from the
// counter, in the order of the initializer: the first call on a fresh object gives "book-1" and
// "revision-2", the next "book-3" and "revision-4".
AccountEmulatorLibrary::Book
AccountEmulatorLibrary::addBook(const QString &uid, const QString &title, const QByteArray &source)
{
    Library &library = libraries_[uid];
    const QString bookId = QStringLiteral("book-%1").arg(++lastId_);
    const QByteArray objectPath = "/storage/books/" + bookId.toLatin1();
    // The book's downloads are signed for this same path, so the file has to be put there for them
    // to find it.
    account_.serve(objectPath, source);
    const Book book{bookId,
                    1,
                    QStringLiteral("revision-%1").arg(++lastId_),
                    hexDigest(source),
                    QStringLiteral("epub"),
                    source.size(),
                    title,
                    QString(),
                    false,
                    objectPath};
    library.order.append(bookId);
    library.books.insert(bookId, book);
    return book;
}

// Removed books are included with their deleted flag set, so a test can check a removal here.
QList<AccountEmulatorLibrary::Book> AccountEmulatorLibrary::books(const QString &uid) const
{
    QList<Book> found;
    // value() gives an empty library for an unknown user without creating one, which operator[]
    // would do.
    const Library library = libraries_.value(uid);
    for (const QString &bookId : library.order)
        found.append(library.books.value(bookId));
    return found;
}

// Reservations that were not completed are listed too, in the order they were made.
QList<AccountEmulatorLibrary::Upload> AccountEmulatorLibrary::uploads(const QString &uid) const
{
    return libraries_.value(uid).uploads;
}

QJsonArray AccountEmulatorLibrary::syncLog(const QString &uid) const
{
    return libraries_.value(uid).log;
}

void AccountEmulatorLibrary::expireCursors(const QString &uid)
{
    // Past even the newest cursor handed out; the next baseline gives a working one again.
    Library &library = libraries_[uid];
    // syncPull() refuses a cursor whose number plus one is below this mark. With 3 edits logged
    // the newest cursor is p3 and the mark becomes 5, so p3 fails (4 < 5). A finished baseline
    // lowers the mark to 4 and p3 works again.
    library.oldestCursor = int(library.log.size()) + 2;
}

// Pages through the books by position, removed ones included. With 120 books and no limit, the
// cursors are c50, c100 and then null.
Answer AccountEmulatorLibrary::list(Library &library, const Request &request, const QStringList &)
{
    const std::optional<int> limit = limitOf(request, kListPage);
    const QString cursor = queryValue(request, "cursor");
    // Positions stay stable between pages because books are appended to the order and not taken
    // out.
    const std::optional<qsizetype> offset =
        cursor.isEmpty() ? 0 : cursorNumber(cursor, QStringLiteral("c"), library.order.size());
    if (!limit || !offset)
        return invalid("The page of the library is not valid.");
    QJsonArray items;
    for (const QString &bookId : library.order.mid(*offset, *limit))
        items.append(library.books.value(bookId).json());
    // A page that ends exactly at the last book gives a null cursor, so 50 books do not lead to an
    // empty second page.
    const qsizetype end = *offset + *limit;
    return answer(
        {{"items", items},
         {"nextCursor", end < library.order.size() ? QJsonValue(QStringLiteral("c%1").arg(end))
                                                   : QJsonValue(QJsonValue::Null)}});
}

// A removed book is still found here, marked as deleted, whereas download() answers 404 for it.
Answer AccountEmulatorLibrary::book(Library &library, const Request &, const QStringList &segments)
{
    const auto found = library.books.constFind(segments.value(0));
    if (found == library.books.constEnd())
        return notFound();
    return answer({{"book", found->json()}});
}

Answer AccountEmulatorLibrary::reserve(Library &library, const Request &request,
                                       const QStringList &)
{
    const QJsonObject options = bodyOf(request);
    // The operation's name is part of the stored key because reserve, complete and remove share
    // one table; the same client key used for two operations must not mix up their answers.
    const QString repeat = QStringLiteral("reserve ") + options.value("idempotencyKey").toString();
    // Looked up before validation, so a repeated key gets the first answer even if the rest of the
    // body differs.
    if (options.value("idempotencyKey").isString() && library.repeats.contains(repeat))
        return library.repeats.value(repeat);
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    const QString bookId = options.value("bookId").toString();
    // A missing or non-numeric size becomes -1 and fails the range check below.
    const double bytes = options.value("bytes").toDouble(-1);
    // The range is tested before the cast to an integer, which keeps the cast within bounds; the
    // comparison after it refuses fractions such as 2.5. "expectedVersion" must be stated: null
    // says the book is new, and leaving it out is an error.
    const bool valid =
        !bookId.isEmpty() && bookId.size() <= 512 &&
        QStringList{"epub", "pdf", "txt", "markdown", "html"}.contains(
            options.value("sourceFormat").toString()) &&
        bytes >= 1 && bytes <= double(AccountEmulator::kMaxStoredBytes) &&
        bytes == double(qint64(bytes)) &&
        sha.match(options.value("sourceSha256").toString()).hasMatch() &&
        options.value("title").isString() &&
        (options.value("expectedVersion").isNull() || options.value("expectedVersion").isDouble());
    if (!valid)
        return invalid("The upload is not valid.");
    const auto current = library.books.constFind(bookId);
    // What the client has to expect: null when the account has no such book, otherwise the current
    // version, which counts for removed books as well.
    const QJsonValue held = current == library.books.constEnd() ? QJsonValue(QJsonValue::Null)
                                                                : QJsonValue(current->version);
    // Bringing back a removed book takes both the flag and the version after removal. A book
    // removed at version 2 stands at 3, so the upload has to expect 3 and set "restoreDeleted".
    const bool restoring = options.value("restoreDeleted").toBool(false);
    if (options.value("expectedVersion") != held ||
        (current != library.books.constEnd() && current->deleted && !restoring))
        return conflict();
    const QString uploadId = QStringLiteral("upload-%1").arg(++lastId_);
    const QByteArray objectPath = "/storage/uploads/" + uploadId.toLatin1();
    // The request is kept whole because complete() takes the book's details from it. The library
    // itself does not change until then.
    library.uploads.append({uploadId, options, objectPath, false});
    const Answer reserved =
        answer({{"uploadId", uploadId},
                {"url", account_.signedUrl("PUT", objectPath).toString()},
                {"headers", QJsonObject{{"Content-Type", "application/octet-stream"}}}});
    // Refusals return earlier and are not stored, so a client may try again with the same key
    // after a conflict.
    if (options.value("idempotencyKey").isString())
        library.repeats.insert(repeat, reserved);
    return reserved;
}

// The status stays "reserved" until complete() succeeds, even when the bytes have already arrived.
Answer AccountEmulatorLibrary::upload(Library &library, const Request &,
                                      const QStringList &segments)
{
    for (const Upload &upload : std::as_const(library.uploads)) {
        if (upload.uploadId == segments.value(0))
            return answer({{"uploadId", upload.uploadId},
                           {"bookId", upload.reserved.value("bookId")},
                           {"status", upload.completed ? "complete" : "reserved"}});
    }
    return failure(404, "NOT_FOUND", "The upload is not known.");
}

Answer AccountEmulatorLibrary::complete(Library &library, const Request &,
                                        const QStringList &segments)
{
    // Keyed by the upload id, not by a client key: completing twice gives the first answer.
    // Without this the second call would end in a conflict, as the first one raised the version.
    const QString repeat = QStringLiteral("complete ") + segments.value(0);
    if (library.repeats.contains(repeat))
        return library.repeats.value(repeat);
    // Points into the user's upload list, so nothing may be appended to that list before the last
    // use below.
    Upload *upload = nullptr;
    for (Upload &candidate : library.uploads) {
        if (candidate.uploadId == segments.value(0))
            upload = &candidate;
    }
    if (!upload)
        return failure(404, "NOT_FOUND", "The upload is not known.");
    const QJsonObject &reserved = upload->reserved;
    // Empty until the client's PUT has stored something. A failed check is not remembered, so the
    // client can send the file again and complete the same reservation.
    const std::optional<QByteArray> received = account_.object(upload->objectPath);
    if (!received || received->size() != reserved.value("bytes").toInteger() ||
        hexDigest(*received) != reserved.value("sourceSha256").toString())
        return invalid("The upload is incomplete.");
    const QString bookId = reserved.value("bookId").toString();
    const auto current = library.books.constFind(bookId);
    // 0 stands for a book the account does not have yet, since published versions start at 1.
    const int version = current == library.books.constEnd() ? 0 : current->version;
    // Another upload of the book completed since this one was reserved.
    const QJsonValue held = version == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(version);
    // If two devices reserve against version 3, the first to complete makes version 4 and the
    // second gets a conflict. A removal in between is caught too, because it raises the version.
    if (reserved.value("expectedVersion") != held)
        return conflict();
    // The details come from the reservation, not from this request. Writing false for the deleted
    // flag is what restores a removed book.
    const Book book{bookId,
                    version + 1,
                    QStringLiteral("revision-%1").arg(++lastId_),
                    reserved.value("sourceSha256").toString(),
                    reserved.value("sourceFormat").toString(),
                    reserved.value("bytes").toInteger(),
                    reserved.value("title").toString(),
                    reserved.value("author").toString(),
                    false,
                    upload->objectPath};
    upload->completed = true;
    // Has to run before the insert, after which the book would be found every time. A new version
    // or a restored book keeps its old place in the list.
    if (!library.books.contains(bookId))
        library.order.append(bookId);
    library.books.insert(bookId, book);
    const Answer completed = answer({{"book", book.json()}});
    library.repeats.insert(repeat, completed);
    return completed;
}

Answer AccountEmulatorLibrary::download(Library &library, const Request &request,
                                        const QStringList &segments)
{
    const auto found = library.books.constFind(segments.value(0));
    // Optional: without it the current file is served. A revision that has since been replaced
    // gives 404 rather than a different file than the one asked for.
    const QString revision = queryValue(request, "revisionId");
    if (found == library.books.constEnd() || found->deleted ||
        (!revision.isEmpty() && revision != found->revisionId))
        return notFound();
    // Size and digest go along with the address so that the reader can check what it downloads.
    return answer({{"url", account_.signedUrl("GET", found->objectPath).toString()},
                   {"bytes", found->bytes},
                   {"sourceSha256", found->sourceSha256},
                   {"sourceFormat", found->sourceFormat},
                   {"sourceRevisionId", found->revisionId}});
}

Answer AccountEmulatorLibrary::remove(Library &library, const Request &request,
                                      const QStringList &segments)
{
    const QJsonObject options = bodyOf(request);
    const QString repeat = QStringLiteral("remove ") + options.value("idempotencyKey").toString();
    // Comes before the lookup: repeating a successful removal gives the first answer again, where
    // the checks below would say 404.
    if (options.value("idempotencyKey").isString() && library.repeats.contains(repeat))
        return library.repeats.value(repeat);
    const auto found = library.books.find(segments.value(0));
    if (found == library.books.end() || found->deleted)
        return notFound();
    // A missing version differs from any number, so a DELETE without a body ends in a conflict.
    if (options.value("expectedVersion") != QJsonValue(found->version))
        return conflict();
    // The entry stays in the table and in the order, which is how other devices see the removal in
    // the list.
    found->deleted = true;
    // Makes reservations taken against the old version fail when they are completed.
    found->version += 1;
    const Answer removed = answer({{"book", found->json()}});
    if (options.value("idempotencyKey").isString())
        library.repeats.insert(repeat, removed);
    return removed;
}

Answer AccountEmulatorLibrary::exportData(Library &library, const Request &, const QStringList &)
{
    const QString exportId = QStringLiteral("export-%1").arg(++lastId_);
    // False means that nobody has asked for the status yet. No data is gathered here;
    // exportStatus() does that.
    library.exports.insert(exportId, false);
    return answer({{"exportId", exportId}, {"status", "pending"}});
}

// Ready at the second look, so a reader shows it waits.
Answer AccountEmulatorLibrary::exportStatus(Library &library, const Request &,
                                            const QStringList &segments)
{
    const QString exportId = segments.value(0);
    if (!library.exports.contains(exportId))
        return failure(404, "NOT_FOUND", "The export is not known.");
    // The first look flips the flag and still answers "pending"; each later look answers "ready".
    if (!library.exports.value(exportId)) {
        library.exports.insert(exportId, true);
        return answer({{"exportId", exportId}, {"status", "pending"}});
    }
    // Built anew at each look, so it also holds books and edits that arrived after the export was
    // requested.
    QJsonArray books;
    for (const QString &bookId : std::as_const(library.order))
        books.append(library.books.value(bookId).json());
    return answer({{"exportId", exportId},
                   {"status", "ready"},
                   {"data", QJsonObject{{"books", books}, {"sync", library.log}}}});
}

Answer AccountEmulatorLibrary::syncPush(Library &library, const Request &request,
                                        const QStringList &)
{
    const QJsonObject options = bodyOf(request);
    const QString deviceId = options.value("deviceId").toString();
    // Refuses the whole push and logs nothing. Past this point each edit is judged by itself, and
    // a bad one does not hold back the others.
    if (deviceId.isEmpty() || !options.value("operations").isArray())
        return invalid("The sync push is not valid.");
    QJsonArray accepted;
    QJsonArray rejected;
    for (const QJsonValue &value : options.value("operations").toArray()) {
        if (!isSyncOperation(value)) {
            rejected.append(QJsonObject{{"id", value.toObject().value("id")},
                                        {"code", "INVALID_REQUEST"},
                                        {"message", "The edit is not valid."}});
            continue;
        }
        QJsonObject operation = value.toObject();
        // Overwrites any device id or sequence the client put into the edit, so the log can rely
        // on both.
        operation.insert("deviceId", deviceId);
        // Read before the append, so numbering starts at 1 and an edit's sequence is the log's
        // length once it is in. Cursor p7 thus means that everything up to sequence 7 has been
        // seen.
        operation.insert("sequence", library.log.size() + 1);
        library.log.append(operation);
        accepted.append(operation.value("id"));
    }
    return answer({{"accepted", accepted}, {"rejected", rejected}});
}

Answer AccountEmulatorLibrary::syncPull(Library &library, const Request &request,
                                        const QStringList &)
{
    const std::optional<int> limit = limitOf(request, kSyncPage);
    // An empty cursor lacks the prefix and counts as expired, which sends a client without one to
    // the baseline first.
    const std::optional<qsizetype> after =
        cursorNumber(queryValue(request, "cursor"), QStringLiteral("p"), library.log.size());
    if (!limit)
        return invalid("The page of changes is not valid.");
    // The mark starts at 0, so cursors within the log are accepted until expireCursors() raises
    // it.
    if (!after || *after + 1 < library.oldestCursor)
        return failure(410, "CURSOR_EXPIRED", "The sync cursor expired.");
    QJsonArray operations;
    for (qsizetype index = *after; index < library.log.size() && operations.size() < *limit;
         ++index)
        operations.append(library.log.at(index));
    // Advances by what was sent, not by the limit. With 45 edits, p0 leads to p20, p40 and p45;
    // asking again at p45 gives no edits and p45 once more.
    const qsizetype last = *after + operations.size();
    return answer({{"operations", operations},
                   {"cursor", QStringLiteral("p%1").arg(last)},
                   {"hasMore", last < library.log.size()}});
}

// The newest operation of each thing, in pages; the last page's cursor continues the pulls.
Answer AccountEmulatorLibrary::syncBaseline(Library &library, const Request &request,
                                            const QStringList &)
{
    // Keeps the things in the order they first appeared, since the hash has no stable order. A
    // further edit of a known thing therefore does not shift the page offsets.
    QStringList keys;
    QHash<QString, QJsonObject> latest;
    for (const QJsonValue &value : std::as_const(library.log)) {
        const QString key = syncKey(value.toObject());
        if (!latest.contains(key))
            keys.append(key);
        // Replaces the earlier edit: the order of arrival in the log decides what is newest, not
        // "changedAt".
        latest.insert(key, value.toObject());
    }
    const std::optional<int> limit = limitOf(request, kSyncPage);
    const QString cursor = queryValue(request, "cursor");
    const std::optional<qsizetype> offset =
        cursor.isEmpty() ? 0 : cursorNumber(cursor, QStringLiteral("b"), keys.size());
    if (!limit)
        return invalid("The page of changes is not valid.");
    if (!offset)
        return failure(410, "CURSOR_EXPIRED", "The sync cursor expired.");
    QJsonArray operations;
    for (const QString &key : keys.mid(*offset, *limit))
        operations.append(latest.value(key));
    const qsizetype end = *offset + *limit;
    // Pages before the last carry a "b" cursor for the next baseline request, and the last one a
    // "p" cursor for pulls. With 60 edits of 25 things, the cursors are b20 and then p60.
    if (end < keys.size())
        return answer({{"operations", operations},
                       {"cursor", QStringLiteral("b%1").arg(end)},
                       {"hasMore", true}});
    // Lets the cursor handed out below work again after an expiry. Taking the smaller value means
    // a baseline does not expire cursors that still work.
    library.oldestCursor = std::min<int>(library.oldestCursor, int(library.log.size()) + 1);
    return answer({{"operations", operations},
                   {"cursor", QStringLiteral("p%1").arg(library.log.size())},
                   {"hasMore", false}});
}

} // namespace testsupport
