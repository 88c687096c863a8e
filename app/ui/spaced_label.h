#pragma once

#include "ui/tessik_theme.h"

#include <QLabel>

class QTextDocument;

namespace shell {

// A plain-text, word-wrapped, selectable label whose lines stand the text style's line height
// apart (a multiple of its font size) rather than at the font's own spacing. Without a line
// height in the style it is spaced as any label.
class SpacedLabel : public QLabel
{
    Q_OBJECT

public:
    SpacedLabel(const QString &text, const TextStyle &style, const TessikTheme &theme,
                QWidget *parent = nullptr);

    // The distance between two lines' tops, in pixels; 0 for the font's own.
    qreal lineSpacing() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void spaceLines();

    std::optional<qreal> lineHeight_;
    QTextDocument *document_ = nullptr;
    bool spacing_ = false;
};

} // namespace shell
