#include "reader/typeface_preview_cache.h"

#include "core/halvo_controller.h"

namespace reader {

TypefacePreviewCache &TypefacePreviewCache::of(app::HalvoController &controller)
{
    auto *cache =
        controller.findChild<TypefacePreviewCache *>(QString(), Qt::FindDirectChildrenOnly);
    return cache ? *cache : *new TypefacePreviewCache(&controller);
}

TypefacePreviewCache::TypefacePreviewCache(QObject *parent)
    : QObject(parent)
{}

std::optional<TypefacePreviewImage> TypefacePreviewCache::find(const QString &key)
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_.at(i).first == key) {
            entries_.move(i, entries_.size() - 1);
            return entries_.last().second;
        }
    }
    return std::nullopt;
}

void TypefacePreviewCache::insert(const QString &key, TypefacePreviewImage preview)
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_.at(i).first == key) {
            total_ -= entries_.at(i).second.cost;
            entries_.removeAt(i);
            break;
        }
    }
    total_ += preview.cost;
    entries_.append({key, std::move(preview)});
    while (entries_.size() > kMaxEntries || total_ > kMaxCost) {
        const QPair<QString, TypefacePreviewImage> oldest = entries_.takeFirst();
        total_ -= oldest.second.cost;
        if (evicted)
            evicted(oldest.first);
    }
}

QStringList TypefacePreviewCache::keys() const
{
    QStringList keys;
    for (const auto &entry : entries_)
        keys.append(entry.first);
    return keys;
}

} // namespace reader
