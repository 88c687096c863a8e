#pragma once

#include <QLabel>

namespace shell {

// A plain-text label that shows at most `lines` wrapped lines of its text, the last one cut
// with an ellipsis when the text runs on; it cuts again whenever its width changes.
class ClampedLabel : public QLabel
{
    Q_OBJECT
    // How many lines it shows now.
    Q_PROPERTY(int shownLines READ shownLines)

public:
    ClampedLabel(const QString &text, int lines, QWidget *parent = nullptr);

    const QString &fullText() const { return full_; }
    void setFullText(const QString &text);
    void setLines(int lines);
    // The most lines it may show.
    int lines() const { return lines_; }
    int shownLines() const;
    // The text as shown at a width: whole, or cut after `lines` lines with an ellipsis.
    static QString clamped(const QString &text, const QFont &font, int width, int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void cut();

    QString full_;
    int lines_;
};

} // namespace shell
