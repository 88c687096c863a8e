#include "reader/typeface_preview.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/text_scale.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr double kDefaultWidth = 320;
constexpr qsizetype kMaxPngCharacters = 1'000'000;

bool within(const QJsonValue &value, double low, double high, bool lowOpen)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return false;
    const double number = value.toDouble();
    return (lowOpen ? number > low : number >= low) && number <= high;
}

} // namespace

QJsonObject TypefacePreview::request(const QString &fontFamily, double fontSize, double textScale,
                                     std::optional<double> width, double pixelRatio,
                                     const QColor &color)
{
    const double available = width && std::isfinite(*width) ? *width : kDefaultWidth;
    return {
        {QStringLiteral("fontFamily"), fontFamily},
        {QStringLiteral("size"), std::clamp(fontSize * textScale, 8.0, 96.0)},
        {QStringLiteral("width"), std::clamp(available, 1.0, 800.0)},
        {QStringLiteral("pixelRatio"), std::clamp(pixelRatio, 1.0, 4.0)},
        {QStringLiteral("color"), static_cast<qint64>(color.rgba())},
    };
}

std::optional<TypefacePreviewImage> TypefacePreview::checked(const QJsonObject &reply,
                                                             double pixelRatio)
{
    const QJsonValue png = reply.value(QLatin1String("png"));
    const QJsonValue width = reply.value(QLatin1String("width"));
    const QJsonValue height = reply.value(QLatin1String("height"));
    if (!png.isString() || png.toString().isEmpty() || png.toString().size() > kMaxPngCharacters ||
        !within(width, 0, 800, true) || !within(height, 0, 512, true))
        return std::nullopt;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        png.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    TypefacePreviewImage preview{*decoded, width.toDouble(), height.toDouble(), 0};
    preview.cost = preview.png.size() +
                   static_cast<qint64>(
                       std::ceil(preview.width * preview.height * pixelRatio * pixelRatio * 4));
    return preview;
}

QString TypefacePreview::cacheKey(const QJsonObject &request, const QString &name,
                                  const QString &faceHashes)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{request, name, faceHashes}).toJson(QJsonDocument::Compact));
}

TypefacePreview::TypefacePreview(app::HalvoController &controller, QString fontFamily, QString name,
                                 QString faceHashes, std::optional<double> availableWidth,
                                 QWidget *parent)
    : QLabel(parent)
    , controller_(controller)
    , fontFamily_(std::move(fontFamily))
    , name_(std::move(name))
    , faceHashes_(std::move(faceHashes))
    , availableWidth_(availableWidth)
{
    setObjectName(QStringLiteral("typeface-preview"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAccessibleName(name_);
    setText(name_);
    auto &cache = TypefacePreviewCache::of(controller_);
    if (!cache.evicted)
        cache.evicted = [](const QString &key) { QPixmapCache::remove(key); };
}

void TypefacePreview::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    refresh();
}

bool TypefacePreview::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange())
        refresh();
    return QLabel::event(event);
}

// The request follows the window's text size, pixel ratio and colours; a new one draws anew. It
// is made a turn later, once the row has its style, so that one row asks once.
void TypefacePreview::refresh()
{
    if (!isVisible() || requestQueued_)
        return;
    requestQueued_ = true;
    QMetaObject::invokeMethod(this, &TypefacePreview::ask, Qt::QueuedConnection);
}

void TypefacePreview::ask()
{
    requestQueued_ = false;
    if (!isVisible())
        return;
    const int textSize = fontInfo().pixelSize() > 0 ? fontInfo().pixelSize() : 16;
    const QJsonObject next = request(fontFamily_, textSize, shell::textScale(this), availableWidth_,
                                     devicePixelRatioF(), palette().color(QPalette::WindowText));
    const QString key = cacheKey(next, name_, faceHashes_);
    if (key == key_)
        return;
    key_ = key;
    setPixmap(QPixmap());
    setText(name_);
    // Not cancelled when the row goes: its result still fills the cache.
    shell::startAction(controller_, load(key, next));
}

QCoro::Task<> TypefacePreview::load(QString key, QJsonObject request)
{
    QPointer<TypefacePreview> self(this);
    QPointer<TypefacePreviewCache> cache(&TypefacePreviewCache::of(controller_));
    std::optional<TypefacePreviewImage> preview = cache->find(key);
    if (!preview) {
        const double pixelRatio = request.value(QLatin1String("pixelRatio")).toDouble();
        try {
            app::HalvoController &controller = controller_;
            const QString type = QStringLiteral("app.font.preview");
            const QJsonObject reply = co_await controller.appRequest(type, request);
            preview = checked(reply, pixelRatio);
        } catch (...) {
            preview.reset(); // the name shows; a later row asks again
        }
        if (preview && cache)
            cache->insert(key, *preview);
    }
    if (self && self->key_ == key)
        self->present(preview);
}

void TypefacePreview::present(const std::optional<TypefacePreviewImage> &preview)
{
    QPixmap image;
    if (preview && !QPixmapCache::find(key_, &image)) {
        if (image.loadFromData(preview->png, "PNG"))
            QPixmapCache::insert(key_, image);
    }
    if (!preview || image.isNull()) {
        setPixmap(QPixmap());
        setText(name_);
        return;
    }
    image.setDevicePixelRatio(image.width() / preview->width);
    setPixmap(image);
    setFixedSize(qCeil(preview->width), qCeil(preview->height));
}

} // namespace reader
