#include "asset_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace channels {

AssetBundle::AssetBundle(QString root)
    : root_(std::move(root))
{
    QFile manifest(QDir(root_).filePath(QStringLiteral("AssetManifest.json")));
    if (!manifest.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(manifest.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        keys_.insert(it.key());
    valid_ = true;
}

QString AssetBundle::defaultRoot()
{
    const QString overridden = qEnvironmentVariable("TESSIK_ASSET_ROOT");
    if (!overridden.isEmpty())
        return overridden;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/tessik-reader"));
}

QStringList AssetBundle::keys() const
{
    QStringList list(keys_.begin(), keys_.end());
    std::sort(list.begin(), list.end());
    return list;
}

std::optional<QString> AssetBundle::filePath(const QString &key) const
{
    if (!keys_.contains(key))
        return std::nullopt;
    return QDir(root_).filePath(key);
}

std::optional<QByteArray> AssetBundle::load(const QString &key) const
{
    const auto path = filePath(key);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace channels
