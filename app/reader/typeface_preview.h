#pragma once

#include "reader/typeface_preview_cache.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QLabel>

#include <optional>

class QColor;

namespace app {
class HalvoController;
}

namespace reader {

// A typeface shown in its own letter forms: the runtime, which holds the fonts, draws the
// family's name as a PNG image; until it has, or when it cannot, the name shows as plain text.
class TypefacePreview : public QLabel
{
    Q_OBJECT

public:
    // faceHashes: for an imported font, the JSON text of its faces' hashes; "" when built in.
    // availableWidth: the room of its row once the list is laid out (none: unbounded), given by
    // the list so that a list still sliding in asks at its final width.
    TypefacePreview(app::HalvoController &controller, QString fontFamily, QString name,
                    QString faceHashes, std::optional<double> availableWidth,
                    QWidget *parent = nullptr);

    // The request for a family at a text size, text scale, available width (none: unbounded),
    // device pixel ratio and colour, each kept within the bounds the runtime draws in.
    static QJsonObject request(const QString &fontFamily, double fontSize, double textScale,
                               std::optional<double> width, double pixelRatio, const QColor &color);
    // The preview a reply describes, or none when any part is out of bounds or not base64.
    static std::optional<TypefacePreviewImage> checked(const QJsonObject &reply, double pixelRatio);
    // The key a preview is cached under: the request, the name and the face hashes.
    static QString cacheKey(const QJsonObject &request, const QString &name,
                            const QString &faceHashes);

    const QString &requestKey() const { return key_; }
    // Whether the runtime's image is shown (rather than the name as text).
    bool showsImage() const { return !pixmap().isNull(); }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void ask();
    QCoro::Task<> load(QString key, QJsonObject request);
    void present(const std::optional<TypefacePreviewImage> &preview);

    app::HalvoController &controller_;
    const QString fontFamily_;
    const QString name_;
    const QString faceHashes_;
    const std::optional<double> availableWidth_;
    QString key_;
    bool requestQueued_ = false;
};

} // namespace reader
