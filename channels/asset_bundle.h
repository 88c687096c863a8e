#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace channels {

// The application's assets: a folder holding "AssetManifest.json" and the files it lists, each
// named by its key ("assets/reader/reader.html"). Only listed keys can be loaded.
class AssetBundle
{
public:
    explicit AssetBundle(QString root);

    // `<exe dir>/../share/tessik-reader`, the same in the build tree and when installed;
    // TESSIK_ASSET_ROOT overrides it.
    static QString defaultRoot();

    bool isValid() const { return valid_; }
    QString root() const { return root_; }
    QStringList keys() const;
    bool contains(const QString &key) const { return keys_.contains(key); }
    std::optional<QByteArray> load(const QString &key) const;
    // The file behind a key, for callers that stream it.
    std::optional<QString> filePath(const QString &key) const;

private:
    QString root_;
    QSet<QString> keys_;
    bool valid_ = false;
};

} // namespace channels
