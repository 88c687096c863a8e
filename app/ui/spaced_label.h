#pragma once

#include "ui/tessik_theme.h"

#include <QLabel>

class QTextDocument;
class QTextLayout;

namespace shell {

// A plain-text, word-wrapped label whose lines stand the text style's line height apart (a
// multiple of its font size) rather than at the font's own spacing, selectable or not. Without a
// line height in the style it is spaced as any label.
class SpacedLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Selection { Selectable, None };

    SpacedLabel(const QString &text, const TextStyle &style, const TessikTheme &theme,
                QWidget *parent = nullptr, Selection selection = Selection::Selectable);

    // The distance between two lines' tops, in pixels; 0 for the font's own.
    qreal lineSpacing() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void spaceLines();
    // A label that is not selectable has no text document of its own to carry the spacing: it
    // lays out and draws its lines itself.
    bool drawsOwnLines() const;
    // Lays the text out in lines `width` wide, the spacing apart, and gives their whole height.
    qreal layLines(QTextLayout &layout, qreal width) const;
    // The room around the text: the contents margins and the label's margin.
    QMargins around() const;

    std::optional<qreal> lineHeight_;
    QTextDocument *document_ = nullptr;
    bool spacing_ = false;
};

} // namespace shell
