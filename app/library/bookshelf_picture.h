#pragma once

#include <QWidget>

class QPainter;

namespace library {

// The drawn bookshelf of the library welcome, in the colours of the light or the dark theme.
class BookshelfPicture : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{192, 142};

    explicit BookshelfPicture(bool dark, QWidget *parent = nullptr);
    // Repaints only when the colour set changes.
    void setDark(bool dark);
    int paintCount() const { return paintCount_; }

    // Paints the picture on a 192 x 142 canvas whose origin is the painter's.
    static void paint(QPainter &painter, bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool dark_;
    int paintCount_ = 0;
};

} // namespace library
