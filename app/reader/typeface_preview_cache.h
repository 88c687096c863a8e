#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace app {
class HalvoController;
}

namespace reader {

// A typeface preview the runtime drew: the PNG bytes and the image's logical size.
struct TypefacePreviewImage
{
    QByteArray png;
    double width = 0;
    double height = 0;
    qint64 cost = 0;
};

// The previews of one controller, most recent last, bounded by count and by cost (the PNG bytes
// and the decoded RGBA size), so reopening the typeface list draws from memory.
class TypefacePreviewCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxEntries = 48;
    static constexpr qint64 kMaxCost = 8'000'000;

    // The cache of a controller, made on first use and released with it.
    static TypefacePreviewCache &of(app::HalvoController &controller);

    explicit TypefacePreviewCache(QObject *parent = nullptr);

    // The preview under a key, made the most recent one.
    std::optional<TypefacePreviewImage> find(const QString &key);
    // Stores a preview as the most recent, then drops the least recent ones beyond the bounds;
    // `evicted` learns each dropped key (to free what was decoded from it).
    void insert(const QString &key, TypefacePreviewImage preview);
    QStringList keys() const;
    qint64 totalCost() const { return total_; }

    std::function<void(const QString &key)> evicted;

private:
    QList<QPair<QString, TypefacePreviewImage>> entries_;
    qint64 total_ = 0;
};

} // namespace reader
