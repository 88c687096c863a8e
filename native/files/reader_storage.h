#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

// One account scope's reader storage: the DATA and CACHE roots and the rule that confines every
// path to them, with the file operations of the "Filesystem" plugin. A plain value: it can be
// copied to a work queue and made for a moment just to check a path.
class ReaderStorage
{
public:
    static constexpr qint64 kMaxReadBytes = 67'108'864;
    static constexpr qint64 kMaxWriteText = 94'371'840;
    static constexpr qint64 kMaxServeBytes = 786'432;

    explicit ReaderStorage(std::optional<QString> scope);

    const QString &data() const { return data_; }

    // The checked, link-free path that `path` names (under "DATA" or "CACHE" when `directory` is
    // given, else an absolute path or a file URL); throws ReaderFileError::failure() when it lies
    // outside reader storage. Values of the wrong type count as absent.
    QString location(const QJsonValue &path, const QJsonValue &directory = {}) const;
    // What an operation answers: a result map, or file bytes that the reply carries in base64
    // as its only key "data" (kept as bytes so the reply text can be written without a map).
    using Result = std::variant<QJsonObject, QByteArray>;

    // One "Filesystem" operation; throws ReaderFileError.
    Result execute(const QString &method, const QJsonObject &options) const;

    // Removes what writes cut short by a crash left in the folders of partial writes.
    void discardPartialWrites() const;

    static QJsonObject info(const QString &path);
    // The serving operations, on a path that linked-book access already let through.
    static Result serve(const QString &method, const QJsonObject &options, const QString &path);

private:
    std::optional<QString> rootFor(const QString &directory) const;
    bool confined(const QString &resolved) const;
    // The folder of `path`'s root (DATA or CACHE) where its writes are put together.
    QString partialWritesFor(const QString &path) const;
    Result executeAt(const QString &method, const QJsonObject &options, const QString &path) const;
    QJsonObject write(const QString &method, const QJsonObject &options, const QString &path) const;
    QJsonObject readFolder(const QString &path) const;

    std::optional<QString> scope_;
    QString data_;
    QString cache_;
};
