#pragma once

#include "ui/tessik_theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>

class QFrame;
class QPushButton;

namespace app {
class HalvoController;
}

namespace reader {

// The small menu of a contents entry ("toc-actions": its page range, AI preparation with an
// account, vocabulary flashcards) or of a bookmark ("bookmark-actions": remove). It covers the
// window: a tap beside the card closes it; the card sits at the button that opened it.
class ReaderContentsMenu : public QWidget
{
    Q_OBJECT

public:
    ReaderContentsMenu(app::HalvoController &controller, bool bookmark,
                       const shell::TessikTheme &theme, QWidget *parent = nullptr);

    // "Page unavailable", "Page " + start, or "Pages " + start + "–" + end.
    static QString rangeLabel(const std::optional<QJsonObject> &entry,
                              const QJsonArray &tableOfContents, const QJsonValue &pageCount,
                              bool pdf);
    // Where a card of the given natural size goes for an anchor in an area of that size.
    static QRect placement(const QRectF &anchor, const QSize &area, const QSize &natural);

    QFrame *card() const { return card_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildEntryItems();
    void buildBookmarkItems();
    QPushButton *item(const QString &icon, const QString &text, int textSize, int minHeight);
    void follow();

    app::HalvoController &controller_;
    bool bookmark_;
    shell::TessikTheme theme_;
    QRectF openingAnchor_;
    QWidget *dismiss_;
    QFrame *card_;
    QPushButton *remove_ = nullptr;
};

} // namespace reader
