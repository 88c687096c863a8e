#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace reader {

// Where the reader page view sits. While the same book stays open in a window of the same
// width and orientation the rectangle is kept, so an on-screen keyboard or a height change of a
// narrow window does not reflow the page.
class ReaderPageFrame
{
public:
    struct Input
    {
        bool bookOpen = false;
        std::optional<QString> bookId;
        QSize available;
        QMargins insets;
        bool androidNative = false;
    };

    QRect place(const Input &input);
    QRect rect() const { return rect_; }

private:
    QRect rect_;
    std::optional<QString> bookId_;
    QSize size_;
    bool landscape_ = false;
    bool taken_ = false;
};

} // namespace reader
