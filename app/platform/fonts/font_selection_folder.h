#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace app {

// A chosen font that is refused on its own ("Font exceeds 10 MB.", "Font file is empty."); it
// becomes a rejected entry of the selection instead of failing the request.
class FontRejected : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The staging folder of one font selection: "selection.json", the staged copies "font-<id>",
// copies in progress "<id>.tmp" and the "folder-pending" marker. Plain file work, run off the
// UI loop; failures throw std::runtime_error with the page's texts or the file system's.
class FontSelectionFolder
{
public:
    static constexpr qsizetype kMaxEntries = 32;
    static constexpr qsizetype kMaxListed = 256;
    static constexpr qint64 kMaxFontBytes = 10'000'000;
    static constexpr qint64 kMaxTotalBytes = 50'000'000;
    static constexpr qint64 kMaxReadBytes = 393'216;

    explicit FontSelectionFolder(QString path);

    bool exists() const;
    void create() const;
    void remove() const;

    // The saved entries; none when nothing was saved.
    QJsonArray load() const;
    void save(const QJsonArray &entries) const;
    // Deletes copies in progress and staged copies that `entries` no longer name.
    void clean(const QJsonArray &entries) const;

    bool isFolderPending() const;
    void markFolderPending() const;
    void clearFolderPending() const;

    // The saved entries that can still be read, or that carry their own error.
    QJsonArray recoverable(const QJsonArray &entries) const;
    QByteArray read(const QJsonArray &entries, const QJsonObject &options) const;
    // Copies each chosen file in after `kept`, within the count and size limits.
    QJsonArray stageSelection(const QJsonArray &kept, const QStringList &chosen) const;
    // The answer of pick, folder and recover.
    QJsonObject result(const QJsonArray &entries, bool folder) const;

    // The font files of a chosen folder, in name order, for a selection that keeps `kept`.
    static QStringList listFonts(const QString &folder, qsizetype kept);

private:
    QString stagedPath(const QJsonObject &entry) const;
    QJsonObject stage(const QString &source) const;
    QString file(const QString &name) const;

    QString path_;
};

} // namespace app
